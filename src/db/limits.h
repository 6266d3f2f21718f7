// The bounds on what comes in, from a person or from the centre: one place, so that the desk's
// own input and a pulled row are held to the same rules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace crm {

// Names, titles and other short texts that people type (automation, campaign, template, script
// and step names, tags, stage and source names), in characters.
inline constexpr size_t kMaxShortText = 200;
// Long bodies (notes, messages, script texts), in characters.
inline constexpr size_t kMaxLongText = 20000;
// A money value in so'm: far above what any centre reaches, far below where sums overflow.
inline constexpr int64_t kMaxMoney = 10'000'000'000'000;
// A stored money value held to the bound (rows may predate it, or come from elsewhere), so that
// a sum over fewer than 900,000 of them cannot overflow.
constexpr int64_t clamp_money(int64_t v) { return v > kMaxMoney ? kMaxMoney : v < -kMaxMoney ? -kMaxMoney : v; }
// The same in SQL, for a column of money inside SUM().
inline std::string clamped_money_sql(const std::string& column) {
  const std::string bound = std::to_string(kMaxMoney);
  return "MIN(MAX(" + column + ", -" + bound + "), " + bound + ")";
}
// A money value times a count (months of a course), and a sum of such products, that stop at the
// ends of int64 rather than overflowing.
inline int64_t money_times(int64_t value, int64_t count) {
  int64_t out = 0;
  if (!__builtin_mul_overflow(value, count, &out)) return out;
  return (value < 0) == (count < 0) ? INT64_MAX : INT64_MIN;
}
inline int64_t money_plus(int64_t a, int64_t b) {
  int64_t out = 0;
  if (!__builtin_add_overflow(a, b, &out)) return out;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// A course's length in months, and a stage's chance of enrolment in percent: a course of a
// hundred years is still taken, and no product of a bounded value with either can overflow.
inline constexpr int64_t kMaxCourseMonths = 1200;
inline constexpr int64_t kMaxProbability = 100;
// A stored column held to 0..hi in SQL (rows may predate the bound), for a factor of a product.
inline std::string clamped_sql(const std::string& column, int64_t hi) {
  return "MIN(MAX(" + column + ", 0), " + std::to_string(hi) + ")";
}
// A sum of whole numbers in SQL that never fails on overflow: SUM() stops the statement with
// "integer overflow", while TOTAL() adds as a real, exact below 2^53 and beyond it as near as a
// real comes, and the cast brings it back to a whole number (at most the ends of int64).
inline std::string whole_total_sql(const std::string& expr) { return "CAST(TOTAL(" + expr + ") AS INTEGER)"; }

// The digits of a phone number, with its country code.
inline constexpr size_t kMaxPhoneDigits = 20;

}  // namespace crm
