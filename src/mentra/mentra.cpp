#include "mentra/mentra.h"

#include "db/lead_view.h"
#include "db/session.h"
#include "insight/insight.h"

namespace crm {

namespace {

// The centre's review of a finished call is not sent yet: the finished call is the answer.
json submit_call_review(App& /*app*/, json finished) { return finished; }

// calls.finish under the lock, as one transaction of its own: a failure part-way writes
// nothing and leaves the call live, so the page can finish it again.
json finish_call_waiting(App& app, const json& args, const std::optional<std::string>& token) {
  json finished;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    Savepoint sp(app.db);
    OpContext ctx = session_user(app.db, app, token);
    require_user_id(ctx);
    finished = calls_op(ctx, "calls.finish", args);
    sp.commit();
  }
  // The review waits for the centre without the lock.
  return submit_call_review(app, std::move(finished));
}

}  // namespace

json ai_wait_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token) {
  if (op == "calls.finish") return finish_call_waiting(app, args, token);
  throw unknown_operation(op);
}

json ai_op(OpContext& ctx, const std::string& op, const json& args) {
  if (op == "ai.lead") return next_best_action(ctx.db, required_int(args, "lead_id"));
  throw unknown_operation(op);
}

}  // namespace crm
