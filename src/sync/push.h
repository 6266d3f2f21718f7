// The push side of the sync: draining sync_outbox to the centre, one sender per table, with
// the write-backs every sender settles its row by. Runs on the sync thread; the database lock
// is taken for each local read or write and never held across a request to the centre.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "centre/http.h"
#include "db/app.h"
#include "sync/requests.h"

namespace crm {

// One due outbox row as the drain read it; `at` is the queue time the final delete tests.
// `author` is the person who made the change (none: made for nobody in particular); the
// drain runs the row's sender with that person as the acting user, so that a request with
// no named user goes out on the author's centre key.
struct OutboxRow {
  std::string tbl;
  std::string at;
  std::optional<std::string> ext;
  int64_t row_id = 0;
  int64_t attempts = 0;
  bool deleted = false;
  std::optional<int64_t> author;
};
OutboxRow outbox_row_from(const json& record);

// What the sender of one row reports: settled, no answer at all, or an error or refusal text.
struct PushOutcome {
  enum class Kind { Done, Offline, Failed };
  Kind kind = Kind::Done;
  std::string text;

  static PushOutcome done() { return {Kind::Done, ""}; }
  static PushOutcome offline() { return {Kind::Offline, ""}; }
  static PushOutcome failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  static PushOutcome from(const SyncFailure& failure) {
    return failure.kind == SyncFailure::Kind::Offline ? offline() : failed(failure.text);
  }
  bool is_done() const { return kind == Kind::Done; }
};

// A record for the centre's desk service, collected during one drain and sent at its end,
// with the outbox rows it settles.
struct OutboxRowRef {
  std::string tbl;
  int64_t row_id = 0;
  std::string at;
  std::optional<int64_t> author;
};
struct DeskRecord {
  std::string kind;
  std::string key;
  json data = json::object();
  bool deleted = false;
  std::vector<OutboxRowRef> rows;
};
using DeskBatch = std::vector<DeskRecord>;
OutboxRowRef outbox_row_ref(const OutboxRow& row);
// The record goes out on the key of the author of the last row it answers for.
std::optional<int64_t> desk_record_author(const DeskRecord& record);

// The three classes of a centre answer: taken (2xx), to retry (0, 429, 500 and above),
// refused (any other status).
enum class AnswerClass { Taken, Retry, Refused };
AnswerClass answer_class(const CentreAnswer& answer);

// A local step of a sender: under the database lock, in one transaction; none when it went
// through, else Failed with the error text.
template <typename Fn>
std::optional<PushOutcome> push_locked(App& app, Fn&& fn) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  if (auto failure = sync_step([&] { in_transaction(app.db, fn); })) return PushOutcome::from(*failure);
  return std::nullopt;
}

// One drain of the due rows (at most 300) whose author holds a centre key (or that have no
// author); the others wait for their author's next sign-in. None when it ended well, else
// Offline or the text that stopped it.
std::optional<SyncFailure> push_outbox(App& app);

// The write-backs; the caller holds the database lock.
// Deletes the row only when it was not queued again since the drain read it.
void delete_sent_outbox_row(Db& db, const OutboxRow& row);
void delete_sent_outbox_row(Db& db, const OutboxRowRef& row);
// Waits 15 s shifted left by the attempts read (at most 6 shifts) before the next try.
void schedule_outbox_retry(Db& db, const OutboxRow& row, const std::string& error);
// Deletes the row whatever its queue time and tells everyone by a sync.failed notice.
void drop_refused_outbox_row(Db& db, const OutboxRow& row, const std::string& title, const std::string& body,
                             std::optional<int64_t> lead_id);
// Takes the database lock and settles the row by the answer (none: there was nothing to send).
PushOutcome settle_centre_answer(App& app, const OutboxRow& row, const std::optional<CentreAnswer>& answer,
                                 const std::string& title);

// The senders the drain calls.
PushOutcome push_stage(App& app, const OutboxRow& row, DeskBatch& batch);
PushOutcome push_source(App& app, const OutboxRow& row, DeskBatch& batch);
PushOutcome push_lead(App& app, const OutboxRow& row, DeskBatch& batch);
PushOutcome push_follow_up(App& app, const OutboxRow& row);
PushOutcome push_touch(App& app, const OutboxRow& row);

// Puts one section of the workspace settings document ("stages", "sources", "courses",
// "goals", any other name: the "workspace" section) into the batch, rebuilt whole; a later
// build of the same section replaces the data and adds its row. The caller holds the lock.
void build_workspace_doc(Db& db, const std::string& section, const OutboxRow& row, DeskBatch& batch);

// The desk record of a row of the six desk tables, added to the batch under the caller's
// lock; a new row gets its key here. A call in progress, or a call or run whose lead (or
// run whose automation) the centre does not know yet, adds nothing and leaves its row.
void push_desk_records(Db& db, const OutboxRow& row, DeskBatch& batch);
// Sends batch records on the given person's key (none: the client's usual choice), 100 a
// request; a refused group is sent again one record at a time. Takes the lock to settle.
// The drain calls it once per author, with that author's records.
std::optional<SyncFailure> send_desk_records(App& app, std::optional<int64_t> user_id,
                                             const std::vector<DeskRecord>& records);
// Settles the outbox rows behind records [from, to) by one answer, in one transaction.
std::optional<SyncFailure> settle_desk_records(App& app, const std::vector<DeskRecord>& records, size_t from, size_t to,
                                               const CentreAnswer& answer);
// "A message template", "A call script", ...: what a notice about a record of the kind
// names; "A setting" for any kind it does not know.
std::string desk_record_subject(const std::string& kind);
// The centre's id of a local lead, when it has one that is a decimal integer.
std::optional<int64_t> lead_centre_number(Db& db, std::optional<int64_t> lead_id);

}  // namespace crm
