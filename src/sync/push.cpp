/*
 * Drains the sync outbox towards the centre. Due rows are read under the database lock, then
 * handled one by one: each is sent, left for later, or turned into a desk record in a shared
 * batch. A row that fails on its own is rescheduled, while being offline or unauthorized ends the
 * whole drain. The batch goes last, with settings and scripts split off because they need an
 * admin's key. The helpers for reading JSON, judging answers and settling rows support these
 * steps.
 */
#include "sync/push.h"

#include <algorithm>
#include <mutex>

#include "centre/authorised.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/text.h"

namespace crm {

namespace {

// The order puts stages, sources and courses ahead of leads, and leads ahead of their tasks,
// activities and calls, even when the later kind was queued first. Within one rank the oldest `at`
// goes first. Rows beyond the 300 stay due for another drain.
const char* const kDueRows =
    "SELECT tbl, row_id, ext, deleted, at, attempts FROM sync_outbox WHERE next_try_at IS NULL OR next_try_at <= ?1 "
    "ORDER BY CASE tbl WHEN 'stages' THEN 0 WHEN 'sources' THEN 1 WHEN 'courses' THEN 2 WHEN 'settings' THEN 3 WHEN "
    "'leads' THEN 4 WHEN 'tasks' THEN 5 WHEN 'activities' THEN 6 WHEN 'calls' THEN 7 ELSE 8 END, at LIMIT 300";

// Matching on `at` protects a newer change: if the row was queued again with another `at` since it
// was read, nothing is deleted and the new change is still sent.
const char* const kDeleteSent = "DELETE FROM sync_outbox WHERE tbl = ?1 AND row_id = ?2 AND at = ?3";

bool is_desk_table(const std::string& tbl) {
  return tbl == "calls" || tbl == "templates" || tbl == "scripts" || tbl == "automations" || tbl == "automation_runs" ||
         tbl == "campaigns";
}

// An empty result from push_locked counts as done, so steps that only write locally need not build
// an outcome.
template <typename Fn>
PushOutcome locked_step(App& app, Fn&& fn) {
  return push_locked(app, std::forward<Fn>(fn)).value_or(PushOutcome::done());
}

PushOutcome push_one(App& app, const OutboxRow& row, DeskBatch& batch) {
  const std::string& tbl = row.tbl;
  if (tbl == "stages") return push_stage(app, row, batch);
  if (tbl == "sources") return push_source(app, row, batch);
  if (tbl == "courses") return locked_step(app, [&] { build_workspace_doc(app.db, "courses", row, batch); });
  if (tbl == "settings") return locked_step(app, [&] { build_workspace_doc(app.db, "workspace", row, batch); });
  if (tbl == "users") return locked_step(app, [&] { build_workspace_doc(app.db, "goals", row, batch); });
  if (tbl == "leads") return push_lead(app, row, batch);
  if (tbl == "tasks") return push_follow_up(app, row);
  if (tbl == "activities") return push_touch(app, row);
  if (is_desk_table(tbl)) return locked_step(app, [&] { push_desk_records(app.db, row, batch); });
  // Left for the message relay.
  if (tbl == "messages") return PushOutcome::done();
  // A table with no route to the centre has its row removed, as it would otherwise come due on
  // every drain.
  return locked_step(app, [&] { delete_sent_outbox_row(app.db, row); });
}

bool leadership_record(const DeskRecord& record) { return record.kind == "setting" || record.kind == "script"; }

}  // namespace

json member_or_null(const json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? json(nullptr) : *it;
}

std::string text_member_of(const json& object, const char* key) {
  const json value = member_or_null(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<int64_t> whole_member(const json& object, const char* key) {
  return as_whole(member_or_null(object, key));
}

// Members that are missing or of the wrong type leave the field at its default, or at 0 for the
// numbers, instead of throwing. A blank `ext` counts as no reference.
OutboxRow outbox_row_from(const json& record) {
  OutboxRow row;
  if (record.contains("tbl") && record["tbl"].is_string()) row.tbl = record["tbl"].get<std::string>();
  if (record.contains("at") && record["at"].is_string()) row.at = record["at"].get<std::string>();
  if (record.contains("ext") && record["ext"].is_string()) {
    const std::string ext = trim(record["ext"].get<std::string>());
    if (!ext.empty()) row.ext = ext;
  }
  if (record.contains("row_id")) row.row_id = as_whole(record["row_id"]).value_or(0);
  if (record.contains("attempts")) row.attempts = as_whole(record["attempts"]).value_or(0);
  if (record.contains("deleted")) {
    const json& d = record["deleted"];
    // Both a boolean true and the integer 1 mean deleted; anything else does not.
    row.deleted = (d.is_boolean() && d.get<bool>()) || (d.is_number_integer() && d.get<int64_t>() == 1);
  }
  return row;
}

OutboxRowRef outbox_row_ref(const OutboxRow& row) { return {row.tbl, row.row_id, row.at}; }

// Status 0, 429 and 500 upwards are worth another try. Any other answer that is not ok, such as
// 404, is final, because sending the same row again would not help.
AnswerClass answer_class(const CentreAnswer& answer) {
  if (answer.ok()) return AnswerClass::Taken;
  if (answer.status == 0 || answer.status == 429 || answer.status >= 500) return AnswerClass::Retry;
  return AnswerClass::Refused;
}

void delete_sent_outbox_row(Db& db, const OutboxRow& row) { delete_sent_outbox_row(db, outbox_row_ref(row)); }

void delete_sent_outbox_row(Db& db, const OutboxRowRef& row) {
  execute_sql(db, kDeleteSent, {row.tbl, row.row_id, row.at});
}

void schedule_outbox_retry(Db& db, const OutboxRow& row, const std::string& error) {
  // The wait doubles with each earlier attempt: 15 seconds at 0 attempts, 30 at 1, 120 at 3, and
  // 960 from 6 on. The clamp also keeps the shift within a valid range.
  const int64_t shifts = std::clamp<int64_t>(row.attempts, 0, 6);
  execute_sql(db,
              "UPDATE sync_outbox SET attempts = attempts + 1, next_try_at = ?1, last_error = ?2 WHERE tbl = ?3 AND "
              "row_id = ?4",
              {seconds_from_now(int64_t(15) << shifts), error, row.tbl, row.row_id});
}

void drop_refused_outbox_row(Db& db, const OutboxRow& row, const std::string& title, const std::string& body,
                             std::optional<int64_t> lead_id) {
  execute_sql(db, "DELETE FROM sync_outbox WHERE tbl = ?1 AND row_id = ?2", {row.tbl, row.row_id});
  emit_event(db, "sync.failed", title, body, lead_id, std::nullopt, true, json::object());
}

// Having no answer at all settles the row as sent, just like an ok answer. A retry is only
// returned as a failure here; push_outbox then does the rescheduling.
PushOutcome settle_centre_answer(App& app, const OutboxRow& row, const std::optional<CentreAnswer>& answer,
                                 const std::string& title) {
  if (answer && answer_class(*answer) == AnswerClass::Retry) return PushOutcome::failed(centre_refusal_text(*answer));
  return locked_step(app, [&] {
    if (!answer || answer->ok()) delete_sent_outbox_row(app.db, row);
    else drop_refused_outbox_row(app.db, row, title, centre_refusal_text(*answer), std::nullopt);
  });
}

std::optional<SyncFailure> push_outbox(App& app) {
  std::vector<OutboxRow> rows;
  {
    // The lock covers the reading only. It must be free again before push_one, whose steps take it
    // for themselves.
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (auto failure = sync_step([&] {
          for (const json& record : query_rows(app.db, kDueRows, {now_iso()})) rows.push_back(outbox_row_from(record));
        }))
      return failure;
  }

  DeskBatch batch;
  for (const OutboxRow& row : rows) {
    const PushOutcome outcome = push_one(app, row, batch);
    if (outcome.kind == PushOutcome::Kind::Done) continue;
    // Offline and unauthorized both return before any rescheduling, so the row keeps its attempts
    // and its due time, and the batch gathered so far is not sent.
    if (outcome.kind == PushOutcome::Kind::Offline) return SyncFailure::offline();
    if (outcome.text.rfind("unauthorized:", 0) == 0) return SyncFailure::failed(outcome.text);
    // Any other failure concerns this row alone: it gets a later time and the loop goes on with
    // the next one.
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (auto failure = sync_step([&] { schedule_outbox_retry(app.db, row, outcome.text); })) return failure;
  }

  if (batch.empty()) return std::nullopt;
  // Without the desk service the batch waits: its rows stay due for a later drain.
  if (!centre_has_desk()) return std::nullopt;

  // The person the sync acts for: the acting user of this thread, else the key holder the
  // centre client picks for work done for nobody in particular.
  const auto holder = centre_key_for_request(app, std::nullopt);
  // Without a key holder the id is 0, and `admin` stays empty unless the query below finds such a
  // user.
  const int64_t acting = holder ? holder->first : 0;
  std::optional<int64_t> admin;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (auto failure = sync_step([&] {
          // The acting user must both hold a centre key and have the admin role; either one
          // missing counts as not admin.
          const json id = query_value(app.db,
                                      "SELECT u.id FROM users u JOIN centre_keys k ON k.user_id = u.id WHERE u.id = ?1 "
                                      "AND u.role = 'admin'",
                                      {acting});
          if (id.is_number_integer()) admin = id.get<int64_t>();
          if (admin) return;
          // Settings and scripts are leadership's to change: an agent's are not sent, and
          // everyone is told so.
          in_transaction(app.db, [&] {
            for (const DeskRecord& record : batch) {
              if (!leadership_record(record)) continue;
              for (const OutboxRowRef& ref : record.rows) delete_sent_outbox_row(app.db, ref);
              emit_event(app.db, "sync.failed", desk_record_subject(record.kind) + " was not saved at the centre",
                         kLeadershipOnly, std::nullopt, std::nullopt, true, json::object());
            }
          });
        }))
      return failure;
  }

  std::vector<DeskRecord> leadership, others;
  // The records are moved out, so `batch` must not be used after this loop. Each list keeps the
  // batch's order.
  for (DeskRecord& record : batch) (leadership_record(record) ? leadership : others).push_back(std::move(record));
  // Without an admin the leadership list is skipped, its outbox rows having been deleted above. A
  // failure here returns at once, before the other records are sent.
  if (admin && !leadership.empty())
    if (auto failure = send_desk_records(app, admin, leadership)) return failure;
  if (others.empty()) return std::nullopt;
  return send_desk_records(app, std::nullopt, others);
}

}  // namespace crm
