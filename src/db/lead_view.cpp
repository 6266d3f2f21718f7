/*
 * Builds the SELECT of the lead view and reads it for one lead as a JSON value, or for a list of
 * leads as text written straight into the caller's JsonWriter. Both readers append their own WHERE
 * to the same text, so they depend on its alias `l`. The list is read in whatever order the rows
 * come, kept in a side buffer and copied out in the order asked for.
 */
#include "db/lead_view.h"

#include <limits>
#include <unordered_map>

#include "db/rows.h"
#include "db/text.h"

namespace crm {

// Spelled once, as literals, so that LEAD_SELECT is one constant text too.
#define CRM_UNREAD "(SELECT COUNT(*) FROM messages m WHERE m.lead_id = l.id AND m.direction = 'in' AND m.seen = 0)"
#define CRM_OPEN_TASKS "(SELECT COUNT(*) FROM tasks t WHERE t.lead_id = l.id AND t.done_at IS NULL)"

const char* const UNREAD_SQL = CRM_UNREAD;
const char* const OPEN_TASKS_SQL = CRM_OPEN_TASKS;
// A lead without a source, course or owner still gives a row, with nulls for those names; one
// without its stage gives none.
const char* const LEAD_SELECT =
    "SELECT l.*, s.key AS stage_key, s.name AS stage_name, s.kind AS stage_kind, s.color AS stage_color, so.name AS "
    "source_name, so.key AS source_key, c.name AS course_name, u.full_name AS owner_name, " CRM_UNREAD
    " AS unread, " CRM_OPEN_TASKS
    " AS open_tasks FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN sources so ON so.id = "
    "l.source_id LEFT JOIN courses c ON c.id = l.course_id LEFT JOIN users u ON u.id = l.owner_id";

#undef CRM_UNREAD
#undef CRM_OPEN_TASKS

json lead_by_id(Db& db, int64_t id) { return query_row(db, std::string(LEAD_SELECT) + " WHERE l.id = ?1", {id}); }

// {4, 9} gives "[4,9]" and no ids give "[]": a length above 1 means an id already follows the
// bracket.
std::string ids_array(const std::vector<int64_t>& ids) {
  std::string out = "[";
  for (const int64_t id : ids) {
    if (out.size() > 1) out += ',';
    out += std::to_string(id);
  }
  return out + "]";
}

void write_lead_views_in_order(JsonWriter& out, Db& db, const std::vector<int64_t>& ids) {
  out.open('[');
  if (ids.empty()) return out.close(']');
  std::unordered_map<int64_t, size_t> at;
  at.reserve(ids.size());
  // For ids {7, 3}, lead 7 gets slot 0 and lead 3 slot 1, whichever row comes first.
  for (size_t i = 0; i < ids.size(); ++i) at.emplace(ids[i], i);
  // Each row's record is written as it comes, then the records are put in order.
  struct Placed {
    size_t from = 0, size = 0;
  };
  std::vector<std::optional<Placed>> placed(ids.size());
  JsonWriter rows;
  // Room for the views at once (a view is about 1 KB), so that the text is not copied as it grows.
  rows.out.reserve(ids.size() * kLeadViewBytes);
  RowCursor cursor(db, std::string(LEAD_SELECT) + " WHERE l.id IN (SELECT value FROM json_each(?1))", {ids_array(ids)},
                   RowCursor::AsQueryRows{});
  int id_col = -1;
  while (cursor.next()) {
    if (id_col < 0) id_col = cursor.column("id");
    const auto id = cursor.integer(id_col);
    const auto it = id ? at.find(*id) : at.end();
    if (it == at.end()) continue;
    // Offsets, not views, are kept, since the buffer may move as it grows.
    const size_t from = rows.apart();
    cursor.write_record(rows);
    placed[it->second] = Placed{from, rows.out.size() - from};
  }
  out.out.reserve(out.out.size() + rows.out.size() + 2);
  // An empty slot is a lead with no row; raw() sets the commas, so skipping it leaves no gap.
  for (const auto& row : placed)
    if (row) out.raw(std::string_view(rows.out).substr(row->from, row->size));
  out.close(']');
}

// An unknown key throws rather than giving 0.
int64_t stage_id_by_key(Db& db, const std::string& key) {
  auto rows = query_rows(db, "SELECT id FROM stages WHERE key = ?1", {key});
  if (rows.empty()) throw invalid_error("There is no stage `" + key + "`.");
  return as_whole(rows.front()["id"]).value_or(0);
}

}  // namespace crm
