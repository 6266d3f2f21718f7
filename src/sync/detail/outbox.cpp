/*
 * Reads queued changes into OutboxRow values and settles them by what the centre answered. An
 * answer is first put into a class; a taken one deletes the row, a refused one deletes it and
 * raises a notice, and one worth retrying leaves the row in place and reports a failure. The
 * delete after a taken answer tests the queue time, so the `at` read at the start has to travel
 * unchanged with the row.
 */
#include "sync/detail/outbox.h"

#include <algorithm>

#include "db/clock.h"
#include "db/members.h"
#include "db/records.h"
#include "db/text.h"

namespace crm {

namespace {

// A row queued again while its request was under way has another `at`, so it does not match and
// the newer change stays queued.
const char* const kDeleteSent = "DELETE FROM sync_outbox WHERE tbl = ?1 AND row_id = ?2 AND at = ?3";

}  // namespace

// A missing or wrongly typed field keeps its default instead of throwing; a blank `ext` and an
// author id of 0 or below both read as none.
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
  if (record.contains("author_id")) {
    const std::optional<int64_t> author = as_whole(record["author_id"]);
    if (author && *author > 0) row.author = author;
  }
  if (record.contains("deleted")) {
    // SQLite has no boolean type, so the flag may arrive as the integer 1 as well as true; any
    // other value means not deleted.
    const json& d = record["deleted"];
    row.deleted = (d.is_boolean() && d.get<bool>()) || (d.is_number_integer() && d.get<int64_t>() == 1);
  }
  return row;
}

OutboxRowRef outbox_row_ref(const OutboxRow& row) { return {row.tbl, row.row_id, row.at, row.author}; }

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
  // The wait doubles with each attempt: 15 s at 0 attempts, 120 s at 3, and 960 s from 6 on. The
  // lower bound keeps the shift count from being negative, which C++ leaves undefined.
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

PushOutcome settle_centre_answer(App& app, const OutboxRow& row, const std::optional<CentreAnswer>& answer,
                                 const std::string& title) {
  // This returns before any lock or write, so the row is still queued and setting its next try is
  // left to the caller.
  if (answer && answer_class(*answer) == AnswerClass::Retry) return PushOutcome::failed(centre_refusal_text(*answer));
  // A refusal also ends as Done, since the row is settled; Failed comes out of this step only when
  // the local write fails. Delete and notice share one transaction, so a refused row does not
  // vanish without its notice.
  return push_locked(app,
                     [&] {
                       if (!answer || answer->ok()) delete_sent_outbox_row(app.db, row);
                       else drop_refused_outbox_row(app.db, row, title, centre_refusal_text(*answer), std::nullopt);
                     })
      .value_or(PushOutcome::done());
}

}  // namespace crm
