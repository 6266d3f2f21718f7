// The outbox rows the sync settles: one due row as read, what its sender reports, the classes
// of a centre answer and the write-backs that delete, retry or drop a row. Shared by the push
// and the message relay. The write-backs run on the caller's connection under its lock;
// push_locked and settle_centre_answer take the database lock themselves.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "centre/http.h"
#include "db/app.h"
#include "sync/detail/requests.h"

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

// An outbox row as the records of the desk batch keep it.
struct OutboxRowRef {
  std::string tbl;
  int64_t row_id = 0;
  std::string at;
  std::optional<int64_t> author;
};
OutboxRowRef outbox_row_ref(const OutboxRow& row);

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

}  // namespace crm
