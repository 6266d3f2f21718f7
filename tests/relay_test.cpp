// Messages to families through the stand-in centre: the relay by the desk service and by
// app threads, its refusals and retries, the delivery-state feed and the family replies.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/records.h"
#include "db/settings.h"
#include "fixture.h"
#include "flow/flow.h"
#include "linked_fixture.h"
#include "standin/standin.h"
#include "sync/detail/pulling.h"
#include "sync/message_relay/message_relay.h"
#include "sync/pull/pull.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

// One address with two uses: a POST sends an SMS or e-mail, and a GET reads the feed of delivery
// states that pull_desk_messages follows.
const char* const kDesk = "/api/v1/desk/messages/";
const char* const kContacts = "/api/v1/messaging/contacts/";
const char* const kThreads = "/api/v1/messaging/threads/";

// A linked device whose admin holds a key, the desk service on, and the lead Ali Vali that
// the centre has as 555 (student 77, owned by the admin); change tracking on.
class Relay : public LinkedCentre {
 protected:
  // The order matters: add_lead uses the ids of the admin and the stage, and tracking is switched
  // on last, so none of these rows starts out in the outbox. The admin's "staff:7" is what a desk
  // message's created_by is matched with later, and student 77 is what a contact's profile_id is
  // matched with.
  void SetUp() override {
    Workspace::SetUp();
    link_to_standin(2000ms, 4000ms);
    admin = add_keyed_admin("Malika Karimova", "staff:7", "k-malika");
    stage = insert_row(db(), "stages",
                       {{"key", "new"}, {"name", "New"}, {"position", 1}, {"kind", "open"}, {"external_id", "101"}});
    lead = add_lead({{"external_id", "555"}, {"student_id", 77}});
    track_changes();
  }

  // A lead as the pull leaves it: no outbox row.
  int64_t add_lead(json fields) {
    json row = {{"full_name", "Ali Vali"}, {"phone", "+998901234567"},      {"owner_id", admin},
                {"stage_id", stage},       {"stage_changed_at", now_iso()}, {"created_at", now_iso()},
                {"updated_at", now_iso()}};
    // The caller's fields replace the defaults or add to them. A lead made with just a name still
    // has a phone, an owner and a stage, but no external_id, so to the relay it is not at the
    // centre.
    row.update(fields);
    return with_pulling(db(), [&] { return insert_row(db(), "leads", row); });
  }
  // A queued outbound message of the admin's, queued for the relay by the outbox trigger.
  int64_t add_message(const std::string& channel, json fields = json::object()) {
    json row = {{"lead_id", lead},      {"user_id", admin},   {"channel", channel},
                {"body", "Trial at 5"}, {"status", "queued"}, {"created_at", now_iso()}};
    row.update(fields);
    // This insert is deliberately outside with_pulling: the trigger has to see it, because the
    // relay finds its work through the outbox row.
    return insert_row(db(), "messages", row);
  }
  json message(int64_t id) { return query_row(db(), "SELECT * FROM messages WHERE id = ?1", {id}); }
  std::vector<json> outbox(const std::string& tbl) {
    return query_rows(db(), "SELECT * FROM sync_outbox WHERE tbl = ?1 ORDER BY row_id", {tbl});
  }
  // Events come back in the order they were emitted, so back() is the latest one even when earlier
  // cases of a test have left theirs.
  std::vector<json> events(const std::string& kind) {
    return query_rows(db(),
                      "SELECT title, body, lead_id, user_id, notify, data_json FROM events WHERE kind = ?1 ORDER "
                      "BY seq",
                      {kind});
  }
  // Moves the fixture's own time and the test clock together. A test that calls set_test_clock
  // directly shifts just the test clock and leaves this base where it was.
  void move_clock(int64_t seconds) {
    clock += seconds;
    set_test_clock(clock);
  }

  int64_t stage = 0, lead = 0;
  int64_t clock = kFixedNow;
};

// How the centre's answer becomes the local status: "delivered" is kept, "queued" or no status at
// all becomes "sending", and "skipped" becomes "failed" with the error text trimmed, " Number
// blocked " to "Number blocked".
TEST_F(Relay, AnSmsGoesOutWithItsKeyAndBodyAndStoresTheCentresState) {
  struct Case {
    json answer;
    std::string status;
    json error;
  };
  const std::vector<Case> cases = {
      {{{"status", "delivered"}}, "delivered", nullptr},
      {{{"status", "queued"}}, "sending", nullptr},
      {json::object(), "sending", nullptr},
      {{{"status", "skipped"}, {"error", " Number blocked "}}, "failed", "Number blocked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    // The journal gathers requests over the whole test, so it is emptied for each case to let the
    // count of one below hold.
    centre->clear_journal();
    centre->on("POST", kDesk, Reply::data(c.answer, 201));
    const int64_t id = add_message("sms");
    EXPECT_FALSE(relay_messages(*app));

    const auto sent = centre->requests("POST", kDesk);
    ASSERT_EQ(sent.size(), 1u);
    const json body = sent[0].json_body();
    // The relay makes this key itself. The same value has to appear in the body, in the
    // Idempotency-Key behind its prefix and in the message's external_id, where the delivery feed
    // later looks for it.
    const std::string key = body.value("client_key", "");
    EXPECT_EQ(key.size(), 36u);
    EXPECT_EQ(sent[0].header("Idempotency-Key"), "crm-message-" + key);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer k-malika");
    // The lead goes out as the centre's number 555, although the row holds it as text, and a
    // message without a subject sends an explicit null.
    EXPECT_EQ(
        body,
        json({{"lead", 555}, {"channel", "sms"}, {"subject", nullptr}, {"body", "Trial at 5"}, {"client_key", key}}));
    const json stored = message(id);
    EXPECT_EQ(stored["external_id"], key);
    EXPECT_EQ(stored["status"], c.status);
    EXPECT_EQ(stored["error"], c.error);
    EXPECT_TRUE(outbox("messages").empty());
  }
}

// A refusal is final: the message fails and leaves the outbox. The code counts for more than the
// status, since a 503 with "channel_disabled" ends here while a 503 with "unavailable" is retried
// in a later test. A code without a wording of its own, such as "invalid", passes on the centre's
// text.
TEST_F(Relay, ARefusalFailsTheMessageWithItsText) {
  struct Case {
    std::string channel;
    int status;
    std::string code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"sms", 422, "channel_disabled", "SMS is not switched on for this centre yet."},
      {"email", 503, "channel_disabled", "E-mail is not switched on for this centre yet."},
      {"sms", 409, "no_address", "There is no phone number for this family on the centre's records."},
      {"email", 409, "no_address", "There is no e-mail address for this family on the centre's records."},
      {"sms", 409, "lead_merged", "This enquiry was merged into another one."},
      {"sms", 409, "do_not_contact", "This family asked not to be contacted."},
      {"sms", 404, "not_found", "This centre's server cannot send SMS or e-mail yet."},
      {"sms", 400, "invalid", "Body too long."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code + " " + c.channel);
    centre->on("POST", kDesk, Reply::refusal(c.status, c.code, "Body too long."));
    const int64_t id = add_message(c.channel, {{"subject", "Trial"}});
    EXPECT_FALSE(relay_messages(*app));
    const json stored = message(id);
    EXPECT_EQ(stored["status"], "failed");
    EXPECT_EQ(stored["error"], c.text);
    // The key is stored even when the centre refuses, so the failed message can still be told
    // apart by it.
    EXPECT_EQ(stored["external_id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(outbox("messages").empty());
    // The sender is told, and the lead's timeline says so beside the first entry.
    const auto told = events("message.status");
    ASSERT_FALSE(told.empty());
    // Events pile up over the cases, so the last one is this message's.
    EXPECT_EQ(told.back()["title"], "Message to Ali Vali was not sent");
    EXPECT_EQ(told.back()["user_id"], admin);
    // The message_id in the meta ties the timeline entry to this very message; exactly one entry
    // may carry the refusal's text for it.
    EXPECT_EQ(query_int(db(),
                        "SELECT COUNT(*) FROM activities WHERE lead_id = ?1 AND body = ?2 AND "
                        "json_extract(meta_json, '$.message_id') = ?3",
                        {lead, c.text, id}),
              1);
  }
}

TEST_F(Relay, AMessageThatCannotBeRoutedFailsWithoutARequest) {
  // add_lead leaves no outbox row, so this lead has no centre id and is not on its way to getting
  // one. That is why its message fails at once, while the message of a lead still waiting to be
  // pushed is held.
  const int64_t far = add_lead({{"full_name", "Olim Vali"}});
  const int64_t no_lead = add_message("sms", {{"lead_id", far}});
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(message(no_lead)["error"], "This lead is not at the centre, so the message could not be sent.");

  // The relay looks at this flag before it sends. The next message belongs to the lead with id
  // 555, so the missing desk service is the one thing in its way, and the text is the same as for
  // a 404.
  update_sync_status([](SyncStatus& s) { s.desk = false; });
  const int64_t no_desk = add_message("email");
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(message(no_desk)["error"], "This centre's server cannot send SMS or e-mail yet.");
  EXPECT_TRUE(centre->journal().empty());
}

TEST_F(Relay, AMessageOfAWaitingLeadHoldsBackNoOtherFamily) {
  // A lead made here, still waiting to be pushed, with the oldest message.
  const int64_t waiting = insert_row(db(), "leads",
                                     {{"full_name", "Olim Vali"},
                                      {"stage_id", stage},
                                      {"stage_changed_at", now_iso()},
                                      {"created_at", now_iso()},
                                      {"updated_at", now_iso()}});
  // Being the oldest, this message comes first in the outbox; a relay that stopped at the first
  // one it cannot send would never reach the other family.
  const int64_t held = add_message("sms", {{"lead_id", waiting}});
  const int64_t other = add_message("sms");
  centre->on("POST", kDesk, Reply::data({{"status", "sent"}}, 201));
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(message(other)["status"], "sent");
  // A second pass must neither fail the held message nor send it: it stays queued with its outbox
  // row until its lead has an id at the centre, and the request count stays at one.
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(message(held)["status"], "queued");
  EXPECT_EQ(outbox("messages").size(), 1u);
  EXPECT_EQ(centre->requests("POST", kDesk).size(), 1u);
}

TEST_F(Relay, AMessageWaitingForItsRetryHoldsBackOnlyItsOwnFamily) {
  const int64_t olim = add_lead({{"full_name", "Olim Vali"}, {"external_id", "556"}});
  // The 503 serves one request and is then used up; every later POST gets "sent". The first
  // message therefore fails its try and all others would succeed if they were sent.
  centre->once("POST", kDesk, Reply::refusal(503, "unavailable", "Busy."));
  centre->on("POST", kDesk, Reply::data({{"status", "sent"}}, 201));
  const int64_t first = add_message("sms");
  const int64_t second = add_message("sms", {{"body", "Second"}});
  const int64_t other = add_message("sms", {{"lead_id", olim}});
  // Three passes give each message a chance to go. Two requests come of them, the refused first
  // message and the other family's. The second message waits although nothing is wrong with it, as
  // otherwise the family would read the two in the wrong order.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(message(other)["status"], "sent");
  EXPECT_EQ(message(first)["status"], "queued");
  EXPECT_EQ(message(second)["status"], "queued");
  ASSERT_EQ(centre->requests("POST", kDesk).size(), 2u);

  // 15 seconds is the first wait of the outbox, so the first message is now due, and the second
  // can follow once it has gone.
  move_clock(15);
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(relay_messages(*app));
  const auto sent = centre->requests("POST", kDesk);
  ASSERT_EQ(sent.size(), 4u);
  // The requests at 0 and 1 were the refused try and the other family's message; from 2 on the
  // held pair goes out in its original order.
  EXPECT_EQ(sent[2].json_body()["body"], "Trial at 5");
  EXPECT_EQ(sent[3].json_body()["body"], "Second");
  EXPECT_TRUE(outbox("messages").empty());
}

TEST_F(Relay, AMessageNoLongerQueuedLosesItsOutboxRowWithoutARequest) {
  const int64_t id = add_message("sms");
  // Under with_pulling the change of status leaves the outbox as it is, so the row from the insert
  // is still there. The relay has to read the message's present status and drop the row, or a
  // cancelled message would reach the family.
  with_pulling(db(), [&] { execute_sql(db(), "UPDATE messages SET status = 'cancelled' WHERE id = ?1", {id}); });
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_TRUE(outbox("messages").empty());
  EXPECT_TRUE(centre->journal().empty());
}

TEST_F(Relay, ALostAnswerIsSentAgainUnderTheSameKeyAndTheFamilyGetsItOnce) {
  centre->replay_idempotent(true);
  std::atomic<int> delivered{0};
  centre->on("POST", kDesk, [&](const Request&) {
    Reply r = Reply::data({{"status", "sent"}}, 201);
    // Just the first answer is lost: the centre has taken the message, but the device cannot know
    // that.
    r.drop = ++delivered == 1;
    return r;
  });
  const int64_t id = add_message("sms");
  // A lost answer is reported to the caller as Offline, unlike a refusal, and the message stays
  // queued because its fate is unknown.
  const auto first = relay_messages(*app);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, SyncFailure::Kind::Offline);
  EXPECT_EQ(message(id)["status"], "queued");

  // Not again at the next second, but after the outbox's first wait.
  move_clock(1);
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(centre->requests("POST", kDesk).size(), 1u);
  // Together with the second above, 16 seconds have passed since the failed try, which is beyond
  // the first wait of 15.
  move_clock(15);
  EXPECT_FALSE(relay_messages(*app));

  const auto sent = centre->requests("POST", kDesk);
  ASSERT_EQ(sent.size(), 2u);
  // The key has to be stored before the first answer arrives. A new key on the second try would
  // look like a new message to the centre, and the family would get it twice.
  EXPECT_EQ(sent[0].header("Idempotency-Key"), sent[1].header("Idempotency-Key"));
  EXPECT_EQ(sent[0].json_body(), sent[1].json_body());
  EXPECT_FALSE(sent[0].replayed);
  EXPECT_TRUE(sent[1].replayed);
  // Two requests but one run of the handler: the second was answered by replay, and that answer is
  // what turns the message to "sent".
  EXPECT_EQ(delivered.load(), 1);
  EXPECT_EQ(message(id)["status"], "sent");
  EXPECT_TRUE(outbox("messages").empty());
}

TEST_F(Relay, A503IsRetriedOnTheBackOffScheduleNotEverySecond) {
  centre->on("POST", kDesk, Reply::refusal(503, "unavailable", "Busy."));
  const int64_t id = add_message("sms");
  // The waits grow: 15 s, then 30 s, then 60 s.
  for (int64_t wait : {15, 30, 60}) {
    SCOPED_TRACE(wait);
    // The count is taken afresh in each round, so the checks below ask for exactly one new request
    // per wait.
    const size_t before = centre->requests("POST", kDesk).size();
    EXPECT_FALSE(relay_messages(*app));
    EXPECT_EQ(centre->requests("POST", kDesk).size(), before + 1);
    const json row = outbox("messages").at(0);
    // The wait counts from the failed try, not from the first one: tries at 0, 15 and 45 seconds
    // set the next ones to 15, 45 and 105.
    EXPECT_EQ(row["next_try_at"], iso_from_epoch(clock + wait));
    EXPECT_EQ(row["last_error"], "Busy.");
    // Probes inside the wait, in steps of 7 seconds: at 1 and 8 for the wait of 15, and up to 57
    // for the wait of 60. None of these passes may send anything or report a failure.
    for (int64_t s = 1; s < wait; s += 7) {
      set_test_clock(clock + s);
      EXPECT_FALSE(relay_messages(*app));
    }
    EXPECT_EQ(centre->requests("POST", kDesk).size(), before + 1);
    // The probes left the fixture's clock at the time of the try, so this lands exactly on
    // next_try_at, where the row is due again.
    move_clock(wait);
  }
  EXPECT_EQ(message(id)["status"], "queued");
  const auto sent = centre->requests("POST", kDesk);
  // Every retry carries the key of the first try, so a centre that did take one of them can
  // recognise the rest.
  EXPECT_EQ(sent.front().header("Idempotency-Key"), sent.back().header("Idempotency-Key"));
}

TEST_F(Relay, AnAppMessageOpensAThreadOnceAndPostsLaterOnesIntoIt) {
  with_pulling(db(), [&] { execute_sql(db(), "UPDATE leads SET student_name = '  ' WHERE id = ?1", {lead}); });
  // The search by name can bring other people. The contact is chosen by profile_id, which must
  // equal the lead's student_id: 77 matches and gives user 4401, while 76 is passed over.
  centre->on("GET", kContacts,
             Reply::data(json::array({{{"profile_id", 76}, {"user_id", 1}}, {{"profile_id", 77}, {"user_id", 4401}}})));
  // The answer names both the thread and the message that opened it; the relay builds the
  // external_id "thread:900:31" from the two.
  centre->on("POST", kThreads, Reply::data({{"id", 900}, {"last_message", {{"id", 31}}}}, 201));
  centre->on("POST", "/api/v1/messaging/threads/900/messages/", Reply::data({{"id", 35}}, 201));
  const int64_t first = add_message("app");
  // Written under with_pulling, the activity is not queued for the centre yet. The relay queues it
  // once the message has gone out.
  const int64_t activity = with_pulling(db(), [&] {
    return add_activity(db(), lead, admin, "app", std::string("out"), "App message", "Trial at 5",
                        {{"message_id", first}});
  });
  EXPECT_FALSE(relay_messages(*app));

  const auto searched = centre->requests("GET", kContacts);
  ASSERT_EQ(searched.size(), 1u);
  // The blank student name counts as missing, so the search takes the first word of the full name,
  // "Ali" from "Ali Vali".
  EXPECT_EQ(searched[0].query, "category=student&search=Ali&page_size=100");
  const auto opened = centre->requests("POST", kThreads);
  ASSERT_EQ(opened.size(), 1u);
  // The message travels as first_body in the request that opens the thread, so no separate post
  // follows. As it has no subject, the relay supplies one for the thread.
  EXPECT_EQ(opened[0].json_body(),
            json({{"participant_ids", {4401}}, {"subject", "127.0.0.1"}, {"first_body", "Trial at 5"}}));
  EXPECT_EQ(message(first)["external_id"], "thread:900:31");
  EXPECT_EQ(message(first)["status"], "sent");
  // The contact found is kept on the lead, which spares later messages the search.
  const json l = query_row(db(), "SELECT app_contact_id, app_installed FROM leads WHERE id = ?1", {lead});
  EXPECT_EQ(l["app_contact_id"], 4401);
  EXPECT_EQ(l["app_installed"], true);
  // The mark starts at the message just sent, so the pull of replies asks for what comes after 31.
  EXPECT_EQ(query_row(db(), "SELECT thread_id, contact_user_id, last_message_id FROM lead_threads"),
            json({{"thread_id", 900}, {"contact_user_id", 4401}, {"last_message_id", 31}}));
  // The message's app activity now goes to the centre.
  ASSERT_EQ(outbox("activities").size(), 1u);
  EXPECT_EQ(outbox("activities")[0]["row_id"], activity);

  // The next message goes into the same thread, without a search; the mark never goes down.
  with_pulling(db(), [&] { execute_sql(db(), "UPDATE lead_threads SET last_message_id = 40"); });
  // The mark was raised to 40 above, while the centre will number this message 35. Taking 35 as
  // the mark would make the next pull read messages again that were already seen.
  const int64_t second = add_message("app", {{"subject", "Trial"}});
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(centre->requests("GET", kContacts).size(), 1u);
  EXPECT_EQ(centre->requests("POST", kThreads).size(), 1u);
  const auto posted = centre->requests("POST", "/api/v1/messaging/threads/900/messages/");
  ASSERT_EQ(posted.size(), 1u);
  // Only the body is posted into an open thread; the message's subject, "Trial", is left out.
  EXPECT_EQ(posted[0].json_body(), json({{"body", "Trial at 5"}}));
  EXPECT_EQ(message(second)["external_id"], "thread:900:35");
  EXPECT_EQ(query_int(db(), "SELECT last_message_id FROM lead_threads"), 40);
}

TEST_F(Relay, AnAppMessageTheFamilyCannotGetFails) {
  const char* const not_signed_in = "This family has not signed in to the Orrinvale app yet.";
  // No student record: no request at all.
  const int64_t nobody = add_lead({{"full_name", "Olim Vali"}, {"external_id", "556"}});
  // Without a student_id no contact could be matched, so the relay fails the message before it
  // searches.
  const int64_t a = add_message("app", {{"lead_id", nobody}});
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(message(a)["error"], not_signed_in);
  // A one-letter first name is too short to search by.
  const int64_t short_name = add_lead({{"full_name", "A Vali"}, {"external_id", "557"}, {"student_id", 78}});
  const int64_t b = add_message("app", {{"lead_id", short_name}});
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(message(b)["error"], not_signed_in);
  EXPECT_TRUE(centre->journal().empty());

  // The matching contact has no user id: the lead is marked as without the app.
  centre->on("GET", kContacts, Reply::data(json::array({{{"profile_id", 77}}, {{"profile_id", 77}, {"user_id", 9}}})));
  // The first contact with profile 77 decides, even without a user id; the second one, with user
  // 9, is not tried. The lead then keeps no contact and has app_installed set to false.
  const int64_t c = add_message("app");
  EXPECT_FALSE(relay_messages(*app));
  EXPECT_EQ(message(c)["error"], not_signed_in);
  EXPECT_EQ(query_row(db(), "SELECT app_contact_id, app_installed FROM leads WHERE id = ?1", {lead}),
            json({{"app_contact_id", nullptr}, {"app_installed", false}}));

  // A known contact whose thread the centre does not let this account write to.
  with_pulling(db(), [&] { execute_sql(db(), "UPDATE leads SET app_contact_id = 4401 WHERE id = ?1", {lead}); });
  centre->on("POST", kThreads, Reply::refusal(403, "forbidden", "No."));
  // The lead now has a contact but no thread, so the relay goes on to open one. A new search would
  // have ended in the text about not having signed in, so the different error below shows that the
  // stored contact was used.
  const int64_t d = add_message("app");
  EXPECT_FALSE(relay_messages(*app));
  // The 403 gets a wording of its own in place of the centre's "No.".
  EXPECT_EQ(message(d)["error"], "This account may not write to families in the Orrinvale app.");
  EXPECT_TRUE(outbox("messages").empty());
}

TEST_F(Relay, OnlyAnUnlinkedWorkspaceSimulatesDelivery) {
  for (bool linked : {true, false}) {
    SCOPED_TRACE(linked);
    // The active flag is what tells the engine that the workspace is linked. With it off, nothing
    // would carry messages to a centre, and the engine plays out the delivery itself.
    execute_sql(db(), "UPDATE sync_control SET active = ?1 WHERE id = 1", {int64_t{linked}});
    const int64_t id = add_message("sms");
    engine_tick(db());
    // One check for both directions: linked, the message must still be queued after the tick;
    // unlinked, it must have moved on.
    EXPECT_EQ(message(id)["status"] == "queued", linked);
  }
}

// --- The delivery-state feed.

TEST_F(Relay, DeliveryStatesLandOnTheRelayedMessageOnceAndMoveTheMark) {
  // A message as it stands after the relay: its external_id is the client_key the centre repeats
  // in the feed, and with_pulling keeps it out of the outbox.
  const int64_t id = with_pulling(db(), [&] {
    return insert_row(db(), "messages",
                      {{"lead_id", lead},
                       {"user_id", admin},
                       {"channel", "sms"},
                       {"body", "Trial at 5"},
                       {"status", "sent"},
                       {"error", "old"},
                       {"sent_at", "2026-12-08T11:00:00Z"},
                       {"external_id", "key-1"},
                       {"created_at", now_iso()}});
  });
  const int64_t other = with_pulling(db(), [&] {
    return insert_row(db(), "messages",
                      {{"lead_id", lead},
                       {"channel", "sms"},
                       {"body", "x"},
                       {"status", "sent"},
                       {"external_id", "key-2"},
                       {"created_at", now_iso()}});
  });
  with_pulling(db(), [&] { write_sync_mark(db(), "messages", 10); });
  // The page mixes a repeated state for key-1, an item without a seq for key-2, and an item whose
  // key and lead are both unknown here.
  centre->on("GET", kDesk,
             Reply::data(json::array({
                 {{"seq", 11}, {"client_key", "key-1"}, {"status", "skipped"}, {"sent_at", "2026-12-08T11:30:00Z"}},
                 {{"seq", 12}, {"client_key", "key-1"}, {"status", "skipped"}},
                 {{"client_key", "key-2"}, {"status", "queued"}},
                 {{"seq", 4}, {"client_key", "gone"}, {"lead", 999}, {"status", "sent"}},
             })));
  EXPECT_FALSE(pull_desk_messages(*app));

  EXPECT_EQ(centre->requests("GET", kDesk).at(0).query, "after=10&page_size=200");
  const json stored = message(id);
  EXPECT_EQ(stored["status"], "failed");
  // The feed's item carries no error, so the old text is cleared rather than left beside the new
  // status.
  EXPECT_EQ(stored["error"], nullptr);
  // A sent_at that is already set stays: 11:00 is kept although the item says 11:30.
  EXPECT_EQ(stored["sent_at"], "2026-12-08T11:00:00Z");
  // An item without a seq is still applied; it just cannot move the mark.
  EXPECT_EQ(message(other)["status"], "sending");
  const auto told = events("message.status");
  ASSERT_EQ(told.size(), 2u);  // the failure's notice, then the feed's plain status event
  EXPECT_EQ(told[0]["title"], "Message to Ali Vali was not delivered");
  // The second "skipped" for key-1 changes nothing, so the sender is notified once, and the
  // timeline below has one entry too.
  EXPECT_EQ(told[0]["notify"], true);
  EXPECT_EQ(told[0]["data"], json({{"message_id", id}, {"status", "failed"}}));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM activities WHERE title = 'Message to Ali Vali was not delivered'"),
            1);
  // The highest of the old mark 10 and the seqs 11, 12 and 4. The late, lower 4 does not pull it
  // back.
  EXPECT_EQ(read_number_mark(db(), "messages"), 12);
  // The item for lead 999 adds no row, because there is no lead here to attach it to.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM messages"), 2);
  EXPECT_TRUE(query_rows(db(), "SELECT * FROM sync_outbox").empty());

  // An empty page writes nothing, not even the mark.
  with_pulling(db(), [&] { write_sync_mark(db(), "messages", 3); });
  centre->on("GET", kDesk, Reply::data(json::array()));
  EXPECT_FALSE(pull_desk_messages(*app));
  // The mark was set down to 3 by hand, so a pull that wrote one from an empty page would show
  // here.
  EXPECT_EQ(read_number_mark(db(), "messages"), 3);
}

TEST_F(Relay, ADeskMessageSentElsewhereJoinsTheLeadsHistory) {
  // The client_key is unknown here but lead 555 is known, so the item is stored as a new message
  // instead of being passed over.
  centre->on("GET", kDesk,
             Reply::data(json::array({{{"seq", 5},
                                       {"client_key", "elsewhere"},
                                       {"lead", 555},
                                       {"channel", "email"},
                                       {"subject", "Fees"},
                                       {"body", "See attached"},
                                       {"status", "delivered"},
                                       {"created_by", {{"kind", "staff"}, {"id", 7}}},
                                       {"created_at", "2026-12-08T15:00:00+05:00"}}})));
  EXPECT_FALSE(pull_desk_messages(*app));
  const json m = query_row(db(), "SELECT * FROM messages WHERE external_id = 'elsewhere'");
  EXPECT_EQ(m["lead_id"], lead);
  // The author staff 7 is found again as the local admin through the "staff:7" given in SetUp.
  EXPECT_EQ(m["user_id"], admin);
  EXPECT_EQ(m["status"], "delivered");
  // The offset is taken off before storing: 15:00 at +05:00 is 10:00 UTC.
  EXPECT_EQ(m["created_at"], "2026-12-08T10:00:00Z");
  EXPECT_EQ(m["subject"], "Fees");
  // The timeline entry takes the time of the message, not of the pull, so it sorts into the
  // history where it belongs.
  const json a = query_row(db(), "SELECT kind, direction, title, user_id, created_at FROM activities");
  EXPECT_EQ(a, json({{"kind", "email"},
                     {"direction", "out"},
                     {"title", "E-mail sent"},
                     {"user_id", admin},
                     {"created_at", "2026-12-08T10:00:00Z"}}));
  // The centre already has this message, so neither it nor its timeline entry may be queued to go
  // back.
  EXPECT_TRUE(query_rows(db(), "SELECT * FROM sync_outbox").empty());
}

// --- The family replies.

TEST_F(Relay, AReplyIsStoredOnceInUtcWithItsNotice) {
  EXPECT_FALSE(pull_thread_messages(*app));
  EXPECT_TRUE(centre->journal().empty());  // no thread, no request

  with_pulling(db(), [&] {
    // The values are the lead, the thread, the family's user id and the id of the last message
    // seen. The second thread, 901, starts at mark 5.
    execute_sql(db(), "INSERT INTO lead_threads VALUES (?1, 900, 4401, 10)", {lead});
    execute_sql(db(), "INSERT INTO lead_threads VALUES (?1, 901, 4402, 5)", {add_lead({{"full_name", "Olim"}})});
  });
  // The list gives the newest message of each thread: 14 against mark 10 is worth a request, 5
  // against mark 5 is not.
  centre->on("GET", kThreads,
             Reply::data(json::array(
                 {{{"id", 900}, {"last_message", {{"id", 14}}}}, {{"id", 901}, {"last_message", {{"id", 5}}}}})));
  // Four messages of which one is a reply to store: 11 is not from the family's user 4401, 14 is
  // deleted, and the last has no id to recognise it by.
  const json page = json::array({
      {{"id", 11}, {"sender", 1}, {"body", "desk's own"}},
      {{"id", 12}, {"sender", 4401}, {"body", "Yes, we come"}, {"created_at", "2026-12-08T16:20:05.5+05:00"}},
      {{"id", 14}, {"sender", 4401}, {"body", "gone"}, {"is_deleted", true}},
      {{"sender", 4401}, {"body", "no id"}},
  });
  centre->on("GET", "/api/v1/messaging/threads/900/messages/", Reply::data(page));
  EXPECT_FALSE(pull_thread_messages(*app));

  const auto asked = centre->requests("GET", "/api/v1/messaging/threads/*/messages/");
  ASSERT_EQ(asked.size(), 1u);  // 901 has nothing newer than its mark
  EXPECT_EQ(asked[0].path, "/api/v1/messaging/threads/900/messages/");
  EXPECT_EQ(asked[0].query, "after_id=10&page_size=100");
  const auto replies = query_rows(db(), "SELECT * FROM messages");
  ASSERT_EQ(replies.size(), 1u);
  const json& r = replies[0];
  EXPECT_EQ(r["body"], "Yes, we come");
  EXPECT_EQ(r["direction"], "in");
  EXPECT_EQ(r["channel"], "app");
  EXPECT_EQ(r["status"], "received");
  // 16:20:05.5 at +05:00 becomes 11:20:05 UTC; the half second is dropped.
  EXPECT_EQ(r["created_at"], "2026-12-08T11:20:05Z");
  EXPECT_EQ(r["external_id"], "thread:900:12");
  // The mark moves to 14, the deleted message, not to 12, the last one stored. Otherwise the
  // thread would look newer than its mark at every pull.
  EXPECT_EQ(query_int(db(), "SELECT last_message_id FROM lead_threads WHERE lead_id = ?1", {lead}), 14);
  // A reply counts as contact with the family, dated by when it was written.
  EXPECT_EQ(query_text(db(), "SELECT last_contact_at FROM leads WHERE id = ?1", {lead}), "2026-12-08T11:20:05Z");
  const json activity = query_row(db(), "SELECT id, title, direction, created_at FROM activities");
  EXPECT_EQ(activity["title"], "Ali replied");
  EXPECT_EQ(activity["created_at"], "2026-12-08T11:20:05Z");
  // Unlike a desk message's timeline entry, the entry of an app reply is queued for the centre.
  ASSERT_EQ(outbox("activities").size(), 1u);
  EXPECT_EQ(outbox("activities")[0]["row_id"], activity["id"]);
  const auto told = events("message.received");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["title"], "Ali Vali replied");
  EXPECT_EQ(told[0]["user_id"], admin);
  EXPECT_EQ(told[0]["notify"], true);

  // The centre lists the thread as newer again and repeats the reply: nothing new is stored.
  centre->on("GET", kThreads, Reply::data(json::array({{{"id", 900}, {"last_message", {{"id", 15}}}}})));
  // The list says 15 and the mark is 14, so the page is read again. The reply is recognised by
  // "thread:900:12" and gives no second row, notice or event.
  EXPECT_FALSE(pull_thread_messages(*app));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(events("message.received").size(), 1u);
  // Listed at the mark: not asked about.
  centre->clear_journal();
  with_pulling(db(),
               [&] { execute_sql(db(), "UPDATE lead_threads SET last_message_id = 15 WHERE lead_id = ?1", {lead}); });
  EXPECT_FALSE(pull_thread_messages(*app));
  EXPECT_TRUE(centre->requests("GET", "/api/v1/messaging/threads/*/messages/").empty());
}

TEST_F(Relay, AFeedWithoutAnAnswerEndsThePullAndWritesNothing) {
  with_pulling(db(), [&] { execute_sql(db(), "INSERT INTO lead_threads VALUES (?1, 900, 4401, 10)", {lead}); });
  Reply lost = Reply::data(json::array());
  lost.drop = true;
  // The list of threads is answered and the page of messages is lost, so the pull fails halfway,
  // after it has decided that thread 900 has news.
  centre->on("GET", kThreads, Reply::data(json::array({{{"id", 900}, {"last_message", {{"id", 14}}}}})));
  centre->on("GET", "/api/v1/messaging/threads/900/messages/", lost);
  centre->on("GET", kDesk, lost);
  // Both pulls take the workspace and return an optional failure, so one loop holds them to the
  // same rule.
  for (auto* pull : {&pull_thread_messages, &pull_desk_messages}) {
    const auto failure = pull(*app);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, SyncFailure::Kind::Offline);
  }
  // With the mark still at 10, the next pull asks for the same messages again and no reply is
  // skipped. The desk feed has not written a first mark either.
  EXPECT_EQ(query_int(db(), "SELECT last_message_id FROM lead_threads"), 10);
  EXPECT_EQ(read_sync_marks(db()), json::object());
}

}  // namespace
}  // namespace crm::test
