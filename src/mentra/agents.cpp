#include "mentra/agents.h"

#include "mentra/review.h"

namespace crm {

namespace {

// Until the agent metrics are worked out every agent stands at the middle of the scale.
constexpr int kNeutralScore = 50;

}  // namespace

AgentScore agent_score(Db& /*db*/, int64_t /*user_id*/, int /*days*/) {
  return {kNeutralScore, grade_letter(kNeutralScore)};
}

}  // namespace crm
