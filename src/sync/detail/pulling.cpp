/*
 * Keeps the sync's bookkeeping in the local database: the `pulling` flag, the snapshot of each row
 * as the centre knows it, the creation key stored inside that snapshot, and the feeds' marks.
 * Snapshots and marks are JSON documents changed by reading the whole, altering one member and
 * writing the whole back, so the caller has to hold the database lock across such a change.
 */
#include "sync/detail/pulling.h"

#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"

namespace crm {

namespace detail {
// The earlier value is handed back so that nested work can restore it: inside an outer pull it is
// 1, and writing 0 there would wake the outbox triggers too early.
int64_t raise_pulling(Db& db) {
  const int64_t before = query_int(db, "SELECT pulling FROM sync_control WHERE id = 1");
  execute_sql(db, "UPDATE sync_control SET pulling = 1 WHERE id = 1");
  return before;
}
void set_pulling(Db& db, int64_t value) {
  execute_sql(db, "UPDATE sync_control SET pulling = ?1 WHERE id = 1", {value});
}
}  // namespace detail

json read_sync_meta(Db& db, const std::string& table, int64_t row_id) {
  const std::vector<json> rows =
      query_rows(db, "SELECT server_json FROM sync_meta WHERE tbl = ?1 AND row_id = ?2", {table, row_id});
  // The server_json column is read back under the name `server`, already parsed; a stored value
  // that is not an object counts as no snapshot.
  if (rows.empty() || !rows.front()["server"].is_object()) return json::object();
  return rows.front()["server"];
}

// The new value replaces the old snapshot entirely; members the caller wants to keep must be in
// it.
void upsert_sync_meta(Db& db, const std::string& table, int64_t row_id, const json& value) {
  execute_sql(db,
              "INSERT INTO sync_meta (tbl, row_id, server_json) VALUES (?1, ?2, ?3) ON CONFLICT(tbl, row_id) DO "
              "UPDATE SET server_json = excluded.server_json",
              {table, row_id, value.dump()});
}

std::string creation_key(Db& db, const std::string& table, int64_t row_id, const std::string& prefix) {
  json snapshot = read_sync_meta(db, table, row_id);
  if (snapshot.contains("idem") && snapshot["idem"].is_string()) return snapshot["idem"].get<std::string>();
  const std::string key = prefix + new_uuid_v4();
  // The key joins the members already in the snapshot and is stored before it is returned, so the
  // next call finds it above and repeats it.
  snapshot["idem"] = key;
  upsert_sync_meta(db, table, row_id, snapshot);
  return key;
}

void forget_creation_key(Db& db, const std::string& table, int64_t row_id) {
  json snapshot = read_sync_meta(db, table, row_id);
  if (!snapshot.contains("idem")) return;
  snapshot.erase("idem");
  // A snapshot that held only the key would be left as {}, which reads the same as no row, so the
  // row goes; otherwise the other members are written back.
  if (snapshot.empty()) execute_sql(db, "DELETE FROM sync_meta WHERE tbl = ?1 AND row_id = ?2", {table, row_id});
  else upsert_sync_meta(db, table, row_id, snapshot);
}

bool outbox_has_row(Db& db, const std::string& table, int64_t row_id) {
  return query_int(db, "SELECT COUNT(*) FROM sync_outbox WHERE tbl = ?1 AND row_id = ?2", {table, row_id}) > 0;
}

json read_sync_marks(Db& db) {
  std::optional<json> marks = get_setting(db, "sync_marks");
  if (!marks || !marks->is_object()) return json::object();
  return *marks;
}

std::optional<std::string> read_time_mark(Db& db, const std::string& key) {
  const json marks = read_sync_marks(db);
  auto it = marks.find(key);
  if (it == marks.end() || !it->is_string()) return std::nullopt;
  std::string text = trim(it->get<std::string>());
  if (text.empty()) return std::nullopt;
  return text;
}

// A missing mark, a text such as "5" and a fraction such as 5.0 all read as 0, so a caller cannot
// tell them from a stored 0.
int64_t read_number_mark(Db& db, const std::string& key) {
  const json marks = read_sync_marks(db);
  auto it = marks.find(key);
  if (it == marks.end()) return 0;
  // Parsed digits beyond the signed range are kept unsigned: they do not fit.
  if (it->is_number_integer() && !(it->is_number_unsigned() && it->get<uint64_t>() > INT64_MAX))
    return it->get<int64_t>();
  return 0;
}

void write_sync_mark(Db& db, const std::string& key, const json& value) {
  json marks = read_sync_marks(db);
  marks[key] = value;
  put_setting(db, "sync_marks", marks);
}

std::string unique_username(Db& db, const std::string& wish, std::optional<int64_t> except) {
  const std::string base = lower_text(trim(wish));
  // IS NOT matters when `except` is null: `id IS NOT NULL` holds for the existing users, while `id
  // <> NULL` would match none and make every name look free.
  auto taken = [&](const std::string& name) {
    return query_int(db, "SELECT COUNT(*) FROM users WHERE lower(username) = ?1 AND id IS NOT ?2",
                     {name, opt_param(except)}) > 0;
  };
  if (!taken(base)) return base;
  // With "desk" and "desk-2" taken, the wish " Desk " gives "desk-3". Nothing is reserved, so the
  // name must be written before the lock is let go.
  for (int64_t n = 2;; ++n) {
    const std::string candidate = base + "-" + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace crm
