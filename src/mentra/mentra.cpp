#include "mentra/mentra.h"

#include "db/lead_view.h"
#include "db/ops.h"
#include "db/session.h"
#include "mentra/agents.h"
#include "mentra/stories.h"

namespace crm {

json ai_wait_op(App& /*app*/, const std::string& op, const json& /*args*/,
                const std::optional<std::string>& /*token*/) {
  throw unknown_operation(op);
}

json ai_op(OpContext& ctx, const std::string& op, const json& args) {
  static const OpTable arms = {
      {"ai.lead", {[](OpContext& c, const json& a) { return next_best_action(c.db, required_int(a, "lead_id")); }}},
      {"ai.agent", {ai_agent_op}},
      {"ai.team", {ai_team_op, true}},
      {"ai.insights", {[](OpContext& c, const json&) { return insight_cards(c.db); }}},
  };
  return run_op(arms, ctx, op, args);
}

}  // namespace crm
