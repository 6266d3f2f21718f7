/*
 * Takes one due message from the outbox and sends it through the centre, by the desk service for
 * SMS and e-mail or in an app thread otherwise. Both ways store the message's key before sending
 * it, so that a repeated try carries the same one. A message then ends as stored with its outcome,
 * which removes its outbox row, or stays queued for a later try. The database lock is taken in
 * short steps around each read or write and is free while a request runs. A message the centre
 * turns down is recorded as failed on the message itself and is not reported as a failure of the
 * sync.
 */
#include "sync/message_relay/message_relay.h"

#include <mutex>

#include "centre/workspace_state.h"
#include "core/lead_copy.h"
#include "db/clock.h"
#include "db/members.h"
#include "db/session.h"
#include "db/text.h"
#include "flow/messages.h"
#include "sync/detail/outbox.h"
#include "sync/detail/pulling.h"
#include "sync/message_relay/detail/relay.h"
#include "sync/sync.h"

namespace crm {

namespace {

// Messages whose lead waits to reach the centre are passed over, so that they never hold
// back other families' messages; a message waiting for its next try holds back the later
// ones of its own family only, which so arrive in order.
const char* const kDueMessage =
    "SELECT m.*, l.external_id AS lead_ext, l.student_id AS student_id, l.full_name AS lead_name, l.student_name AS "
    "learner, l.app_contact_id AS contact FROM sync_outbox o JOIN messages m ON m.id = o.row_id JOIN leads l ON l.id "
    "= m.lead_id WHERE o.tbl = 'messages' AND (o.next_try_at IS NULL OR o.next_try_at <= ?1) AND (m.send_at IS NULL "
    "OR m.send_at <= ?1) AND NOT (TRIM(COALESCE(l.external_id, '')) = '' AND EXISTS (SELECT 1 FROM sync_outbox w "
    "WHERE w.tbl = 'leads' AND w.row_id = l.id)) AND NOT EXISTS (SELECT 1 FROM sync_outbox e JOIN messages p ON p.id "
    "= e.row_id WHERE e.tbl = 'messages' AND p.lead_id = m.lead_id AND p.id <> m.id AND (COALESCE(p.send_at, '') < "
    "COALESCE(m.send_at, '') OR (COALESCE(p.send_at, '') = COALESCE(m.send_at, '') AND p.id < m.id))) ORDER BY "
    "m.send_at, m.id LIMIT 1";

// Finds the app activity through the message id in its meta. Activities the centre already knows
// are left out, and an outbox row that is already there stays as it is. It is needed because
// writes made with pulling raised are not queued.
const char* const kQueueAppActivity =
    "INSERT OR IGNORE INTO sync_outbox (tbl, row_id, ext, deleted, at, attempts) SELECT 'activities', a.id, NULL, 0, "
    "strftime('%Y-%m-%dT%H:%M:%f', 'now'), 0 FROM activities a WHERE a.kind = 'app' AND a.direction = 'out' AND "
    "a.external_id IS NULL AND json_extract(a.meta_json, '$.message_id') = ?1";

// The first four texts are stored as the error of a failed message; the last goes with a message
// that stays queued for another try.
const char* const kNotAtCentre = "This lead is not at the centre, so the message could not be sent.";
const char* const kNoDeskService = "This centre's server cannot send SMS or e-mail yet.";
const char* const kNotSignedIn = "This family has not signed in to the Orrinvale app yet.";
const char* const kMayNotWrite = "This account may not write to families in the Orrinvale app.";
const char* const kNoAnswer = "The centre did not answer.";

// A copy of the due row, so that the work between the locked steps needs no database access to
// know the message.
struct DueMessage {
  int64_t id = 0;
  int64_t lead_id = 0;
  std::optional<int64_t> user_id;
  std::optional<int64_t> student_id;
  std::optional<int64_t> contact;
  std::string lead_ext;
  std::string channel;
  std::string body;
  std::string learner;
  std::string lead_name;
  json subject;
  json external_id;
};

DueMessage due_message_from(const json& row) {
  DueMessage m;
  m.id = arg_int(row, "id").value_or(0);
  m.lead_id = arg_int(row, "lead_id").value_or(0);
  m.user_id = arg_int(row, "user_id");
  m.student_id = arg_int(row, "student_id");
  m.contact = arg_int(row, "contact");
  m.lead_ext = text_or_empty(row, "lead_ext");
  m.channel = text_or_empty(row, "channel");
  m.body = text_or_empty(row, "body");
  m.learner = text_or_empty(row, "learner");
  m.lead_name = text_or_empty(row, "lead_name");
  m.subject = member_or_null(row, "subject");
  m.external_id = member_or_null(row, "external_id");
  // Missing numbers read as 0 for the two ids and as none for the optional ones; subject and
  // external id stay JSON because either may be null.
  return m;
}

// A lead's centre id as the desk service takes it: 0 for a text that is no decimal integer.
int64_t lead_number(const std::string& external_id) { return decimal_integer(trim(external_id)).value_or(0); }

// The mutex is not recursive, so the function passed in must not itself call locked, pulled or a
// helper built on them, such as fail or retry_later.
template <typename Fn>
std::optional<SyncFailure> locked(App& app, Fn&& fn) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  return sync_step(std::forward<Fn>(fn));
}

// Under the lock with pulling raised, so that nothing written goes back to the centre.
template <typename Fn>
std::optional<SyncFailure> pulled(App& app, Fn&& fn) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  return sync_step([&] { with_pulling(app.db, fn); });
}

// Returns none once the failed state is stored, so the sync goes on; only an error in that write
// comes back. Without an external id the message keeps the one it has.
std::optional<SyncFailure> fail(App& app, int64_t message_id, const std::string& text,
                                const std::optional<std::string>& external_id = std::nullopt) {
  return pulled(app, [&] { store_sent_message(app.db, external_id, message_id, "failed", text); });
}

// The message stays queued; its next try follows the outbox's back-off.
std::optional<SyncFailure> retry_later(App& app, int64_t message_id, const std::string& error) {
  return locked(app, [&] {
    // The outbox row is read afresh, because the lock was free during the request and the row may
    // be gone; then there is nothing to schedule.
    const std::optional<json> row = query_optional_row(
        app.db, "SELECT tbl, row_id, at, attempts FROM sync_outbox WHERE tbl = 'messages' AND row_id = ?1",
        {message_id});
    if (row) schedule_outbox_retry(app.db, outbox_row_from(*row), error);
  });
}

// A request that got no answer (or a refused key): tried again later, the failure reported.
std::optional<SyncFailure> no_answer(App& app, int64_t message_id, const SyncFailure& failure) {
  const std::string error = failure.kind == SyncFailure::Kind::Offline ? kNoAnswer : failure.text;
  // An error while scheduling the retry takes the place of the centre's failure in the result.
  if (auto local = retry_later(app, message_id, error)) return local;
  return failure;
}

// The message's key, the same on every try: kept in its external_id before the first request.
std::optional<SyncFailure> client_key_of(App& app, const DueMessage& m, std::string& key) {
  // The first try makes a key and stores it; a second try after a lost answer reads it back and
  // sends it again, so the centre can recognise the repeat. Were it stored only after the request,
  // a lost answer would lead to a new key and possibly a second message to the family.
  const std::optional<std::string> kept = trimmed_text(m.external_id);
  key = kept ? *kept : new_client_key();
  return pulled(app, [&] { execute_sql(app.db, "UPDATE messages SET external_id = ?1 WHERE id = ?2", {key, m.id}); });
}

RequestOptions keyed(const std::string& client_key) {
  RequestOptions options;
  options.idempotency_key = "crm-message-" + client_key;
  return options;
}

// The answer's code for a disabled channel is tested before the status, so it wins even on a 404.
// A 409 with an unlisted code falls through to the centre's own text.
std::string channel_refusal(const CentreAnswer& answer, const std::string& channel) {
  const bool sms = channel == "sms";
  if (answer.code == "channel_disabled")
    return sms ? "SMS is not switched on for this centre yet." : "E-mail is not switched on for this centre yet.";
  if (answer.status == 404) return kNoDeskService;
  if (answer.status == 409 && answer.code == "no_address")
    return sms ? "There is no phone number for this family on the centre's records."
               : "There is no e-mail address for this family on the centre's records.";
  if (answer.status == 409 && answer.code == "lead_merged") return "This enquiry was merged into another one.";
  if (answer.status == 409 && answer.code == "do_not_contact") return "This family asked not to be contacted.";
  return centre_refusal_text(answer);
}

// The desk check comes before a key is made, so a centre without the service fails the message
// without any request. Otherwise the answer decides: success stores the state the centre names, a
// retry-class refusal keeps the message queued, and the rest fail it.
std::optional<SyncFailure> relay_by_desk(App& app, const DueMessage& m) {
  if (!centre_has_desk()) return fail(app, m.id, kNoDeskService);
  std::string key;
  if (auto failure = client_key_of(app, m, key)) return failure;
  const json body = {{"lead", lead_number(m.lead_ext)},
                     {"channel", m.channel},
                     {"subject", m.subject.is_string() ? m.subject : json(nullptr)},
                     {"body", m.body},
                     {"client_key", key}};
  CentreOutcome outcome = centre_request(app, m.user_id, "POST", "/desk/messages/", {}, body, keyed(key));
  if (const SyncFailure* failure = std::get_if<SyncFailure>(&outcome)) return no_answer(app, m.id, *failure);
  const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
  if (answer.ok()) {
    // A successful answer can still carry a bad outcome: "skipped" is stored as failed, with the
    // error text of the answer.
    const std::string state = parse_message_status(text_or_empty(answer.data, "status"));
    const std::optional<std::string> error = trimmed_text(member_or_null(answer.data, "error"));
    return pulled(app, [&] { store_sent_message(app.db, key, m.id, state, error); });
  }
  // A disabled channel is final even where its status would count as worth retrying, so the
  // message fails at once with a clear text.
  if (answer.code != "channel_disabled" && answer_class(answer) == AnswerClass::Retry)
    return retry_later(app, m.id, centre_refusal_text(answer));
  return fail(app, m.id, channel_refusal(answer, m.channel), key);
}

// The family's user id in the centre's messaging service, found by the learner's first name.
// Sets `contact` (none: the family is not there); a failure is returned as it came.
std::optional<SyncFailure> find_contact(App& app, const DueMessage& m, std::optional<int64_t>& contact) {
  // The learner's name is preferred, and the lead's own name stands in when it is blank.
  const std::string name = trim(m.learner).empty() ? m.lead_name : m.learner;
  const std::string word = first_chars(first_word(name), 60);
  // A word of fewer than two characters is not searched; the contact stays none and the caller
  // fails the message as not signed in.
  if (char_count(word) < 2) return std::nullopt;
  CentreOutcome outcome = centre_request(app, std::nullopt, "GET", "/messaging/contacts/",
                                         {{"category", "student"}, {"search", word}, {"page_size", "100"}});
  if (const SyncFailure* failure = std::get_if<SyncFailure>(&outcome)) return no_answer(app, m.id, *failure);
  const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
  // A busy centre says nothing about the family: the message waits for its next try.
  if (answer_class(answer) == AnswerClass::Retry) {
    const std::string text = centre_refusal_text(answer);
    if (auto failure = retry_later(app, m.id, text)) return failure;
    // A failure must be returned here: with none, the caller would take the empty contact for a
    // family that has not signed in and fail a message that should wait.
    return SyncFailure::failed(text);
  }
  // Any other refusal leaves the contact empty, which the caller treats as a family that is not
  // there.
  if (!answer.ok()) return std::nullopt;
  if (answer.data.is_array())
    for (const json& entry : answer.data) {
      // The name only narrows the search; the match is made on the student id, so two learners
      // called Anna are told apart. An entry without a profile id never matches, as the caller has
      // already made sure the student id is present.
      if (arg_int(entry, "profile_id") != m.student_id) continue;
      contact = arg_int(entry, "user_id");
      break;
    }
  return pulled(app, [&] { set_lead_app_contact(app.db, m.lead_id, contact); });
}

// Needs a student id, then a contact, then a thread. The contact comes from the lead or from a
// search, and a thread already stored for the lead is reused; otherwise the message itself opens
// one.
std::optional<SyncFailure> relay_in_app(App& app, const DueMessage& m) {
  if (!m.student_id) return fail(app, m.id, kNotSignedIn);
  std::optional<int64_t> contact = m.contact;
  if (!contact) {
    if (auto failure = find_contact(app, m, contact)) return failure;
    if (!contact) return fail(app, m.id, kNotSignedIn);
  }
  std::optional<int64_t> thread;
  if (auto failure = locked(app, [&] {
        const json id = query_value(app.db, "SELECT thread_id FROM lead_threads WHERE lead_id = ?1", {m.lead_id});
        if (id.is_number_integer()) thread = id.get<int64_t>();
      }))
    return failure;
  std::string key;
  if (auto failure = client_key_of(app, m, key)) return failure;

  CentreOutcome outcome;
  if (thread) {
    // A known thread takes only the body; the message's subject is used when a thread is opened.
    outcome = centre_request(app, m.user_id, "POST", "/messaging/threads/" + std::to_string(*thread) + "/messages/", {},
                             json{{"body", m.body}}, keyed(key));
  } else {
    const std::optional<std::string> own = trimmed_text(m.subject);
    // The message's own subject comes first, then the centre's name, cut to 200 characters.
    const std::string subject = first_chars(own ? *own : default_thread_subject(app), 200);
    outcome = centre_request(
        app, m.user_id, "POST", "/messaging/threads/", {},
        json{{"participant_ids", json::array({*contact})}, {"subject", subject}, {"first_body", m.body}}, keyed(key));
  }
  if (const SyncFailure* failure = std::get_if<SyncFailure>(&outcome)) return no_answer(app, m.id, *failure);
  const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
  if (answer.ok()) {
    // The two requests answer with different objects: posting returns the message, so its id is
    // the message's, while opening returns the thread, which holds the first message as its last
    // one.
    std::optional<int64_t> posted;
    if (thread) {
      posted = arg_int(answer.data, "id");
    } else {
      thread = arg_int(answer.data, "id");
      posted = arg_int(member_or_null(answer.data, "last_message"), "id");
    }
    return pulled(app, [&] {
      // An opened thread whose answer has no id can't be recorded. The message still counts as
      // sent and keeps its client key as external id, and the lead's next app message finds no
      // stored thread.
      if (!thread) {
        store_sent_message(app.db, std::nullopt, m.id, "sent", std::nullopt);
        return;
      }
      // The conflict on the lead id keeps one thread row per lead.
      execute_sql(app.db,
                  "INSERT INTO lead_threads (lead_id, thread_id, contact_user_id, last_message_id) VALUES (?1, ?2, "
                  "?3, ?4) ON CONFLICT(lead_id) DO UPDATE SET thread_id = excluded.thread_id, contact_user_id = "
                  "excluded.contact_user_id, last_message_id = MAX(last_message_id, excluded.last_message_id)",
                  {m.lead_id, *thread, *contact, posted.value_or(0)});
      // The client key gives way to the thread key, the form the reply feed looks up: message 31
      // in thread 7 becomes "thread:7:31", or "thread:7:0" if the answer gave no message id.
      store_sent_message(app.db, thread_message_key(*thread, posted), m.id, "sent", std::nullopt);
    });
  }
  if (answer_class(answer) == AnswerClass::Retry) {
    const std::string text = centre_refusal_text(answer);
    if (auto failure = retry_later(app, m.id, text)) return failure;
    return SyncFailure::failed(text);
  }
  // A 403 gets a fixed text about the account; other refusals show the centre's own. The client
  // key stays on the message.
  return fail(app, m.id, answer.status == 403 ? kMayNotWrite : centre_refusal_text(answer));
}

}  // namespace

// An empty or unfamiliar word becomes "sending", so a new word at the centre is not taken for a
// success or a failure.
std::string parse_message_status(const std::string& word) {
  if (word == "sent" || word == "delivered" || word == "failed" || word == "unknown") return word;
  if (word == "skipped") return "failed";
  return "sending";
}

std::string thread_message_key(int64_t thread_id, std::optional<int64_t> message_id) {
  return "thread:" + std::to_string(thread_id) + ":" + std::to_string(message_id.value_or(0));
}

std::string new_client_key() { return new_uuid_v4(); }

std::string default_thread_subject(App& app) {
  const std::optional<json> address = current_centre_address(app);
  if (!address) return "";
  return centre_label(CentreAddress::from_json(*address));
}

// Deleting the outbox row ends the tries, since relay_messages picks messages only through that
// table. The last statement matches activities of kind "app" only, so for SMS and e-mail it queues
// nothing.
void store_sent_message(Db& db, const std::optional<std::string>& external_id, int64_t message_id,
                        const std::string& state, const std::optional<std::string>& error) {
  if (external_id) execute_sql(db, "UPDATE messages SET external_id = ?1 WHERE id = ?2", {*external_id, message_id});
  apply_relayed_status(db, message_id, state, error);
  execute_sql(db, "DELETE FROM sync_outbox WHERE tbl = 'messages' AND row_id = ?1", {message_id});
  if (state != "failed") execute_sql(db, kQueueAppActivity, {message_id});
}

std::optional<SyncFailure> relay_messages(App& app) {
  std::optional<json> row;
  if (auto failure = locked(app, [&] {
        // Clears rows whose message is gone, no longer queued or not outgoing, before the choice
        // is made. Otherwise such a row could be picked and sent, or hold back later messages of
        // its family.
        execute_sql(app.db,
                    "DELETE FROM sync_outbox WHERE tbl = 'messages' AND row_id NOT IN (SELECT id FROM messages WHERE "
                    "status = 'queued' AND direction = 'out')");
        // One current time serves both the planned sending and the next try. Of two messages
        // planned for the same moment, the lower id goes first.
        row = query_optional_row(app.db, kDueMessage, {now_iso()});
      }))
    return failure;
  if (!row) return std::nullopt;
  const DueMessage m = due_message_from(*row);

  if (trim(m.lead_ext).empty()) {
    bool waiting = false;
    // The lock was free since the message was picked, so the lead's outbox row is checked again. A
    // lead still on its way leaves the message queued; one that is not waiting can't get a centre
    // id this way, so the message fails.
    if (auto failure = locked(app, [&] { waiting = outbox_has_row(app.db, "leads", m.lead_id); })) return failure;
    if (waiting) return std::nullopt;
    return fail(app, m.id, kNotAtCentre);
  }
  // Every channel other than these two goes through the app thread.
  if (m.channel == "sms" || m.channel == "email") return relay_by_desk(app, m);
  return relay_in_app(app, m);
}

}  // namespace crm
