// The `centre` operations: the link's status, and the workspace operations under older names.
#include "centre/centre.h"
#include "db/error.h"
#include "db/session.h"
#include "workspace/workspace.h"

namespace crm {

json centre_op(App& app, const std::string& op, const json& /*args*/, const std::optional<std::string>& token) {
  {
    // The block ends the lock before the dispatch below, because workspace_op takes the same mutex
    // itself. An unknown name is therefore refused only after the session check.
    std::lock_guard<std::mutex> lock(app.db_mutex);
    OpContext ctx = session_user(app.db, app, token);
    require_user_id(ctx);
  }
  if (op == "centre.status") return centre_status(app);
  if (op == "centre.connect") throw invalid_error("Sign in with your centre from Settings → Orrinvale centre.");
  if (op == "centre.disconnect") {
    // The token goes along so that unlinking makes its own leadership check.
    workspace_op(app, "workspace.unlink", nullptr, token);
    return centre_status(app);
  }
  if (op == "centre.import_leads") {
    workspace_op(app, "workspace.sync_now", nullptr, token);
    // Both counts are fixed at zero, whatever the sync brought in.
    return {{"imported", 0}, {"skipped", 0}};
  }
  throw unknown_operation(op);
}

}  // namespace crm
