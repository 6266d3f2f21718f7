#include "mentra/agents.h"

#include "mentra/review.h"

namespace crm {

namespace {

// Until the agent metrics are worked out every agent stands at the middle of the scale.
constexpr int64_t kNeutralScore = 50;

}  // namespace

AgentKpis agent_kpis(Db& /*db*/, int64_t /*user_id*/, const std::string& /*from*/, const std::string& /*to*/) {
  return {};
}

int64_t top_call_count(Db& /*db*/, const std::string& /*from*/, const std::string& /*to*/) { return 0; }

int64_t agent_score_formula(const AgentKpis& /*k*/, int64_t /*daily_goal*/, int64_t /*days*/, int64_t /*top_calls*/) {
  return kNeutralScore;
}

AgentMetrics agent_metrics(Db& /*db*/, const json& user, int64_t /*days*/) {
  AgentMetrics m;
  m.user = user;
  m.score = m.previous_score = kNeutralScore;
  return m;
}

std::vector<AgentMetrics> active_agents(Db& /*db*/, int64_t /*days*/) { return {}; }

AgentScore agent_score(Db& /*db*/, int64_t /*user_id*/, int64_t /*days*/) {
  return {kNeutralScore, grade_letter(kNeutralScore)};
}

std::vector<TextItem> agent_texts(Db& /*db*/, const AgentMetrics& /*agent*/, const std::vector<AgentMetrics>& /*team*/) {
  return {};
}

PickedItems pick_items(const std::vector<TextItem>& /*items*/) { return {}; }

std::string rubric_levels(const std::string& /*key*/, double /*mark*/) { return {}; }

json agent_card(Db& /*db*/, const AgentMetrics& agent, const std::vector<AgentMetrics>& /*agents*/, int64_t days,
                bool /*with_calls*/) {
  return {{"user", agent.user}, {"days", days}, {"score", agent.score}, {"grade", grade_letter(double(agent.score))}};
}

json team_report(Db& /*db*/, int64_t days) { return {{"days", days}, {"agents", json::array()}}; }

}  // namespace crm
