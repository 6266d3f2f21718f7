#include "mentra/mentra.h"

#include "db/lead_view.h"
#include "db/ops.h"
#include "db/session.h"
#include "mentra/agents.h"
#include "mentra/ask.h"
#include "mentra/conversations.h"
#include "mentra/draft.h"
#include "mentra/stories.h"

namespace crm {

json ai_wait_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token) {
  if (op == "ai.ask") return ai_ask(app, args, token);
  if (op == "ai.draft") return ai_draft(app, args, token);
  throw unknown_operation(op);
}

json ai_op(OpContext& ctx, const std::string& op, const json& args) {
  static const OpTable arms = {
      {"ai.lead", {[](OpContext& c, const json& a) { return next_best_action(c.db, required_int(a, "lead_id")); }}},
      {"ai.agent", {ai_agent_op}},
      {"ai.team", {ai_team_op, true}},
      {"ai.insights", {[](OpContext& c, const json&) { return insight_cards(c.db); }}},
      // Questions are answered on this computer until the centre's relay is in place.
      {"ai.status", {[](OpContext&, const json&) {
         return json{{"mode", "local"}, {"centre", nullptr}, {"model", "Mentra analyst (on this computer)"}};
       }}},
      {"ai.conversations", {ai_conversations_op}},
      {"ai.conversation", {ai_conversation_op}},
      {"ai.delete_conversation", {ai_delete_conversation_op}},
  };
  return run_op(arms, ctx, op, args);
}

}  // namespace crm
