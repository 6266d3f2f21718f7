#include "db/lead_view.h"

#include <limits>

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

int64_t stage_id_by_key(Db& db, const std::string& key) {
  auto rows = query_rows(db, "SELECT id FROM stages WHERE key = ?1", {key});
  if (rows.empty()) throw invalid_error("There is no stage `" + key + "`.");
  return as_whole(rows.front()["id"]).value_or(0);
}

std::optional<int64_t> as_whole(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return v.get<int64_t>();
}

}  // namespace crm
