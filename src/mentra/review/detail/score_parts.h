// The parts of the call score, shared by the review files only.
#pragma once
#include <cstdint>
#include <string>

namespace crm::review {

// A score rounded and clamped to 0..100.
int64_t clamp_score(double v);
int outcome_bonus(const std::string& outcome);
int short_call_penalty(int64_t duration_sec);

}  // namespace crm::review
