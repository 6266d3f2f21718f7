// Pieces shared by the review files only: the rubric table and the parts of the call score.
#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace crm::review {

struct RubricEntry {
  const char* key;
  const char* label;
  int weight;
};

// Always in this order; the weights add up to 100.
inline constexpr std::array<RubricEntry, 7> kRubric = {{{"greeting", "Greeting", 5},
                                                        {"discovery", "Discovery", 20},
                                                        {"value", "Value before price", 15},
                                                        {"objections", "Objections", 10},
                                                        {"closing", "Closing", 20},
                                                        {"script", "Script", 20},
                                                        {"tone", "Tone and balance", 10}}};

// Halves away from zero, saturating at the signed 64-bit range; not a number is 0.
int64_t round_whole(double v);
// A score rounded and clamped to 0..100.
int64_t clamp_score(double v);
int outcome_bonus(const std::string& outcome);
int short_call_penalty(int64_t duration_sec);

}  // namespace crm::review
