// The bounds on what comes in, from a person or from the centre: one place, so that the desk's
// own input and a pulled row are held to the same rules.
#pragma once
#include <cstddef>
#include <cstdint>

namespace crm {

// Names, titles and other short texts that people type (automation, campaign, template, script
// and step names, tags, stage and source names), in characters.
inline constexpr size_t kMaxShortText = 200;
// Long bodies (notes, messages, script texts), in characters.
inline constexpr size_t kMaxLongText = 20000;
// A money value in so'm: far above what any centre reaches, far below where sums overflow.
inline constexpr int64_t kMaxMoney = 10'000'000'000'000;
// The digits of a phone number, with its country code.
inline constexpr size_t kMaxPhoneDigits = 20;

}  // namespace crm
