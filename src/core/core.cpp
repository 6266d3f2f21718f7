#include "core/core.h"

#include "core/desk.h"
#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/rows.h"
#include "db/session.h"

namespace crm {

namespace {

json users_list(OpContext& ctx, const json&) {
  json out = json::array();
  for (json& row : query_rows(ctx.db, "SELECT * FROM users ORDER BY active DESC, (role = 'admin') DESC, full_name"))
    out.push_back(strip_password_hash(std::move(row)));
  return out;
}

Answer activities_recent(OpContext& ctx, const json& args) {
  std::vector<std::string> conditions;
  Params params;
  if (auto user = arg_int(args, "user_id")) {
    conditions.push_back("(a.user_id = ? OR (a.user_id IS NULL AND l.owner_id = ?))");
    params.emplace_back(*user);
    params.emplace_back(*user);
  }
  if (args.is_object() && args.contains("kinds") && args["kinds"].is_array()) {
    std::vector<std::string> kinds;
    for (const json& k : args["kinds"])
      if (k.is_string()) kinds.push_back(k.get<std::string>());
    if (!kinds.empty()) {
      conditions.push_back("a.kind IN (" + placeholders(kinds.size()) + ")");
      for (auto& k : kinds) params.emplace_back(k);
    }
  }
  int64_t limit = 30;
  if (auto l = arg_int(args, "limit")) limit = std::clamp<int64_t>(*l, 1, 500);
  std::string sql = ACTIVITY_SELECT;
  for (size_t i = 0; i < conditions.size(); ++i) sql += (i ? " AND " : " WHERE ") + conditions[i];
  sql += " ORDER BY a.created_at DESC, a.id DESC LIMIT ?";
  params.emplace_back(limit);
  return written_rows(ctx.db, sql, params);
}

}  // namespace

const OpTable& core_operations() {
  static const OpTable arms = [] {
    OpTable a;
    a["auth.me"] = {.handler = [](OpContext& ctx, const json&) { return ctx.user ? *ctx.user : json(nullptr); },
                    .run = OpRun::reads,
                    .open = true};
    a["users.list"] = {.handler = users_list, .run = OpRun::reads};
    a["activities.recent"] = {.handler = activities_recent, .run = OpRun::reads};
    add_account_arms(a);
    add_catalog_arms(a);
    add_settings_arms(a);
    add_notice_arms(a);
    add_lead_arms(a);
    add_task_arms(a);
    add_library_arms(a);
    add_file_arms(a);
    return a;
  }();
  return arms;
}

json core_op(OpContext& ctx, const std::string& op, const json& args) {
  return run_op(core_operations(), ctx, op, args).value();
}

void require_record(Db& db, const std::string& table, int64_t id) {
  if (!query_optional_row(db, "SELECT 1 FROM " + table + " WHERE id = ?1", {id})) throw record_gone();
}

void require_team_member(Db& db, int64_t user_id) {
  if (!query_optional_row(db, "SELECT 1 FROM users WHERE id = ?1 AND active = 1", {user_id}))
    throw invalid_error("That person is not on the team.");
}

std::pair<std::string, std::string> today_bounds() {
  const int64_t start = local_midnight(now_seconds());
  return {iso_from_epoch(start), iso_from_epoch(start + 86400)};
}

}  // namespace crm
