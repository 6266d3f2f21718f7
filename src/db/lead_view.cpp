#include "db/lead_view.h"

#include <limits>
#include <unordered_map>

#include "db/text.h"

namespace crm {

// Spelled once, as literals, so that LEAD_SELECT is one constant text too.
#define CRM_UNREAD "(SELECT COUNT(*) FROM messages m WHERE m.lead_id = l.id AND m.direction = 'in' AND m.seen = 0)"
#define CRM_OPEN_TASKS "(SELECT COUNT(*) FROM tasks t WHERE t.lead_id = l.id AND t.done_at IS NULL)"

const char* const UNREAD_SQL = CRM_UNREAD;
const char* const OPEN_TASKS_SQL = CRM_OPEN_TASKS;
const char* const LEAD_SELECT =
    "SELECT l.*, s.key AS stage_key, s.name AS stage_name, s.kind AS stage_kind, s.color AS stage_color, so.name AS "
    "source_name, so.key AS source_key, c.name AS course_name, u.full_name AS owner_name, " CRM_UNREAD
    " AS unread, " CRM_OPEN_TASKS
    " AS open_tasks FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN sources so ON so.id = "
    "l.source_id LEFT JOIN courses c ON c.id = l.course_id LEFT JOIN users u ON u.id = l.owner_id";

#undef CRM_UNREAD
#undef CRM_OPEN_TASKS

json lead_by_id(Db& db, int64_t id) { return query_row(db, std::string(LEAD_SELECT) + " WHERE l.id = ?1", {id}); }

std::string ids_array(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (const int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "]";
}

std::vector<json> lead_views_in_order(Db& db, const std::vector<int64_t>& ids) {
  std::vector<json> out;
  if (ids.empty()) return out;
  std::unordered_map<int64_t, size_t> at;
  at.reserve(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) at.emplace(ids[i], i);
  std::vector<std::optional<json>> placed(ids.size());
  const std::string sql = std::string(LEAD_SELECT) + " WHERE l.id IN (SELECT value FROM json_each(?1))";
  for (json& row : query_rows(db, sql, {ids_array(ids)})) {
    const auto id = as_whole(row["id"]);
    const auto it = id ? at.find(*id) : at.end();
    if (it != at.end()) placed[it->second] = std::move(row);
  }
  out.reserve(ids.size());
  for (auto& row : placed)
    if (row) out.push_back(std::move(*row));
  return out;
}

int64_t stage_id_by_key(Db& db, const std::string& key) {
  auto rows = query_rows(db, "SELECT id FROM stages WHERE key = ?1", {key});
  if (rows.empty()) throw invalid_error("There is no stage `" + key + "`.");
  return as_whole(rows.front()["id"]).value_or(0);
}

}  // namespace crm
