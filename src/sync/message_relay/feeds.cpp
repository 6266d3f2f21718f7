// The two feeds of relayed messages: delivery states of SMS and e-mail from the centre's
// desk service, and the families' replies in the app threads the relay opened.
#include <algorithm>
#include <mutex>

#include "core/lead_copy.h"
#include "db/clock.h"
#include "db/members.h"
#include "db/records.h"
#include "db/text.h"
#include "flow/messages.h"
#include "sync/detail/outbox.h"
#include "sync/detail/pulling.h"
#include "sync/message_relay/detail/relay.h"
#include "sync/message_relay/message_relay.h"
#include "sync/principal.h"
#include "sync/pull/pull.h"

namespace crm {

namespace {

// A missing lead or a null name gives an empty text, so the titles built from it still form.
std::string lead_name_of(Db& db, int64_t lead_id) {
  return query_text(db, "SELECT full_name FROM leads WHERE id = ?1", {lead_id}).value_or("");
}

// One desk message of the feed that this workspace relayed: its new state written once.
void apply_relayed_state(Db& db, int64_t id, const std::string& state, const std::optional<std::string>& error,
                         const std::optional<std::string>& sent_at, PullNews& news) {
  const json local = query_row(db, "SELECT status, lead_id, channel, user_id FROM messages WHERE id = ?1", {id});
  // An entry that repeats the stored state ends here, so reading it again raises no second event
  // and no second activity on the lead.
  if (text_or_empty(local, "status") == state) return;
  // The first sent time is kept, while the error is replaced each time: a message that moves from
  // failed to delivered without an error text loses the old one.
  execute_sql(db, "UPDATE messages SET status = ?1, error = ?2, sent_at = COALESCE(sent_at, ?3) WHERE id = ?4",
              {state, opt_param(error), opt_param(sent_at), id});
  // Only these two states raise an event; a change to sent or delivered updates the row and sets
  // the news flag below.
  if (state == "failed" || state == "unknown") {
    const int64_t lead_id = arg_int(local, "lead_id").value_or(0);
    const std::string name = lead_name_of(db, lead_id);
    const std::string title =
        state == "failed" ? "Message to " + name + " was not delivered" : "Message to " + name + " is not confirmed";
    emit_event(db, "message.status", title, error.value_or(""), lead_id, std::nullopt, true,
               {{"message_id", id}, {"status", state}});
    // A person's message was logged as sent when it left: its failure goes on the lead too.
    if (const auto user = arg_int(local, "user_id"); user && state == "failed")
      log_failed_person_message(db, lead_id, *user, text_or_empty(local, "channel"), id, title, error.value_or(""));
  }
  news.message_status = true;
}

// A desk message this workspace did not relay, added to its lead's history.
void add_desk_message(Db& db, const json& entry, const std::string& client_key, const std::string& state,
                      const std::optional<std::string>& error, const std::optional<std::string>& sent_at,
                      PullNews& news) {
  // Without a lead number, or with a lead that has no local row, there is no history to add to and
  // the entry is passed over.
  const std::optional<int64_t> centre_lead = arg_int(entry, "lead");
  if (!centre_lead) return;
  const std::optional<int64_t> lead = local_id_of(db, "leads", std::to_string(*centre_lead));
  if (!lead) return;
  const std::optional<int64_t> sender = local_user_for_principal(db, member_or_null(entry, "created_by"));
  // One time serves the message's creation, its planned sending and the activity, so they sort
  // together; a missing or unreadable time becomes now.
  const std::string at = text_or_now(time_text_of(member_or_null(entry, "created_at")));
  const std::string channel = text_or_empty(entry, "channel");
  const std::string body = text_or_empty(entry, "body");
  const json subject = member_or_null(entry, "subject");
  // The centre's client key becomes the external id, so a later entry with that key finds this row
  // and only updates its state. An empty key is stored as null.
  const int64_t id = insert_row(db, "messages",
                                {{"lead_id", *lead},
                                 {"user_id", sender ? json(*sender) : json(nullptr)},
                                 {"channel", channel},
                                 {"direction", "out"},
                                 {"subject", subject.is_string() ? subject : json(nullptr)},
                                 {"body", body},
                                 {"status", state},
                                 {"error", error ? json(*error) : json(nullptr)},
                                 {"created_at", at},
                                 {"send_at", at},
                                 {"sent_at", sent_at ? json(*sent_at) : json(nullptr)},
                                 {"external_id", client_key.empty() ? json(nullptr) : json(client_key)}});
  add_activity_at(db, *lead, sender, channel, std::string("out"), channel == "email" ? "E-mail sent" : "SMS sent", body,
                  {{"message_id", id}}, at);
  news.message_status = true;
}

// A row lacking any of its four numbers gives none, and the thread feed skips it.
std::optional<LeadThread> lead_thread_from(const json& row) {
  const auto lead = arg_int(row, "lead_id");
  const auto thread = arg_int(row, "thread_id");
  const auto contact = arg_int(row, "contact_user_id");
  const auto mark = arg_int(row, "last_message_id");
  if (!lead || !thread || !contact || !mark) return std::nullopt;
  return LeadThread{*lead, *thread, *contact, *mark};
}

// One family reply stored as an inbound message, with its activity (queued for the centre),
// the lead's last contact and the owner's notice.
void store_reply(Db& db, const LeadThread& thread, const json& message, const std::string& key, PullNews& news) {
  // The message, its activity and the lead's last contact all take this one time, which is now
  // when the centre's is missing or unreadable.
  const std::string at = text_or_now(time_text_of(member_or_null(message, "created_at")));
  const std::string body = text_or_empty(message, "body");
  // The key in external_id is what apply_thread_messages looks up before storing, so a reply that
  // turns up on a second page is not stored twice.
  const int64_t id = insert_row(db, "messages",
                                {{"lead_id", thread.lead_id},
                                 {"user_id", nullptr},
                                 {"channel", "app"},
                                 {"direction", "in"},
                                 {"subject", nullptr},
                                 {"body", body},
                                 {"status", "received"},
                                 {"seen", 0},
                                 {"created_at", at},
                                 {"external_id", key}});
  const std::string name = lead_name_of(db, thread.lead_id);
  const int64_t activity = add_activity_at(db, thread.lead_id, std::nullopt, "app", std::string("in"),
                                           first_word(name) + " replied", body, {{"message_id", id}}, at);
  // This runs with pulling raised, when writes are not queued for the centre, so the activity is
  // put in the outbox by hand. It starts with no attempts and no centre id.
  execute_sql(db,
              "INSERT OR REPLACE INTO sync_outbox (tbl, row_id, ext, deleted, at, attempts) VALUES ('activities', ?1, "
              "NULL, 0, strftime('%Y-%m-%dT%H:%M:%f', 'now'), 0)",
              {activity});
  set_lead_last_contact(db, thread.lead_id, at);
  // A lead without an owner reads as 0, and the event then names no person.
  const int64_t owner = query_int(db, "SELECT COALESCE(owner_id, 0) FROM leads WHERE id = ?1", {thread.lead_id});
  emit_event(db, "message.received", name + " replied", body, thread.lead_id,
             owner > 0 ? std::optional<int64_t>(owner) : std::nullopt, true, {{"message_id", id}});
  // The pair of lead and message is collected here and announced by the caller only after the page
  // is written.
  news.replied.emplace_back(thread.lead_id, id);
  news.message_status = true;
}

}  // namespace

// Each entry either updates the message that carries its client key or is added as a new one. The
// mark starts from the old value and so never moves back: from 40, entries numbered 43 and 41 and
// one without a number give 43.
void apply_desk_message_statuses(Db& db, int64_t mark, const json& entries, PullNews& news) {
  int64_t highest = mark;
  for (const json& entry : entries) {
    highest = std::max(highest, arg_int(entry, "seq").value_or(0));
    const std::string state = parse_message_status(text_or_empty(entry, "status"));
    const std::optional<std::string> error = trimmed_text(member_or_null(entry, "error"));
    const std::optional<std::string> sent_at = time_text_of(member_or_null(entry, "sent_at"));
    const std::string key = text_or_empty(entry, "client_key");
    // A blank key matches nothing: it would stand for every message without a key.
    const std::optional<int64_t> local = key.empty() ? std::nullopt : local_id_of(db, "messages", key);
    if (local) apply_relayed_state(db, *local, state, error, sent_at, news);
    else add_desk_message(db, entry, key, state, error, sent_at, news);
  }
  // Written after the last entry, so an entry that throws leaves the old mark in place and the
  // next pull asks for the same page again.
  write_sync_mark(db, "messages", highest);
}

// Works in three steps: read the mark, ask the centre without the lock, then write the page and
// its mark together. Each call fetches one page of at most 200 entries, and the next call
// continues from the stored mark.
std::optional<SyncFailure> pull_desk_messages(App& app) {
  int64_t mark = 0;
  if (auto failure =
          sync_step([&] { mark = with_pulling(app, [](Db& db) { return read_number_mark(db, "messages"); }); }))
    return failure;
  CentreOutcome outcome = centre_request(app, std::nullopt, "GET", "/desk/messages/",
                                         {{"after", std::to_string(mark)}, {"page_size", "200"}});
  if (const SyncFailure* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
  const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
  // A refusal or an empty page is no failure of the pull; the mark stays, and the next run asks
  // again from the same place.
  if (!answer.ok() || !answer.data.is_array() || answer.data.empty()) return std::nullopt;
  PullNews news;
  if (auto failure = sync_step(
          [&] { with_pulling(app, [&](Db& db) { apply_desk_message_statuses(db, mark, answer.data, news); }); }))
    return failure;
  // Announced last, when the rows it speaks of are already written.
  return sync_step([&] { announce_pulled(std::move(news), app); });
}

std::map<int64_t, int64_t> latest_thread_messages(const json& threads) {
  std::map<int64_t, int64_t> latest;
  if (!threads.is_array()) return latest;
  for (const json& thread : threads) {
    const std::optional<int64_t> id = arg_int(thread, "id");
    if (!id) continue;
    // A thread without a last message is listed with 0, which is not above a mark of 0, so
    // pull_thread_messages does not fetch it.
    latest[*id] = arg_int(member_or_null(thread, "last_message"), "id").value_or(0);
  }
  return latest;
}

// Stores only what the family's contact wrote, but counts every message with an id towards the
// mark. With the mark at 10, a page holding 11 from a colleague, 12 deleted and 13 from the family
// stores one reply and sets the mark to 13.
void apply_thread_messages(Db& db, const LeadThread& thread, const json& messages, PullNews& news) {
  int64_t highest = thread.last_message_id;
  for (const json& message : messages) {
    const std::optional<int64_t> id = arg_int(message, "id");
    if (!id) continue;
    highest = std::max(highest, *id);
    // A message without a sender compares as different from the contact and is skipped too.
    if (arg_int(message, "sender") != thread.contact_user_id) continue;
    const json deleted = member_or_null(message, "is_deleted");
    if (deleted.is_boolean() && deleted.get<bool>()) continue;
    const std::string key = thread_message_key(thread.thread_id, *id);
    // The key has the form the relay gives messages it posts in a thread, so both share one
    // lookup.
    if (local_id_of(db, "messages", key)) continue;
    store_reply(db, thread, message, key, news);
  }
  execute_sql(db, "UPDATE lead_threads SET last_message_id = ?1 WHERE lead_id = ?2", {highest, thread.lead_id});
}

// Asks for the thread list first and then fetches only threads whose last message is above the
// stored mark, so quiet threads cost no request of their own. The rows are copied under the lock,
// which is released before the first request.
std::optional<SyncFailure> pull_thread_messages(App& app) {
  std::vector<json> rows;
  if (auto failure = sync_step([&] {
        std::lock_guard<std::mutex> lock(app.db_mutex);
        rows = query_rows(app.db, "SELECT lead_id, thread_id, contact_user_id, last_message_id FROM lead_threads");
      }))
    return failure;
  // With no thread opened yet there is nothing to ask the centre.
  if (rows.empty()) return std::nullopt;
  CentreOutcome listed = centre_request(app, std::nullopt, "GET", "/messaging/threads/", {{"page_size", "100"}});
  if (const SyncFailure* failure = std::get_if<SyncFailure>(&listed)) return *failure;
  const CentreAnswer& list = std::get<CentreAnswer>(listed);
  if (!list.ok()) return std::nullopt;
  const std::map<int64_t, int64_t> latest = latest_thread_messages(list.data);

  PullNews news;
  for (const json& row : rows) {
    const std::optional<LeadThread> thread = lead_thread_from(row);
    if (!thread) continue;
    const auto newest = latest.find(thread->thread_id);
    // With a mark of 13, a last message of 13 is skipped and 15 is fetched. A thread absent from
    // the list is skipped as well.
    if (newest == latest.end() || newest->second <= thread->last_message_id) continue;
    CentreOutcome outcome = centre_request(
        app, std::nullopt, "GET", "/messaging/threads/" + std::to_string(thread->thread_id) + "/messages/",
        {{"after_id", std::to_string(thread->last_message_id)}, {"page_size", "100"}});
    if (const SyncFailure* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
    const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
    // A refusal concerns this thread alone, so the others are still read; its mark does not move
    // and it is tried on the next run.
    if (!answer.ok()) continue;
    // An answer that is not a list counts as an empty page and writes the mark back unchanged.
    const json messages = answer.data.is_array() ? answer.data : json::array();
    // Each thread is written in its own step, so a later thread's failure does not undo the marks
    // already stored.
    if (auto failure =
            sync_step([&] { with_pulling(app, [&](Db& db) { apply_thread_messages(db, *thread, messages, news); }); }))
      return failure;
  }
  return sync_step([&] { announce_pulled(std::move(news), app); });
}

}  // namespace crm
