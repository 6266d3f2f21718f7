/*
 * Copies the centre's desk records to this device in two steps. pull_desk_records fetches them
 * page by page into the desk_cache table, each page together with the mark from which the next
 * request continues. Once the pages are in, apply_desk_cache turns cached records into rows of the
 * local tables and flags them as applied; a record that cannot be written yet stays unflagged and
 * is tried again on a later run. The cache also answers which records the centre is known to hold,
 * which callers use before they post records of their own.
 */
#include "sync/desk_records.h"

#include "db/clock.h"
#include "sync/pulling.h"
#include "sync/workspace.h"

namespace crm {

namespace {

// With 500 records asked for per page, one pull takes up to 20,000; the stored mark lets the next
// pull go on from there.
constexpr int kDeskPageLimit = 40;

std::string text_of(const json& record, const char* name) {
  if (!record.is_object()) return "";
  auto it = record.find(name);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An unsigned number above INT64_MAX, such as 9223372036854775808, gives no value, because the
// conversion would turn it into a negative one.
std::optional<int64_t> int64_of(const json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return value.get<int64_t>();
}

// A missing field and data that is not an object both read as null, so the helpers below need one
// type check to cover absent and wrongly typed values alike.
json member(const json& data, const char* name) {
  if (!data.is_object()) return nullptr;
  auto it = data.find(name);
  return it == data.end() ? json(nullptr) : *it;
}
json text_else(const json& data, const char* name, const char* fallback) {
  const json v = member(data, name);
  return v.is_string() ? v : json(fallback);
}
json int_else_zero(const json& data, const char* name) { return int64_of(member(data, name)).value_or(0); }
json bool_else(const json& data, const char* name, bool fallback) {
  const json v = member(data, name);
  return v.is_boolean() ? v : json(fallback);
}
json time_else_now(const json& data, const char* name) {
  const json v = member(data, name);
  return v.is_string() ? v : json(now_iso());
}

// Step objects that name a template by its record key get the local template's
// id.
json local_actions(Db& db, const json& actions) {
  // Ids differ between devices, so a step travels with the template's record key. A step with
  // template_key "welcome" leaves here with template_id 12 if that is the local row, or null if
  // there is none; other steps pass unchanged and the order is kept.
  json out = json::array();
  if (!actions.is_array()) return out;
  for (const json& step : actions) {
    if (!step.is_object() || !step.contains("template_key")) {
      out.push_back(step);
      continue;
    }
    json local = step;
    const json key = local["template_key"];
    local.erase("template_key");
    std::optional<int64_t> id;
    if (key.is_string()) id = local_id_of(db, "templates", key.get<std::string>());
    local["template_id"] = id ? json(*id) : json(nullptr);
    out.push_back(local);
  }
  return out;
}

// The row of a record of a kind with a table of its own; none while it must
// wait.
std::optional<json> row_of(Db& db, const std::string& kind, const std::string& key, const json& d) {
  // Fields read with member are passed on as they came, null included, while the others fall back
  // to a default. The record's key goes into external_id, which ties the row to its record.
  if (kind == "template")
    return json{{"name", member(d, "name")},
                {"channel", member(d, "channel")},
                {"category", text_else(d, "category", "other")},
                {"subject", member(d, "subject")},
                {"body", text_else(d, "body", "")},
                {"language", text_else(d, "language", "en")},
                {"usage_count", int_else_zero(d, "usage_count")},
                {"updated_at", time_else_now(d, "updated_at")},
                {"external_id", key}};
  if (kind == "script")
    return json{{"name", member(d, "name")},
                {"purpose", member(d, "purpose")},
                {"description", text_else(d, "description", "")},
                {"language", text_else(d, "language", "en")},
                {"active", bool_else(d, "active", true)},
                {"steps", member(d, "steps")},
                {"objections", member(d, "objections")},
                {"updated_at", time_else_now(d, "updated_at")},
                {"external_id", key}};
  if (kind == "automation")
    return json{{"name", member(d, "name")},
                {"description", text_else(d, "description", "")},
                {"enabled", bool_else(d, "enabled", false)},
                {"trigger", member(d, "trigger")},
                {"actions", local_actions(db, member(d, "actions"))},
                {"runs_count", int_else_zero(d, "runs_count")},
                {"last_run_at", member(d, "last_run_at")},
                {"created_at", time_else_now(d, "created_at")},
                {"external_id", key}};
  // Runs, campaigns and calls are written once their own writers arrive; until
  // then they wait in the cache.
  return std::nullopt;
}

// Null means that the kind has no table. The names come from this fixed list and not from the
// record, which is why apply_desk_records can join them into its SQL text.
const char* table_of(const std::string& kind) {
  if (kind == "template") return "templates";
  if (kind == "script") return "scripts";
  if (kind == "automation") return "automations";
  if (kind == "automation_run") return "automation_runs";
  if (kind == "campaign") return "campaigns";
  if (kind == "call") return "calls";
  return nullptr;
}

}  // namespace

json desk_record_json(const std::string& kind, const std::string& key, const json& data, bool deleted) {
  return {{"kind", kind}, {"key", key}, {"data", data}, {"deleted", deleted}};
}

CentreOutcome post_desk_records(App& app, std::optional<int64_t> user, const json& records) {
  return centre_request(app, user, "POST", "/desk/records/", {}, json{{"records", records}}, {});
}

// A record marked as deleted reads the same as one that was never cached.
std::optional<json> read_desk_cache(Db& db, const std::string& kind, const std::string& key) {
  const std::optional<json> row =
      query_optional_row(db, "SELECT data_json, deleted FROM desk_cache WHERE kind = ?1 AND key = ?2", {kind, key});
  if (!row || json_to_int((*row)["deleted"]) == 1) return std::nullopt;
  return (*row)["data"];
}

DeskKeys cached_desk_keys(Db& db) {
  DeskKeys keys;
  for (const json& row : query_rows(db, "SELECT kind, key FROM desk_cache WHERE deleted = 0"))
    keys.emplace(text_of(row, "kind"), text_of(row, "key"));
  return keys;
}

// True only when the kind and key were not in the set yet; the call adds them at the same time.
bool remember_desk_key(DeskKeys& keys, const json& record) {
  return keys.emplace(text_of(record, "kind"), text_of(record, "key")).second;
}

void store_desk_cache(Db& db, const json& records, int64_t mark) {
  if (records.is_array()) {
    for (const json& record : records) {
      const bool object = record.is_object();
      const json data = object && record.contains("data") ? record["data"] : json(nullptr);
      const bool deleted =
          object && record.contains("deleted") && record["deleted"].is_boolean() && record["deleted"].get<bool>();
      const int64_t seq = object && record.contains("seq") ? int64_of(record["seq"]).value_or(0) : 0;
      // A record that arrives again replaces its cached version and goes back to applied = 0, so
      // the new content or deletion is carried to the local tables too.
      execute_sql(db,
                  "INSERT INTO desk_cache (kind, key, data_json, deleted, seq, "
                  "applied) VALUES (?1, ?2, ?3, ?4, ?5, "
                  "0) ON CONFLICT(kind, key) DO UPDATE SET data_json = "
                  "excluded.data_json, deleted = "
                  "excluded.deleted, seq = excluded.seq, applied = 0",
                  {text_of(record, "kind"), text_of(record, "key"), data.dump(), int64_t{deleted ? 1 : 0}, seq});
    }
  }
  // Written in the caller's transaction with the records. A mark saved ahead of them could make
  // the next pull skip records that were never stored.
  write_sync_mark(db, "records", mark);
}

// The result says whether the cache is done with the record, not whether a row was written. True
// also covers settings, unknown kinds and rows with a local change waiting; false keeps the record
// in the cache for another try.
bool apply_desk_records(Db& db, const json& record) {
  const std::string kind = text_of(record, "kind");
  const std::string key = text_of(record, "key");
  const json data = record.is_object() && record.contains("data") ? record["data"] : json(nullptr);
  const bool deleted = record.is_object() && record.value("deleted", json(false)) == json(true);
  // Settings sections and a lead's extra details arrive with the pull's own
  // appliers.
  if (kind == "setting") return true;
  // Live details wait in the cache, while a deletion has nothing to write here and is done.
  if (kind == "lead_extra") return deleted;
  const char* table = table_of(kind);
  if (!table) return true;
  const std::optional<int64_t> id = local_id_of(db, table, key);
  // Deletion is handled before the outbox is looked at, so a waiting local change does not hold
  // the row back. Without a local row there is nothing to remove, and the record still counts as
  // done.
  if (deleted) {
    if (id) execute_sql(db, std::string("DELETE FROM ") + table + " WHERE id = ?1", {*id});
    return true;
  }
  // A local change still waiting goes to the centre and replaces its version
  // there.
  if (id && outbox_has_row(db, table, *id)) return true;
  const std::optional<json> row = row_of(db, kind, key, data);
  if (!row) return false;
  if (id) update_row(db, table, *id, *row);
  else insert_row(db, table, *row);
  return true;
}

void apply_desk_cache(Db& db) {
  // Templates come before automations because local_actions looks up their local ids; the other
  // way round, a new template's id would end up null. Within a kind the centre's seq decides. Rows
  // beyond the 2000 keep applied = 0 for a later run.
  const std::vector<json> rows = query_rows(db,
                                            "SELECT kind, key, data_json, deleted FROM desk_cache WHERE applied = 0 "
                                            "ORDER BY CASE kind WHEN 'setting' THEN 0 WHEN 'script' THEN 1 WHEN "
                                            "'template' THEN 2 WHEN 'automation' THEN 3 WHEN 'lead_extra' THEN 4 "
                                            "ELSE 5 END, seq LIMIT 2000");
  for (const json& row : rows) {
    const json record =
        desk_record_json(text_of(row, "kind"), text_of(row, "key"), row["data"], json_to_int(row["deleted"]) == 1);
    if (!apply_desk_records(db, record)) continue;
    execute_sql(db, "UPDATE desk_cache SET applied = 1 WHERE kind = ?1 AND key = ?2",
                {text_of(row, "kind"), text_of(row, "key")});
  }
}

// Failures to reach the centre or to write are returned; a refusal by the centre ends the pull
// quietly, without the apply step.
std::optional<SyncFailure> pull_desk_records(App& app) {
  int64_t after = 0;
  if (auto failure =
          sync_step([&] { after = with_pulling(app, [](Db& db) { return read_number_mark(db, "records"); }); }))
    return failure;
  for (int page = 0; page < kDeskPageLimit; ++page) {
    const CentreOutcome outcome =
        centre_request(app, std::nullopt, "GET", "/desk/records/", {{"after", int_text(after)}, {"page_size", "500"}});
    if (const auto* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
    const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
    // run_stages reads this status again after the pull and then leaves out the library hand-over.
    if (answer.status == 404) update_sync_status([](SyncStatus& s) { s.desk = false; });
    if (!answer.ok()) return std::nullopt;
    const json records = answer.data.is_array() ? answer.data : json::array();
    const json pagination = answer.pagination.is_object() ? answer.pagination : json::object();
    // Without next_after the highest seq on the page serves as the mark: 7, 9 and 8 give 9. If
    // there is no seq either, the mark stays where it was.
    std::optional<int64_t> mark = int64_of(pagination.value("next_after", json(nullptr)));
    if (!mark)
      for (const json& record : records)
        if (record.is_object() && record.contains("seq"))
          if (auto seq = int64_of(record["seq"]); seq && (!mark || *seq > *mark)) mark = seq;
    const int64_t new_mark = mark.value_or(after);
    // Each page is stored on its own, so a failure on the third keeps the first two and the next
    // pull continues after them.
    if (auto failure = sync_step([&] { with_pulling(app, [&](Db& db) { store_desk_cache(db, records, new_mark); }); }))
      return failure;
    // Only a has_more of true goes on, and an empty page ends the loop even then, as it would not
    // move forward.
    if (pagination.value("has_more", json(false)) != json(true) || records.empty()) break;
    after = new_mark;
  }
  // Applying waits for the last page, so an automation can find a template that came on a later
  // page than its own.
  return sync_step([&] { with_pulling(app, [](Db& db) { apply_desk_cache(db); }); });
}

}  // namespace crm
