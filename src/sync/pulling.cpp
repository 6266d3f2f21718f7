/*
 * Marks local writes as coming from the centre and ties local rows to their centre counterparts.
 * The marking is a flag in sync_control, set and restored inside the same savepoint as the writes.
 */
#include "sync/pulling.h"

#include "db/text.h"

namespace crm {

void with_pulling(Db& db, const std::function<void()>& step) {
  Savepoint sp(db);
  // The old value is kept rather than assuming 0, so a nested call leaves the flag set for the
  // rest of the outer one.
  const int64_t before = query_int(db, "SELECT pulling FROM sync_control WHERE id = 1");
  execute_sql(db, "UPDATE sync_control SET pulling = 1 WHERE id = 1");
  step();
  execute_sql(db, "UPDATE sync_control SET pulling = ?1 WHERE id = 1", {before});
  sp.commit();
}

// The table name becomes part of the SQL text, so pass a fixed name, never received data.
std::optional<int64_t> local_id_of(Db& db, const std::string& table, const std::string& reference) {
  const json id = query_value(db, "SELECT id FROM " + table + " WHERE external_id = ?1", {reference});
  if (!id.is_number_integer()) return std::nullopt;
  return id.get<int64_t>();
}

std::string unique_username(Db& db, const std::string& wish, std::optional<int64_t> except) {
  const std::string base = lower_text(trim(wish));
  auto taken = [&](const std::string& name) {
    return query_int(db, "SELECT COUNT(*) FROM users WHERE lower(username) = ?1 AND id IS NOT ?2",
                     {name, opt_param(except)}) > 0;
  };
  if (!taken(base)) return base;
  // With "anna" and "anna-2" taken, the wish " Anna " gives "anna-3".
  for (int64_t n = 2;; ++n) {
    const std::string candidate = base + "-" + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

void upsert_sync_meta(Db& db, const std::string& table, int64_t row_id, const json& value) {
  execute_sql(db,
              "INSERT INTO sync_meta (tbl, row_id, server_json) VALUES (?1, ?2, ?3) ON CONFLICT(tbl, row_id) DO "
              "UPDATE SET server_json = excluded.server_json",
              {table, row_id, value.dump()});
}

}  // namespace crm
