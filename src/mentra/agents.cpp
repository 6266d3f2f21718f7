#include "mentra/agents.h"

#include <algorithm>

namespace crm {

namespace {

// Until the agent metrics are worked out every agent stands at the middle of the scale.
constexpr int kNeutralScore = 50;

std::string grade_of(int score) {
  if (score >= 93) return "A+";
  if (score >= 85) return "A";
  if (score >= 72) return "B";
  if (score >= 58) return "C";
  if (score >= 45) return "D";
  return "F";
}

}  // namespace

AgentScore agent_score(Db& /*db*/, int64_t /*user_id*/, int days) {
  days = std::clamp(days, 1, 365);
  (void)days;
  return {kNeutralScore, grade_of(kNeutralScore)};
}

}  // namespace crm
