#include "db/ops.h"

#include "db/lead_view.h"
#include "db/records.h"
#include "db/session.h"
#include "db/text.h"

namespace crm {

Answer run_op(const OpTable& table, OpContext& ctx, const std::string& op, const json& args) {
  auto it = table.find(op);
  if (it == table.end()) throw unknown_operation(op);
  return run_entry(it->second, ctx, op, args);
}

Answer run_entry(const OpEntry& entry, OpContext& ctx, const std::string& op, const json& args) {
  if (!entry.handler) throw unknown_operation(op);
  if (entry.linked_refusal && sync_tracking_active(ctx.db)) throw invalid_error(entry.linked_refusal);
  if (entry.leadership) require_admin(ctx);
  return entry.handler(ctx, args);
}

Answer read_in_transaction(App& app, const std::function<Answer(Db&)>& fn) {
  // Without the database lock, which a long operation may hold: the writing connection's
  // file is fixed for as long as it is open, and App::db is opened before any operation runs.
  if (!app.readers.knows_path()) app.readers.learn_path(app.db);
  if (!app.readers.has_file()) return run_in_transaction(app, fn, true);
  ReadPool::Lease lease = app.readers.take();
  ReadPool::Reader& reader = lease.reader();
  // The snapshot begins at the transaction's first read, after every write that committed
  // before this call; what the reader keeps in memory checks the file itself (Db::caches).
  Savepoint sp(reader.db, true);
  Answer result = fn(reader.db);
  sp.commit();
  return result;
}

bool sync_tracking_active(Db& db) {
  // Guards read this: a failing read is reported, never taken as "not linked".
  return query_int(db, "SELECT active FROM sync_control WHERE id = 1") == 1;
}

json opt_json(const std::optional<int64_t>& v) { return v ? json(*v) : json(nullptr); }

json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

json pick_fields(const json& patch, const std::vector<std::string>& allowed) {
  json out = json::object();
  if (!patch.is_object()) return out;
  for (const std::string& name : allowed)
    if (auto it = patch.find(name); it != patch.end()) out[name] = *it;
  return out;
}

void blank_to_null(json& object, const std::vector<std::string>& fields) {
  if (!object.is_object()) return;
  for (const std::string& name : fields) {
    auto it = object.find(name);
    if (it != object.end() && it->is_string() && trim(it->get<std::string>()).empty()) *it = nullptr;
  }
}

std::optional<int64_t> signed_in_user_id(const OpContext& ctx) {
  if (!ctx.user) return std::nullopt;
  auto it = ctx.user->find("id");
  if (it == ctx.user->end()) return std::nullopt;
  return as_whole(*it);
}

void emit_change_event(Db& db, const std::string& kind, std::optional<int64_t> lead_id) {
  emit_event(db, kind, "", "", lead_id, std::nullopt, false, json::object());
}

}  // namespace crm
