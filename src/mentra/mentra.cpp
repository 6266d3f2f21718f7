#include "mentra/mentra.h"

#include "db/lead_view.h"
#include "db/session.h"
#include "mentra/stories.h"

namespace crm {

json ai_wait_op(App& /*app*/, const std::string& op, const json& /*args*/, const std::optional<std::string>& /*token*/) {
  throw unknown_operation(op);
}

json ai_op(OpContext& ctx, const std::string& op, const json& args) {
  if (op == "ai.lead") return next_best_action(ctx.db, required_int(args, "lead_id"));
  if (op == "ai.insights") return insight_cards(ctx.db);
  throw unknown_operation(op);
}

}  // namespace crm
