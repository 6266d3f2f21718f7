#include "mentra/review.h"

#include <cmath>

namespace crm {

// Least bodies until the rules land: nothing is reviewed and no hint is given.
int64_t call_score(const json& /*rubric*/, const std::string& /*outcome*/, int64_t /*duration_sec*/) { return 0; }
std::optional<int64_t> read_mark(const json& /*value*/) { return std::nullopt; }

std::string grade_letter(double score) {
  const double s = std::round(score);
  if (s >= 93) return "A+";
  if (s >= 85) return "A";
  if (s >= 72) return "B";
  if (s >= 58) return "C";
  if (s >= 45) return "D";
  return "F";
}

json rule_review(const json& /*call*/, const std::optional<json>& /*script*/) { return json::object(); }
std::optional<json> review_call_locally(Db& /*db*/, int64_t /*call_id*/) { return std::nullopt; }
void review_unreviewed_calls(Db& /*db*/) {}
std::optional<std::string> live_hint(Db& /*db*/, int64_t /*call_id*/, const std::optional<std::string>& /*heard*/) {
  return std::nullopt;
}
json apply_recording_grade(Db& /*db*/, int64_t /*call_id*/, const json& /*grade*/) { return json::object(); }

}  // namespace crm
