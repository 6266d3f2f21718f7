// The follow-up push: a lead's local task becomes the centre's follow-up of that lead. The
// task's snapshot (what the centre last knew) decides whether to create, complete, cancel and
// create again, or send nothing. A change the centre refuses is told, never taken as done.
#include <mutex>

#include "core/tasks.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/principal.h"
#include "sync/push/detail/lead.h"
#include "sync/push/detail/senders.h"

namespace crm {

namespace {

// What phase one read under the lock.
struct FollowUpSource {
  // None when the row records a deletion or the task is gone by now; push_follow_up then cancels
  // instead of creating.
  std::optional<json> task;
  std::optional<std::string> lead_centre_id;  // none while the lead's own row waits
  std::optional<json> assignee;
  // Read for a deleted task too: its title is then the only one left to name in a notice.
  json snapshot = json::object();
};

std::string title_of(const json& task) { return text_or_empty(task, "title"); }

// The status is passed in, not worked out from the task, because it says what the centre has
// confirmed. create stores "pending" even for a task already done here, so the completion still
// counts as unsent.
json task_snapshot(const json& task, const std::string& status) {
  return {{"status", status},
          {"title", title_of(task)},
          {"due_at", member_or_null(task, "due_at")},
          {"assignee", member_or_null(task, "assignee_id")}};
}

// Compares the ids as whole numbers. Two values as_whole cannot read both give none and count as
// equal, so a task without an assignee matches a snapshot without one.
bool same_assignee(const json& a, const json& b) {
  const std::optional<int64_t> x = as_whole(a), y = as_whole(b);
  return x == y;
}

// Covers only the fields a centre follow-up is created from. Completion is left out on purpose of
// this test: push_follow_up judges it by done_at against the snapshot's status.
bool changed_since(const json& task, const json& snapshot) {
  return title_of(task) != text_or_empty(snapshot, "title") ||
         member_or_null(task, "due_at") != member_or_null(snapshot, "due_at") ||
         !same_assignee(member_or_null(task, "assignee_id"), member_or_null(snapshot, "assignee"));
}

// push_locked gives a value only when the local write fails, so an empty result means the row is
// gone and the push is done.
PushOutcome delete_row(App& app, const OutboxRow& row) {
  return push_locked(app, [&] { delete_sent_outbox_row(app.db, row); }).value_or(PushOutcome::done());
}

// Nothing here writes the task's snapshot, so the next change is still compared with what the
// centre last confirmed. lead_id is none for a deleted task, whose lead can no longer be read.
PushOutcome drop_with_notice(App& app, const OutboxRow& row, const std::string& title, const std::string& text,
                             std::optional<int64_t> lead_id) {
  return push_locked(app, [&] { drop_refused_outbox_row(app.db, row, title, text, lead_id); })
      .value_or(PushOutcome::done());
}

std::string quoted(const std::string& title) { return "\u201c" + title + "\u201d"; }

// The answer of a POST, or how the push ends without one.
struct Posted {
  // Exactly one of the two is set, so callers test `ended` first and may then dereference
  // `answer`.
  std::optional<CentreAnswer> answer;
  std::optional<PushOutcome> ended;
};

// Retry answers become a failed outcome here. An answer that does come back is therefore either
// taken or refused, and callers need only test ok().
Posted post(App& app, const std::string& path, const json& body, const RequestOptions& options = {}) {
  const CentreOutcome sent = centre_request(app, std::nullopt, "POST", path, {}, body, options);
  if (const auto* failure = std::get_if<SyncFailure>(&sent)) return {std::nullopt, PushOutcome::from(*failure)};
  const CentreAnswer& answer = std::get<CentreAnswer>(sent);
  if (answer_class(answer) == AnswerClass::Retry)
    return {std::nullopt, PushOutcome::failed(centre_refusal_text(answer))};
  return {answer, std::nullopt};
}

std::optional<int64_t> lead_of(const json& task) { return arg_int(task, "lead_id"); }

Posted cancel_follow_up(App& app, const std::string& id) {
  return post(app, "/crm/follow-ups/" + id + "/cancel/", json{{"note", "Changed in Orrinvale CRM."}});
}

// The snapshot is stored before the row is deleted. If the deletion fails, the next attempt finds
// the status "completed" and only removes the row, without completing the follow-up twice.
PushOutcome complete(App& app, const OutboxRow& row, const json& task, const std::string& id) {
  const Posted done = post(app, "/crm/follow-ups/" + id + "/complete/", json::object());
  if (done.ended) return *done.ended;
  if (!done.answer->ok())
    return drop_with_notice(app, row, "Follow-up " + quoted(title_of(task)) + " was not completed at the centre",
                            centre_refusal_text(*done.answer), lead_of(task));
  if (auto failed =
          push_locked(app, [&] { upsert_sync_meta(app.db, "tasks", row.row_id, task_snapshot(task, "completed")); }))
    return *failed;
  return delete_row(app, row);
}

PushOutcome create(App& app, const OutboxRow& row, const FollowUpSource& source) {
  const json& task = *source.task;
  const json due = member_or_null(task, "due_at");
  // A due time less than 90 seconds ahead, past or missing is replaced by two minutes from now.
  // Due in 60 seconds gives an age of -60, which is above -90, so it is replaced; due in ten
  // minutes gives -600 and is kept. The snapshot keeps the task's own due_at, so the replacement
  // never looks like a change.
  const std::string due_text =
      due.is_string() && age_in_seconds(due.get<std::string>()) <= -90 ? due.get<std::string>() : seconds_from_now(120);
  json body = {{"due_at", normalise_time_text(due_text)}, {"purpose", first_chars(title_of(task), 500)}};
  if (source.assignee) body["assignee"] = *source.assignee;

  // One key for every attempt of this creation, so that a lost answer never makes two.
  RequestOptions options;
  if (auto failed = push_locked(
          app, [&] { options.idempotency_key = creation_key(app.db, "tasks", row.row_id, "crm-follow-up-"); }))
    return *failed;
  const std::string key = *options.idempotency_key;
  const std::string path = "/crm/leads/" + *source.lead_centre_id + "/follow-ups/";
  Posted made = post(app, path, body, options);
  if (!made.ended && made.answer->status == 400 && body.contains("assignee")) {
    // The centre may not know the assignee; the follow-up then goes without one, a request
    // of its own with a key of its own.
    body.erase("assignee");
    // Built from the stored key, so each repeat of the unassigned request carries the same key as
    // well.
    options.idempotency_key = key + "-unassigned";
    made = post(app, path, body, options);
  }
  if (made.ended) return *made.ended;
  const CentreAnswer& answer = *made.answer;
  if (!answer.ok()) {
    const std::string text = answer.code == "lead_closed"
                                 ? "The lead is closed at the centre, so the follow-up stays on this device."
                                 : centre_refusal_text(answer);
    return drop_with_notice(app, row, "Follow-up " + quoted(title_of(task)) + " was not sent to the centre", text,
                            lead_of(task));
  }
  const std::optional<int64_t> id = arg_int(answer.data, "id");
  if (auto failed = push_locked(app, [&] {
        // Written while pulling, so that storing the centre's id does not queue the task for
        // another push.
        with_pulling(app.db, [&] {
          set_task_external_id(app.db, row.row_id, id ? std::optional<std::string>(int_text(*id)) : std::nullopt);
          json snapshot = task_snapshot(task, "pending");
          if (!id) snapshot["idem"] = key;  // not named yet: a later creation repeats the key
          upsert_sync_meta(app.db, "tasks", row.row_id, snapshot);
        });
      }))
    return *failed;
  // A task finished before it was ever sent is created and completed in one go. If completing has
  // to be retried, the next push finds the stored id with the status "pending" and goes straight
  // to complete, not to a second creation.
  const bool done = !member_or_null(task, "done_at").is_null();
  if (done && text_or_empty(source.snapshot, "status") != "completed" && id)
    return complete(app, row, task, int_text(*id));
  return delete_row(app, row);
}

}  // namespace

// Everything local is read in one hold of the lock, and the choice between the branches below
// rests on that reading alone. Returning done without deleting the row leaves it queued for a
// later drain.
PushOutcome push_follow_up(App& app, const OutboxRow& row) {
  FollowUpSource source;
  std::optional<PushOutcome> ended;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (auto failure = sync_step([&] {
          if (!row.deleted) source.task = query_optional_row(app.db, "SELECT * FROM tasks WHERE id = ?1", {row.row_id});
          if (!source.task) {
            source.snapshot = read_sync_meta(app.db, "tasks", row.row_id);
            return;
          }
          if (auto lead_id = lead_of(*source.task)) {
            source.lead_centre_id = external_id_of(app.db, "leads", *lead_id);
            // A lead that will never reach the centre keeps its follow-ups here.
            if (!source.lead_centre_id && !outbox_has_row(app.db, "leads", *lead_id)) {
              delete_sent_outbox_row(app.db, row);
              ended = PushOutcome::done();
              return;
            }
          }
          source.assignee = user_principal(app.db, arg_int(*source.task, "assignee_id"));
          source.snapshot = read_sync_meta(app.db, "tasks", row.row_id);
        }))
      return PushOutcome::from(*failure);
  }
  if (ended) return *ended;

  if (!source.task) {
    // The task is gone, so the centre's id comes from the outbox row. Without one there is nothing
    // to cancel and only the row is removed.
    if (row.ext) {
      const Posted cancelled = cancel_follow_up(app, *row.ext);
      if (cancelled.ended) return *cancelled.ended;
      if (!cancelled.answer->ok())
        return drop_with_notice(
            app, row,
            "Follow-up " + quoted(text_or_empty(source.snapshot, "title")) + " was not cancelled at the centre",
            centre_refusal_text(*cancelled.answer), std::nullopt);
    }
    return delete_row(app, row);
  }
  const json& task = *source.task;
  // A task without a lead has no counterpart at the centre, so its row is simply settled.
  if (!lead_of(task)) return delete_row(app, row);
  // The lead is still waiting in the outbox itself. The row is kept, and the follow-up goes out
  // once the lead has its centre id.
  if (!source.lead_centre_id) return PushOutcome::done();

  const std::optional<std::string> id = trimmed_text(member_or_null(task, "external_id"));
  const bool done = !member_or_null(task, "done_at").is_null();
  const bool changed = changed_since(task, source.snapshot);
  const std::string status = text_or_empty(source.snapshot, "status");

  if (!id) return create(app, row, source);
  // An edit is sent as cancel plus create, and only while the task is open. A task both edited and
  // finished skips this and is completed below under its old title.
  if (changed && status == "pending" && !done) {
    const Posted cancelled = cancel_follow_up(app, *id);
    if (cancelled.ended) return *cancelled.ended;
    // The old follow-up is still open at the centre: a new one would make two.
    if (!cancelled.answer->ok())
      return drop_with_notice(app, row, "Follow-up " + quoted(title_of(task)) + " was not changed at the centre",
                              centre_refusal_text(*cancelled.answer), lead_of(task));
    return create(app, row, source);
  }
  // Reopened here after the centre took it as completed: the old follow-up stays completed and a
  // new one is created.
  if (!done && status == "completed") return create(app, row, source);
  if (done && status != "completed") return complete(app, row, task, *id);
  // Nothing to send, for example an open task that is unchanged or a finished one the centre
  // already has as completed.
  return delete_row(app, row);
}

}  // namespace crm
