// The engine pass. Each phase runs in a savepoint of its own, so a phase that fails rolls
// back only its own writes and the others still run; within a phase each message and each
// job has its own savepoint too, and a job is marked done together with the work it did.
#include "flow/engine.h"

#include <iostream>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/settings.h"
#include "flow/automations.h"
#include "flow/campaigns.h"
#include "flow/flow.h"
#include "flow/jobs.h"
#include "flow/messages.h"
#include "flow/sample_activity.h"
#include "flow/timed_scan.h"

namespace crm {

void log_line(const std::string& text) { std::cerr << "[crm] " << text << std::endl; }

namespace {

// Touched only by the tick thread, under the database lock.
int64_t g_last_job_cleanup_at = 0;

// A due reply job that run_jobs sets aside for write_replies. Its row stays open until then, so a
// pass that ends early leaves it for the next one.
struct PendingReply {
  int64_t job_id;
  json payload;
};

// What the phases of one pass share. `now` is read once, so every due check and time stamp made
// with it agrees on the same instant; `replies` is filled by run_jobs and read by write_replies.
struct TickContext {
  bool linked;
  Db& db;
  std::string now;
  bool is_demo;
  std::vector<PendingReply> replies;
};

// Leaving through an exception skips the commit, and the savepoint then undoes what `fn` wrote.
// The error is logged and goes no further, so the caller can carry on with the next phase.
template <typename Fn>
bool run_phase(Db& db, Fn&& fn) {
  try {
    Savepoint sp(db);
    fn();
    sp.commit();
    return true;
  } catch (const std::exception& e) {
    log_line(std::string("tick: ") + e.what());
    return false;
  }
}

struct Flags {
  bool is_demo = false;
  bool demo_activity = false;
};

// The two settings by their keys: the pass reads nothing else of the settings.
Flags read_flags(Db& db) {
  // Only a JSON true switches a flag on; the number 1 or the text "true" leaves it off.
  return {effective_setting(db, "is_demo") == json(true), effective_setting(db, "demo_activity") == json(true)};
}

bool read_linked(Db& db) {
  try {
    // A query that throws counts as not linked, and the pass then hands over the queued messages
    // itself.
    return query_int(db, "SELECT active FROM sync_control WHERE id = 1") == 1;
  } catch (const std::exception&) {
    return false;
  }
}

// --- Phase A: queued messages leave (not linked only).

void hand_over(TickContext& t, const json& m, int64_t id) {
  Db& db = t.db;
  const int64_t lead_id = arg_int(m, "lead_id").value_or(0);
  const std::string channel = text_or_empty(m, "channel");
  const auto automation_id = arg_int(m, "automation_id");
  const auto campaign_id = arg_int(m, "campaign_id");
  // The message is sent from here on; what becomes of it is left to a message_step job.
  execute_sql(db, "UPDATE messages SET status = 'sent', sent_at = ?1 WHERE id = ?2", {t.now, id});
  if (automation_id || campaign_id) {
    log_outbound_message(db, lead_id, std::nullopt, channel, text_member(m, "subject"), text_or_empty(m, "body"), id,
                         automation_id, campaign_id);
    if (automation_id) update_run_step(db, *automation_id, lead_id, id, t.now);
  }
  const bool automatic_sms = channel == "sms" && (automation_id || campaign_id);
  // Of the automatic SMS about 3 in 100 are to fail; everything else is to be delivered. The
  // outcome is drawn now but takes effect only when the job falls due in 1 to 2 seconds.
  const std::string outcome = automatic_sms && engine_chance(0.03) ? "failed" : "delivered";
  enqueue_job(db, "message_step", engine_uniform(1, 2), {{"message_id", id}, {"status", outcome}});
  emit_message_status(db, lead_id, id, "sent", channel);
}

// Called after hand_over's writes were undone, so the row is queued again. Marking it failed keeps
// the next pass from picking it up once more.
void mark_unsendable(TickContext& t, const json& m, int64_t id) {
  Db& db = t.db;
  const char* const error = "It could not be sent.";
  execute_sql(db, "UPDATE messages SET status = 'failed', error = ?1 WHERE id = ?2", {std::string(error), id});
  const int64_t lead_id = arg_int(m, "lead_id").value_or(0);
  const std::string channel = text_or_empty(m, "channel");
  if (auto user = arg_int(m, "user_id"))
    log_failed_person_message(db, lead_id, *user, channel, id, message_status_title("failed"), error);
  if (auto automation_id = arg_int(m, "automation_id")) fail_run_step(db, *automation_id, lead_id, id, t.now);
  emit_message_status(db, lead_id, id, "failed", channel);
}

void hand_over_messages(TickContext& t) {
  if (t.linked) return;
  // An empty or null send_at means at once. Lowest ids go first, and what exceeds the limit stays
  // queued for a later pass.
  const auto rows = query_rows(t.db,
                               "SELECT id, lead_id, channel, user_id, automation_id, campaign_id, subject, body FROM "
                               "messages WHERE status = 'queued' AND direction = 'out' AND (send_at IS NULL OR send_at "
                               "= '' OR send_at <= ?1) ORDER BY id LIMIT ?2",
                               {t.now, int64_t{kMessagesPerPass}});
  for (const json& m : rows) {
    const int64_t id = id_of(m);
    try {
      Savepoint sp(t.db);
      hand_over(t, m, id);
      sp.commit();
    } catch (const std::exception& e) {
      log_line("message " + std::to_string(id) + ": " + e.what());
      mark_unsendable(t, m, id);
    }
  }
}

// --- Phase B: due jobs.

// A family's reply may follow; losing it never undoes the delivery that came before.
void offer_reply(TickContext& t, const json& message) {
  try {
    Savepoint sp(t.db);
    maybe_queue_reply(t.db, message, t.is_demo);
    sp.commit();
  } catch (const std::exception& e) {
    log_line(std::string("message_step: ") + e.what());
  }
}

// Moves a message one step: sent to delivered or failed, and delivered to read. Each step checks
// the status it starts from, so a repeated or late job, such as a read for a failed message,
// changes nothing.
void message_step(TickContext& t, const json& payload) {
  Db& db = t.db;
  const int64_t id = arg_int(payload, "message_id").value_or(0);
  const std::string want = text_or_empty(payload, "status");
  const auto m = query_optional_row(
      db, "SELECT id, lead_id, channel, user_id, automation_id, campaign_id, status FROM messages WHERE id = ?1", {id});
  if (!m) return;
  const std::string status = text_or_empty(*m, "status");
  const int64_t lead_id = arg_int(*m, "lead_id").value_or(0);
  const std::string channel = text_or_empty(*m, "channel");
  if (want == "failed" && status == "sent") {
    const std::string error = "The operator did not accept this number.";
    execute_sql(db, "UPDATE messages SET status = 'failed', error = ?1 WHERE id = ?2", {error, id});
    // A message written by a person is reported to that person by name; others only get the status
    // event.
    if (auto user = arg_int(*m, "user_id")) {
      const std::string name = query_text(db, "SELECT full_name FROM leads WHERE id = ?1", {lead_id}).value_or("");
      const std::string title = "SMS to " + name + " was not delivered";
      emit_event(db, "message.status", title, error, lead_id, user, true,
                 {{"message_id", id}, {"status", "failed"}, {"channel", channel}});
      log_failed_person_message(db, lead_id, *user, channel, id, title, error);
    } else {
      emit_message_status(db, lead_id, id, "failed", channel);
    }
    if (auto automation_id = arg_int(*m, "automation_id")) fail_run_step(db, *automation_id, lead_id, id, t.now);
  } else if (want == "delivered" && status == "sent") {
    execute_sql(db, "UPDATE messages SET status = 'delivered', delivered_at = ?1 WHERE id = ?2", {t.now, id});
    emit_message_status(db, lead_id, id, "delivered", channel);
    if (channel == "app") {
      // Three in four app messages get a read step 3 to 10 seconds later. The reply is offered
      // only once that step has run, as it is for email.
      if (engine_chance(0.75))
        enqueue_job(db, "message_step", engine_uniform(3, 10), {{"message_id", id}, {"status", "read"}});
    } else if (channel == "email") {
      if (engine_chance(0.45))
        enqueue_job(db, "message_step", engine_uniform(5, 15), {{"message_id", id}, {"status", "read"}});
    } else if (channel == "sms") {
      // SMS gets no read step, so a reply is offered on delivery.
      offer_reply(t, *m);
    }
  } else if (want == "read" && status == "delivered") {
    execute_sql(db, "UPDATE messages SET status = 'read', read_at = ?1 WHERE id = ?2", {t.now, id});
    emit_message_status(db, lead_id, id, "read", channel);
    offer_reply(t, *m);
  }
}

void mark_job_done(Db& db, int64_t id) { execute_sql(db, "UPDATE jobs SET done = 1 WHERE id = ?1", {id}); }

void run_jobs(TickContext& t) {
  // The due jobs are fetched before any of them runs, so a job enqueued by this loop waits for a
  // later pass.
  const auto rows = query_rows(t.db,
                               std::string("SELECT id, kind, payload_json FROM jobs WHERE done = 0 AND run_at <= ?1 "
                                           "AND kind IN ") +
                                   JOB_KINDS_SQL + " ORDER BY run_at, id LIMIT ?2",
                               {t.now, int64_t{kJobsPerPass}});
  for (const json& job : rows) {
    const int64_t id = id_of(job);
    const std::string kind = text_or_empty(job, "kind");
    const json payload = job.value("payload", json::object());
    // A reply is written after the commit, and its job is marked done with it.
    if (kind == "reply") {
      t.replies.push_back({id, payload});
      continue;
    }
    try {
      Savepoint sp(t.db);
      // The mark shares the savepoint with the work, so a throw undoes both. That is why the catch
      // below has to settle the job again, either as done or for another try.
      mark_job_done(t.db, id);
      if (kind == "campaign_batch") run_campaign_batch(t.db, payload, t.now);
      else message_step(t, payload);
      sp.commit();
    } catch (const std::exception& e) {
      log_line(kind + ": " + e.what());
      // A failed job is not run again, but a campaign's batch is tried a few more times.
      if (kind == "campaign_batch") campaign_batch_failed(t.db, id, payload, e.what());
      else mark_job_done(t.db, id);
    }
  }
}

// --- After the commit.

void write_replies(TickContext& t) {
  for (const PendingReply& r : t.replies) {
    try {
      Savepoint sp(t.db);
      // The condition on done claims the job: when no row changes, it was already finished and no
      // second reply is written.
      if (execute_sql(t.db, "UPDATE jobs SET done = 1 WHERE id = ?1 AND done = 0", {r.job_id}) > 0) {
        const auto message_id = r.payload.is_object() && r.payload.contains("message_id")
                                    ? as_whole(r.payload["message_id"])
                                    : std::nullopt;
        simulate_reply(t.db, arg_int(r.payload, "lead_id").value_or(0), text_or_empty(r.payload, "channel"), message_id,
                       false);
      }
      sp.commit();
    } catch (const std::exception& e) {
      log_line(std::string("reply: ") + e.what());
      // The failed savepoint took the mark with it. Setting it again drops this reply instead of
      // trying it at every pass, and run_phase keeps an error here from ending the loop.
      run_phase(t.db, [&] { mark_job_done(t.db, r.job_id); });
    }
  }
}

// Works from one stored moment, sim_next_at. Without a usable one it only plans the next; before
// that moment it does nothing.
void sample_activity_pass(Db& db, const std::string& now) {
  try {
    const auto next = get_setting(db, "sim_next_at");
    if (!next || !next->is_string()) {
      schedule_next_sample_event(db);
      return;
    }
    const std::string at = next->get<std::string>();
    if (at > now) return;
    // A moment missed by more than 300 seconds is planned anew, not made up for: 4 minutes late
    // still acts, 6 minutes late does not.
    if (at < seconds_ago(300)) {
      schedule_next_sample_event(db);
      return;
    }
    // Planned before the work, so an error below does not bring the same event back at the next
    // pass.
    schedule_next_sample_event(db);
    // Counts the families in the first open stage, the one with the lowest position. At 23 another
    // enquiry may come, at 24 none does; the reply below does not depend on this.
    const int64_t waiting =
        query_int(db,
                  "SELECT COUNT(*) FROM leads WHERE stage_id IN (SELECT id FROM stages WHERE kind "
                  "= 'open' AND position = (SELECT MIN(position) FROM stages WHERE kind = 'open'))");
    if (waiting < 24) in_transaction(db, [&] { simulate_enquiry(db); });
    if (engine_chance(0.3)) in_transaction(db, [&] { pick_reply_target(db, std::nullopt, false); });
  } catch (const std::exception& e) {
    log_line(std::string("sample activity: ") + e.what());
  }
}

}  // namespace

void schedule_next_sample_event(Db& db) { put_setting(db, "sim_next_at", seconds_from_now(engine_uniform(90, 150))); }

// With the mark at 0 the next pass does the cleanup and the timed scan without waiting out the 20
// seconds.
void reset_engine_pacing() { g_last_job_cleanup_at = 0; }

// The order matters: messages leave before jobs run, and campaigns start last, so jobs that a
// starting campaign enqueues wait for a later pass. Replies, cleanup and sample activity follow
// the commit and cannot undo the three phases.
void engine_tick(Db& db) {
  const Flags flags = read_flags(db);
  TickContext t{read_linked(db), db, now_iso(), flags.is_demo, {}};

  // One commit for the three phases; a pass inside an open transaction writes into it.
  bool began = false;
  if (!db.in_transaction()) {
    try {
      execute_sql(db, "BEGIN");
      began = true;
    } catch (const std::exception&) {
      // The phases still run, each committing by itself.
    }
  }
  run_phase(db, [&] { hand_over_messages(t); });
  run_phase(db, [&] { run_jobs(t); });
  run_phase(db, [&] { start_due_campaigns(db, t.now); });
  // Only a transaction begun here is committed here; one that was already open is left to whoever
  // opened it.
  if (began) {
    try {
      execute_sql(db, "COMMIT");
    } catch (const std::exception& e) {
      log_line(std::string("tick: ") + e.what());
      // A failed COMMIT can leave the transaction open, and the writes that follow would land in
      // it. ROLLBACK is itself an error when none is open, hence the check.
      if (db.in_transaction()) {
        try {
          execute_sql(db, "ROLLBACK");
        } catch (const std::exception&) {
          // Nothing more to undo.
        }
      }
    }
  }

  write_replies(t);

  const int64_t clock = now_seconds();
  if (clock - g_last_job_cleanup_at >= 20) {
    // Set before the work, so a cleanup or scan that fails also waits 20 seconds for its next
    // turn.
    g_last_job_cleanup_at = clock;
    run_phase(db, [&] {
      // Finished jobs are kept until an hour after they were due; open ones are never removed
      // here, however old.
      execute_sql(db, std::string("DELETE FROM jobs WHERE done = 1 AND kind IN ") + JOB_KINDS_SQL + " AND run_at < ?1",
                  {seconds_ago(3600)});
    });
    if (!t.linked) {
      try {
        scan_timed_automations(db, t.is_demo);
      } catch (const std::exception& e) {
        log_line(std::string("timed automations: ") + e.what());
      }
    }
  }

  if (flags.is_demo && flags.demo_activity) sample_activity_pass(db, t.now);
}

}  // namespace crm
