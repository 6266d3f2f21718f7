#include "lib/router.h"

#include <unordered_set>

#include "centre/centre.h"
#include "core/core.h"
#include "db/session.h"
#include "flow/flow.h"
#include "insight/insight.h"
#include "insight/reports.h"
#include "mentra/mentra.h"
#include "sync/lead_refresh.h"
#include "sync/workspace.h"

namespace crm {

namespace {

std::string prefix_of(const std::string& op) {
  const size_t dot = op.find('.');
  return dot == std::string::npos ? op : op.substr(0, dot);
}

json dispatch_locked(OpContext& ctx, const std::string& prefix, const std::string& op, const json& args) {
  static const char* const core_prefixes[] = {"auth",    "users",     "leads",    "catalog", "activities", "tasks",
                                              "scripts", "templates", "settings", "events",  "notices",    "files"};
  for (const char* p : core_prefixes)
    if (prefix == p) return core_op(ctx, op, args);
  if (prefix == "demo") return op == "demo.reset" ? sample_op(ctx, op, args) : flow_op(ctx, op, args);
  if (prefix == "messages" || prefix == "automations" || prefix == "campaigns") return flow_op(ctx, op, args);
  if (prefix == "calls") return calls_op(ctx, op, args);
  if (prefix == "reports") return reports_op(ctx, op, args);
  if (prefix == "ai") return ai_op(ctx, op, args);
  throw unknown_operation(op);
}

// The desk's operations that never write. Their transaction begins as a reader, so that
// one answered from memory (auth.me, settings.get) takes no file lock at all; it is still
// one transaction, and one of them that wrote would still write all or nothing.
bool reads_only(const std::string& op) {
  static const std::unordered_set<std::string> ops = {
      "auth.me",      "auth.accounts", "users.list",  "activities.recent", "leads.list",
      "leads.tags",   "tasks.list",    "catalog.get", "settings.get",      "templates.list",
      "scripts.list", "notices.list",  "events.since"};
  return ops.count(op) > 0;
}

// Runs one locked operation inside its own savepoint: all its writes land, or none.
json run_locked(App& app, const std::string& prefix, const std::string& op, const json& args,
                const std::optional<std::string>& token) {
  return run_in_transaction(
      app,
      [&](Db& db) {
        OpContext ctx = session_user(db, app, token);
        const bool open_op = op == "auth.login" || op == "auth.accounts" || op == "auth.me";
        if (!open_op) require_user_id(ctx);
        return dispatch_locked(ctx, prefix, op, args);
      },
      reads_only(op));
}

// auth.login outside centre mode: the password is checked between two short holds of the lock.
json sign_in_locally(App& app, const json& args) {
  SignInAttempt attempt;
  run_in_transaction(app, [&](Db& db) {
    attempt = find_sign_in(db, args);
    return json();
  });
  if (!password_matches(attempt, args)) throw invalid_error("The username or password is not right.");
  return run_in_transaction(app, [&](Db& db) { return open_session(db, attempt); });
}

json route(App& app, const std::string& op, const json& args, const std::optional<std::string>& token) {
  const std::string prefix = prefix_of(op);
  if (prefix == "centre") return centre_op(app, op, args, token);
  if (prefix == "workspace" || prefix == "recordings") return workspace_op(app, op, args, token);
  if (op == "ai.ask" || op == "ai.draft") return ai_wait_op(app, op, args, token);
  if (op == "calls.finish") return calls_wait_op(app, op, args, token);
  // A sheet takes the lock in steps, so that nobody waits for the whole of it.
  if (op == "leads.import") return import_leads_in_steps(app, args, token);
  if (op == "leads.get") {
    try {
      refresh_lead_before_get(app, args, token);
    } catch (...) {
      // The local row is read either way.
    }
  } else if ((op == "auth.login" || op == "auth.logout") && current_workspace_mode(app) == "centre") {
    return workspace_op(app, op, args, token);
  } else if (op == "auth.login") {
    return sign_in_locally(app, args);
  }
  return run_locked(app, prefix, op, args, token);
}

}  // namespace

json run_in_transaction(App& app, const std::function<json(Db&)>& fn, bool as_reader) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  Savepoint sp(app.db, as_reader);
  json result = fn(app.db);
  sp.commit();
  return result;
}

OpAnswer answer_for_exception(std::exception_ptr e) {
  OpAnswer answer;
  answer.ok = false;
  try {
    std::rethrow_exception(e);
  } catch (const ApiError& err) {
    answer.error = err.text();
  } catch (const std::exception& err) {
    answer.error = std::string("error: ") + err.what();
  } catch (...) {
    answer.error = "error: the operation failed";
  }
  return answer;
}

OpAnswer dispatch_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token) {
  ActingUserScope acting;
  try {
    OpAnswer answer;
    answer.data = route(app, op, args, token);
    return answer;
  } catch (...) {
    return answer_for_exception(std::current_exception());
  }
}

}  // namespace crm
