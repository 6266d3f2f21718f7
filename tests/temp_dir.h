// What nearly every test shares without needing a workspace: a private temporary folder and
// the instant the fixtures fix the clock at.
#pragma once
#include <cstdint>
#include <string>

namespace crm::test {

// 2026-12-08T11:53:00Z, a Tuesday.
constexpr int64_t kFixedNow = 1796730780;

// A new folder of its own under the system's temporary folder; the caller removes it.
std::string make_temp_dir();

}  // namespace crm::test
