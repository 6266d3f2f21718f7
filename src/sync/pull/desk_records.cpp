/*
 * Brings the centre's desk records into the local database in two stages, and also builds and
 * posts such records. pull_desk_records first copies pages into the desk_cache table, moving the
 * "records" mark with each page. It then has apply_desk_cache write the waiting rows into their
 * own tables. A record whose lead, user or automation is not here yet stays in the cache with
 * applied = 0, so the mark can move on without losing it. Requests are made between the
 * with_pulling calls, not inside them.
 */
#include "sync/detail/desk_records.h"

#include <iostream>

#include "core/calls.h"
#include "core/library.h"
#include "db/clock.h"
#include "db/members.h"
#include "db/ops.h"
#include "flow/automations.h"
#include "flow/campaigns.h"
#include "mentra/review/review.h"
#include "sync/detail/pulling.h"
#include "sync/principal.h"
#include "sync/pull/detail/apply.h"
#include "sync/sync.h"

namespace crm {

namespace {

// Bounds one pull: at 500 records a page, 40 pages come to at most 20000 records. The mark is
// stored with each page, so the next pull continues where this one stopped.
constexpr int kDeskPageLimit = 40;

// Step objects that name a template by its record key get the local template's
// id.
json local_actions(Db& db, const json& actions) {
  json out = json::array();
  // Anything but an array becomes an empty list, so an automation's actions column holds an array
  // whatever the centre sent.
  if (!actions.is_array()) return out;
  for (const json& step : actions) {
    if (!step.is_object() || !step.contains("template_key")) {
      out.push_back(step);
      continue;
    }
    json local = step;
    // Taken as a copy because the next line erases the member it comes from.
    const json key = local["template_key"];
    local.erase("template_key");
    std::optional<int64_t> id;
    if (key.is_string()) id = local_id_of(db, "templates", key.get<std::string>());
    // An unknown template leaves the id null and keeps the step, so the automation is still
    // written. With "a" stored here as template 7, {"template_key": "a"} becomes {"template_id":
    // 7}. The null is not filled in when the template arrives later, which is why apply_desk_cache
    // takes templates before automations.
    local["template_id"] = id ? json(*id) : json(nullptr);
    out.push_back(local);
  }
  return out;
}

std::optional<int64_t> local_lead_of(Db& db, const json& number) {
  // The centre names a lead by number while local_id_of looks up text, so 42 is searched as "42".
  // A value that is not a whole number gives none, just as an unknown lead does.
  const std::optional<int64_t> centre_id = as_whole(number);
  if (!centre_id) return std::nullopt;
  return local_id_of(db, "leads", int_text(*centre_id));
}

// The local user a principal reference "kind:id" stands for, made when missing.
std::optional<int64_t> local_user_for_ref(Db& db, const json& ref) {
  if (!ref.is_string()) return std::nullopt;
  const std::optional<json> principal = principal_of_reference(ref.get<std::string>());
  if (!principal) return std::nullopt;
  return local_user_for_principal(db, *principal);
}

std::optional<int64_t> local_template_of(Db& db, const json& key) {
  if (!key.is_string()) return std::nullopt;
  return local_id_of(db, "templates", key.get<std::string>());
}

// A call the record names no usable person for keeps the user it has here; a new one waits.
std::optional<int64_t> pulled_call_user(Db& db, std::optional<int64_t> found, std::optional<int64_t> call_id) {
  if (found) return found;
  if (!call_id) return std::nullopt;
  return query_int(db, "SELECT user_id FROM calls WHERE id = ?1", {*call_id});
}

// What the centre knows of a call whose local change still waits: its recording, transcript
// and grade; the call's own columns stay as they are here.
void store_call_review_fields(Db& db, int64_t call_id, const json& d) {
  // Starts from the stored snapshot and overwrites the members that came with a value, so a null
  // or missing one does not erase what was known before.
  json snapshot = read_sync_meta(db, "calls", call_id);
  for (const char* name : {"recording_id", "transcript_text", "server_review"})
    if (const json v = member_or_null(d, name); !v.is_null()) snapshot[name] = v;
  upsert_sync_meta(db, "calls", call_id, snapshot);
  const json review = member_or_null(d, "server_review");
  // Without a review object the work ends at the snapshot: neither the grade nor the transcript is
  // written to the call.
  if (!review.is_object()) return;
  apply_recording_grade(db, call_id, review);
  const json transcript = member_or_null(d, "transcript_text");
  store_server_transcript(
      db, call_id, transcript.is_string() ? std::optional<std::string>(transcript.get<std::string>()) : std::nullopt);
}

// The row of a record of a kind with a table of its own (`id` the row it has here, if
// any); none while a lead, user or automation it needs is not here.
std::optional<json> row_of(Db& db, const std::string& kind, const std::string& key, const json& d,
                           std::optional<int64_t> id, PullNews& news) {
  // In these rows, members passed through member_or_null may end up null, while the others fall
  // back to a default. The external_id is the centre's key, by which later versions of the record
  // find the same row.
  if (kind == "template")
    return json{{"name", member_or_null(d, "name")},
                {"channel", member_or_null(d, "channel")},
                {"category", text_member(d, "category").value_or("other")},
                {"subject", member_or_null(d, "subject")},
                {"body", text_member(d, "body").value_or("")},
                {"language", text_member(d, "language").value_or("en")},
                {"usage_count", arg_int(d, "usage_count").value_or(0)},
                {"updated_at", text_member(d, "updated_at").value_or(now_iso())},
                {"external_id", key}};
  if (kind == "script")
    return json{{"name", member_or_null(d, "name")},
                {"purpose", member_or_null(d, "purpose")},
                {"description", text_member(d, "description").value_or("")},
                {"language", text_member(d, "language").value_or("en")},
                {"active", flag_or(d, "active", true)},
                {"steps", member_or_null(d, "steps")},
                {"objections", member_or_null(d, "objections")},
                {"updated_at", text_member(d, "updated_at").value_or(now_iso())},
                {"external_id", key}};
  // An automation that does not say whether it is enabled comes in switched off, whereas a script
  // without "active" counts as active.
  if (kind == "automation")
    return json{{"name", member_or_null(d, "name")},
                {"description", text_member(d, "description").value_or("")},
                {"enabled", flag_or(d, "enabled", false)},
                {"trigger", member_or_null(d, "trigger")},
                {"actions", local_actions(db, member_or_null(d, "actions"))},
                {"runs_count", arg_int(d, "runs_count").value_or(0)},
                {"last_run_at", member_or_null(d, "last_run_at")},
                {"created_at", text_member(d, "created_at").value_or(now_iso())},
                {"external_id", key}};
  // A run needs both its automation and its lead. Returning none here makes apply_desk_records
  // answer false, and the record waits in the cache for another pass.
  if (kind == "automation_run") {
    const json automation_key = member_or_null(d, "automation");
    if (!automation_key.is_string()) return std::nullopt;
    const std::optional<int64_t> automation = local_id_of(db, "automations", automation_key.get<std::string>());
    if (!automation) return std::nullopt;
    const std::optional<int64_t> lead = local_lead_of(db, member_or_null(d, "lead"));
    if (!lead) return std::nullopt;
    return json{{"automation_id", *automation},
                {"lead_id", *lead},
                {"status", text_member(d, "status").value_or("done")},
                {"steps", member_or_null(d, "steps")},
                {"started_at", text_member(d, "started_at").value_or(now_iso())},
                {"external_id", key}};
  }
  // Unlike a run, a campaign does not wait for what it refers to: an unknown template or creator
  // is written as null.
  if (kind == "campaign")
    return json{{"name", member_or_null(d, "name")},
                {"channel", member_or_null(d, "channel")},
                {"subject", member_or_null(d, "subject")},
                {"body", text_member(d, "body").value_or("")},
                {"template_id", opt_json(local_template_of(db, member_or_null(d, "template")))},
                {"segment", member_or_null(d, "segment")},
                {"status", text_member(d, "status").value_or("draft")},
                {"scheduled_at", member_or_null(d, "scheduled_at")},
                {"sent_at", member_or_null(d, "sent_at")},
                {"created_by", opt_json(local_user_for_ref(db, member_or_null(d, "created_by")))},
                {"created_at", text_member(d, "created_at").value_or(now_iso())},
                {"stats", member_or_null(d, "stats")},
                {"external_id", key}};
  // A call.
  const std::optional<int64_t> lead = local_lead_of(db, member_or_null(d, "lead"));
  if (!lead) return std::nullopt;
  const std::optional<int64_t> user = pulled_call_user(db, local_user_for_ref(db, member_or_null(d, "user")), id);
  if (!user) return std::nullopt;
  const json script_key = member_or_null(d, "script");
  const std::optional<int64_t> script =
      script_key.is_string() ? local_id_of(db, "scripts", script_key.get<std::string>()) : std::nullopt;
  // Set once the lead and user are known. It goes into the news of this one record, which
  // apply_cached_record merges after a successful write, so a call that fails later is not
  // announced.
  news.call_finished = true;
  // These three are checked for their form: the lists fall back to empty arrays and "ai" to null,
  // so a value of the wrong type does not reach the row.
  const json steps_done = member_or_null(d, "steps_done");
  const json transcript = member_or_null(d, "transcript");
  const json ai = member_or_null(d, "ai");
  return json{{"lead_id", *lead},
              {"user_id", *user},
              {"direction", text_member(d, "direction").value_or("out")},
              {"started_at", text_member(d, "started_at").value_or(now_iso())},
              {"ended_at", member_or_null(d, "ended_at")},
              {"duration_sec", arg_int(d, "duration_sec").value_or(0)},
              {"outcome", member_or_null(d, "outcome")},
              {"script_id", opt_json(script)},
              {"steps_done", steps_done.is_array() ? steps_done : json::array()},
              {"steps_total", arg_int(d, "steps_total").value_or(0)},
              {"notes", text_member(d, "notes").value_or("")},
              {"transcript", transcript.is_array() ? transcript : json::array()},
              {"ai", ai.is_object() ? ai : json(nullptr)},
              {"server_transcript", member_or_null(d, "transcript_text")},
              {"external_id", key}};
}

// A lead's extra details: kept as what the centre knows of the lead, and written onto it
// unless a local change of the lead still waits.
bool apply_lead_extra(Db& db, const std::string& key, const json& data, PullNews& news) {
  // False while the lead is not here, so that the extras wait in the cache until it is.
  const std::optional<int64_t> lead = local_id_of(db, "leads", key);
  if (!lead) return false;
  json snapshot = read_sync_meta(db, "leads", *lead);
  // Replaces the earlier extras as a whole; the snapshot's other members stay.
  snapshot["extra"] = data;
  upsert_sync_meta(db, "leads", *lead, snapshot);
  // Counts as applied although the lead is untouched, because the snapshot now holds the details.
  // No news is left in this case.
  if (outbox_has_row(db, "leads", *lead)) return true;
  apply_lead_extras(db, *lead, data);
  news.lead_updated = true;
  news.rescore.push_back(*lead);
  return true;
}

// The kinds with a table of their own, each written through its table's owner.
const RowStore* rows_of(const std::string& kind) {
  // A kind added here also needs its own branch in row_of, which treats whatever reaches its end
  // as a call.
  static const std::pair<const char*, const RowStore*> kinds[] = {
      {"template", &TEMPLATE_ROWS},     {"script", &SCRIPT_ROWS},
      {"automation", &AUTOMATION_ROWS}, {"automation_run", &AUTOMATION_RUN_ROWS},
      {"campaign", &CAMPAIGN_ROWS},     {"call", &CALL_ROWS},
  };
  for (const auto& [name, rows] : kinds)
    if (kind == name) return rows;
  return nullptr;
}

}  // namespace

// Builds the form apply_desk_records reads; apply_cached_record uses it to turn a cache row back
// into a record.
json desk_record_json(const std::string& kind, const std::string& key, const json& data, bool deleted) {
  return {{"kind", kind}, {"key", key}, {"data", data}, {"deleted", deleted}};
}

CentreOutcome post_desk_records(App& app, std::optional<int64_t> user, const json& records,
                                const std::optional<std::string>& key) {
  RequestOptions options;
  // Sending the same key with a repeated post lets the receiver recognise the repeat.
  options.idempotency_key = key;
  return centre_request(app, user, "POST", "/desk/records/", {}, json{{"records", records}}, options);
}

std::optional<json> read_desk_cache(Db& db, const std::string& kind, const std::string& key) {
  const std::optional<json> row =
      query_optional_row(db, "SELECT data_json, deleted FROM desk_cache WHERE kind = ?1 AND key = ?2", {kind, key});
  // A deleted record reads the same as one never received. The data_json column is read under the
  // name "data", here and in apply_cached_record.
  if (!row || json_to_int((*row)["deleted"]) == 1) return std::nullopt;
  return (*row)["data"];
}

DeskKeys cached_desk_keys(Db& db) {
  DeskKeys keys;
  for (const json& row : query_rows(db, "SELECT kind, key FROM desk_cache WHERE deleted = 0"))
    keys.emplace(text_or_empty(row, "kind"), text_or_empty(row, "key"));
  return keys;
}

bool remember_desk_key(DeskKeys& keys, const json& record) {
  // True the first time a kind and key pair is seen, false for a duplicate. This changes the set
  // in memory, not the cache table.
  return keys.emplace(text_or_empty(record, "kind"), text_or_empty(record, "key")).second;
}

// Writes the page and its mark through the same connection. Callers should keep both in one
// transaction: a mark saved without its rows would make the next pull skip them.
void store_desk_cache(Db& db, const json& records, int64_t mark) {
  if (records.is_array()) {
    for (const json& record : records) {
      const bool object = record.is_object();
      const json data = object && record.contains("data") ? record["data"] : json(nullptr);
      const bool deleted =
          object && record.contains("deleted") && record["deleted"].is_boolean() && record["deleted"].get<bool>();
      // A record without a usable seq gets 0 and so sorts first among rows of equal tries and kind
      // rank.
      const int64_t seq = object && record.contains("seq") ? as_whole(record["seq"]).value_or(0) : 0;
      // A record that arrives again starts afresh: clearing applied makes it wait once more, and
      // clearing the counters brings back one that had been set aside for its failures.
      execute_sql(
          db,
          "INSERT INTO desk_cache (kind, key, data_json, deleted, seq, "
          "applied) VALUES (?1, ?2, ?3, ?4, ?5, "
          "0) ON CONFLICT(kind, key) DO UPDATE SET data_json = "
          "excluded.data_json, deleted = "
          "excluded.deleted, seq = excluded.seq, applied = 0, tries = 0, failures = 0",
          {text_or_empty(record, "kind"), text_or_empty(record, "key"), data.dump(), int64_t{deleted ? 1 : 0}, seq});
    }
  }
  write_sync_mark(db, "records", mark);
}

// True means the record is finished, including when there was nothing to do; false means something
// it needs is not here yet. Errors are thrown, and the caller counts them apart from waiting.
bool apply_desk_records(Db& db, const json& record, PullNews& news) {
  const std::string kind = text_or_empty(record, "kind");
  const std::string key = text_or_empty(record, "key");
  const json data = record.is_object() && record.contains("data") ? record["data"] : json(nullptr);
  // Just the JSON value true marks a deletion; 1 or "true" does not.
  const bool deleted = record.is_object() && record.value("deleted", json(false)) == json(true);
  if (kind == "setting") {
    if (deleted) return true;
    apply_catalogue(db, key, data);
    news.settings_changed = true;
    return true;
  }
  if (kind == "lead_extra") return deleted || apply_lead_extra(db, key, data, news);
  const RowStore* rows = rows_of(kind);
  // An unknown kind counts as finished, so it is not tried again on each pass.
  if (!rows) return true;
  const char* table = rows->table;
  const std::optional<int64_t> id = local_id_of(db, table, key);
  // Stands before the outbox check, so a deletion from the centre removes the row even while a
  // local change of it waits. Deleting a row that is not here is finished too.
  if (deleted) {
    if (id) rows->remove(db, *id);
    return true;
  }
  // A local change still waiting goes to the centre and replaces its version there; only
  // what the centre alone knows of a call is taken.
  if (id && outbox_has_row(db, table, *id)) {
    if (kind == "call") store_call_review_fields(db, *id, data);
    return true;
  }
  const std::optional<json> row = row_of(db, kind, key, data, id, news);
  if (!row) return false;
  // For a new record `id` is empty, so the steps below must use the id that store returns.
  const int64_t written = rows->store(db, id, *row);
  if (kind == "call") {
    // Written as a full set, nulls included, unlike the merge in store_call_review_fields. The
    // transcript needs no separate step here because row_of put it into the row as
    // server_transcript.
    upsert_sync_meta(db, "calls", written,
                     {{"recording_id", member_or_null(data, "recording_id")},
                      {"transcript_text", member_or_null(data, "transcript_text")},
                      {"server_review", member_or_null(data, "server_review")}});
    if (const json review = member_or_null(data, "server_review"); review.is_object())
      apply_recording_grade(db, written, review);
  }
  return true;
}

namespace {

// Takes up one waiting record, in a savepoint of its own; false when it was not written.
bool apply_cached_record(Db& db, const json& row, PullNews& news, RowSkips* skips) {
  const std::string kind = text_or_empty(row, "kind");
  const std::string key = text_or_empty(row, "key");
  const json record = desk_record_json(kind, key, row["data"], json_to_int(row["deleted"]) == 1);
  // Collected apart from the shared news, so that a record that throws halfway leaves nothing to
  // announce.
  PullNews row_news;
  bool applied = false;
  std::string error;
  try {
    Savepoint sp(db);
    applied = apply_desk_records(db, record, row_news);
    sp.commit();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // The bookkeeping from here on runs after the savepoint has ended, so the counters do not depend
  // on whether the record's own writes were kept.
  if (applied) {
    merge_news(news, std::move(row_news));
    execute_sql(db, "UPDATE desk_cache SET applied = 1 WHERE kind = ?1 AND key = ?2", {kind, key});
    return true;
  }
  // No error means the record is merely waiting. Its tries grow but its failures do not, so
  // waiting alone never sets it aside.
  if (error.empty()) {
    execute_sql(db, "UPDATE desk_cache SET tries = tries + 1 WHERE kind = ?1 AND key = ?2", {kind, key});
    return false;
  }
  execute_sql(db, "UPDATE desk_cache SET tries = tries + 1, failures = failures + 1 WHERE kind = ?1 AND key = ?2",
              {kind, key});
  // Failures below the limit stay silent. The one that reaches it is logged, and apply_desk_cache
  // then no longer selects the row, so the message is not repeated on every pass.
  if (query_int(db, "SELECT failures FROM desk_cache WHERE kind = ?1 AND key = ?2", {kind, key}) < kDeskRecordFailures)
    return false;
  // Set aside until the centre sends a newer state of it.
  std::cerr << "[crm] pull: desk record " << kind << " " << key << ": " << error << std::endl;
  // Counts each record set aside but keeps the text of the first error.
  if (skips && skips->count++ == 0) skips->first = error;
  return false;
}

}  // namespace

void apply_desk_cache(Db& db, PullNews& news, RowSkips* skips) {
  // Sorting by tries first keeps long-waiting records from filling the 2000 places of each pass: a
  // template with 0 tries comes before a setting with 1. Among equal tries, the kinds others refer
  // to come first, and runs, campaigns and calls come last.
  const std::vector<json> rows =
      query_rows(db,
                 "SELECT kind, key, data_json, deleted FROM desk_cache WHERE applied = 0 AND failures < ?1 "
                 "ORDER BY tries, CASE kind WHEN 'setting' THEN 0 WHEN 'script' THEN 1 WHEN 'template' THEN 2 "
                 "WHEN 'automation' THEN 3 WHEN 'lead_extra' THEN 4 ELSE 5 END, seq LIMIT 2000",
                 {kDeskRecordFailures});
  for (const json& row : rows) apply_cached_record(db, row, news, skips);
}

std::optional<SyncFailure> pull_desk_records(App& app, RowSkips* skips) {
  int64_t after = 0;
  if (auto failure =
          sync_step([&] { after = with_pulling(app, [](Db& db) { return read_number_mark(db, "records"); }); }))
    return failure;
  for (int page = 0; page < kDeskPageLimit; ++page) {
    const CentreOutcome outcome =
        centre_request(app, std::nullopt, "GET", "/desk/records/", {{"after", int_text(after)}, {"page_size", "500"}});
    // Pages stored before the failure stay in the cache behind an advanced mark; their records are
    // applied by a later pass.
    if (const auto* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
    const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
    if (answer.status == 404) update_sync_status([](SyncStatus& s) { s.desk = false; });
    // Any other answer that is not a success also ends the pull without reporting a failure, and
    // before the cached records are applied.
    if (!answer.ok()) return std::nullopt;
    const json records = answer.data.is_array() ? answer.data : json::array();
    const json pagination = answer.pagination.is_object() ? answer.pagination : json::object();
    // Without a usable next_after, the mark is the highest seq on the page, in whatever order they
    // come: 12, 15, 14 gives 15. If there is no seq either, it stays at `after`.
    std::optional<int64_t> mark = as_whole(pagination.value("next_after", json(nullptr)));
    if (!mark)
      for (const json& record : records)
        if (record.is_object() && record.contains("seq"))
          if (auto seq = as_whole(record["seq"]); seq && (!mark || *seq > *mark)) mark = seq;
    const int64_t new_mark = mark.value_or(after);
    if (auto failure = sync_step([&] { with_pulling(app, [&](Db& db) { store_desk_cache(db, records, new_mark); }); }))
      return failure;
    // An empty page ends the loop even when has_more is true, since asking again might bring no
    // progress.
    if (pagination.value("has_more", json(false)) != json(true) || records.empty()) break;
    after = new_mark;
  }
  // Applying starts after the last page is stored, so a record can find what it refers to even if
  // that came on a later page.
  PullNews news;
  RowSkips own;
  RowSkips* noted = skips ? skips : &own;
  if (auto failure = sync_step([&] { with_pulling(app, [&](Db& db) { apply_desk_cache(db, news, noted); }); }))
    return failure;
  // Announced after the pulling transaction has ended, so listeners hear of changes that are
  // already written.
  if (auto failure = sync_step([&] { announce_pulled(std::move(news), app); })) return failure;
  // A caller that passed its own skips reports them itself; otherwise they are reported here.
  if (!skips) report_skips(app, own);
  return std::nullopt;
}

}  // namespace crm
