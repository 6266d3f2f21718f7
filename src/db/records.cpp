/*
 * Appends rows to the events, notices and activities tables through fixed INSERT statements. An
 * event can also write a notice, while timeline entries go in singly or in batches that share one
 * column list. The single-row routines return the new row's id; the batch returns nothing.
 */
#include "db/records.h"

#include "db/clock.h"
#include "db/ops.h"
#include "db/row_statements.h"

namespace crm {

int64_t emit_event(Db& db, const std::string& kind, const std::string& title, const std::string& body,
                   std::optional<int64_t> lead_id, std::optional<int64_t> user_id, bool notify, const json& data) {
  // Taken once, so that an event and its notice carry the same time.
  const std::string at = now_iso();
  // Every event fills the same columns: one statement each, with no row object to map.
  execute_sql(db,
              "INSERT INTO events (kind, title, body, lead_id, user_id, notify, data_json, at) VALUES (?1, ?2, ?3, ?4, "
              "?5, ?6, ?7, ?8)",
              {kind, title, body, opt_param(lead_id), opt_param(user_id), int64_t{notify}, data.dump(), at});
  // Read before the notice is inserted, since that insert would replace the connection's last row
  // id.
  const int64_t seq = db.last_insert_id();
  if (notify)
    execute_sql(db,
                "INSERT INTO notices (user_id, kind, title, body, lead_id, read, created_at) VALUES (?1, ?2, ?3, ?4, "
                "?5, 0, ?6)",
                {opt_param(user_id), kind, title, body, opt_param(lead_id), at});
  return seq;
}

namespace {
// The values bound in add_activity_at and add_activities follow this order; changing a column
// means changing both, along with the 8 placeholders per row.
const char* const kActivityColumns = "lead_id, user_id, kind, direction, title, body, meta_json, created_at";
}  // namespace

int64_t add_activity_at(Db& db, int64_t lead_id, std::optional<int64_t> user_id, const std::string& kind,
                        const std::optional<std::string>& direction, const std::string& title, const std::string& body,
                        const json& meta, const std::string& created_at) {
  // Every timeline entry fills the same columns: one statement, with no row object to map.
  execute_sql(db,
              std::string("INSERT INTO activities (") + kActivityColumns + ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
              {lead_id, opt_param(user_id), kind, opt_param(direction), title, body, meta.dump(), created_at});
  return db.last_insert_id();
}

int64_t add_activity(Db& db, int64_t lead_id, std::optional<int64_t> user_id, const std::string& kind,
                     const std::optional<std::string>& direction, const std::string& title, const std::string& body,
                     const json& meta) {
  return add_activity_at(db, lead_id, user_id, kind, direction, title, body, meta, now_iso());
}

// The entries' own created_at values are stored, so the caller must fill them in; an empty one is
// written as it is. An empty list runs no statement.
void add_activities(Db& db, const std::vector<ActivityEntry>& entries) {
  // 300 entries go out as 128, 128, 32, 8 and 4 rows, and `at` is the index of each batch's first
  // entry.
  in_row_statements(entries.size(), 128, [&](size_t at, size_t n) {
    Params values;
    values.reserve(n * 8);
    for (size_t i = at; i < at + n; ++i) {
      const ActivityEntry& e = entries[i];
      // Values are laid out row after row, matching the order of the unnumbered placeholders.
      values.insert(values.end(), {e.lead_id, opt_param(e.user_id), e.kind, opt_param(e.direction), e.title, e.body,
                                   e.meta.dump(), e.created_at});
    }
    execute_sql(db, std::string("INSERT INTO activities (") + kActivityColumns + ") VALUES " + placeholder_rows(8, n),
                values);
  });
}

}  // namespace crm
