// The messages operations and the machinery around a message: reach, switched-off
// channels, automatic queuing, timeline entries, status events and relayed statuses.
#include <functional>

#include "db/settings.h"
#include "flow/messages.h"
#include "flow_fixture.h"

namespace crm::test {
namespace {

// Adds a row count and a channel switch to the flow fixture. The tests drive the messages
// operations through call, or the functions beneath them directly, and then read the messages,
// activities, events and notices that were left behind.
class Messages : public Flow {
 protected:
  // A table name cannot be bound as a parameter, so it is joined into the SQL; callers pass fixed
  // names.
  int64_t table_count(const char* table) { return count(std::string("SELECT COUNT(*) FROM ") + table); }
  // Starts from the effective settings and writes the whole channels object back, so the other
  // channels keep their values.
  void switch_off(const std::string& channel) {
    json channels = effective_settings(db())["channels"];
    channels[channel]["enabled"] = false;
    put_setting(db(), "channels", channels);
  }
};

TEST_F(Messages, SendRefusesInOrderAndWritesNothing) {
  const int64_t lead = family();
  struct Case {
    std::string name;
    // Runs after the lead and settings are restored and before the tables are counted.
    std::function<void()> prepare;
    json args;
    std::string error;
  } cases[] = {
      {"no lead id", [] {}, {{"channel", "sms"}, {"body", "Hi"}}, "invalid: `lead_id` is required."},
      {"lead id as text",
       [] {},
       {{"lead_id", std::to_string(lead)}, {"channel", "sms"}, {"body", "Hi"}},
       "invalid: `lead_id` is required."},
      {"no channel before no body",
       [] {},
       {{"lead_id", lead}},
       "invalid: Choose how to send it: the Orrinvale app, SMS or e-mail."},
      {"unknown channel",
       [] {},
       {{"lead_id", lead}, {"channel", "fax"}, {"body", "Hi"}},
       "invalid: Choose how to send it: the Orrinvale app, SMS or e-mail."},
      {"blank body before the missing lead",
       [] {},
       {{"lead_id", 999999}, {"channel", " sms "}, {"body", "  \n "}},
       "invalid: Write the message first."},
      {"body not a text",
       [] {},
       {{"lead_id", lead}, {"channel", "sms"}, {"body", 5}},
       "invalid: Write the message first."},
      {"no such lead",
       [] {},
       {{"lead_id", 999999}, {"channel", "sms"}, {"body", "Hi"}},
       "not_found: That record no longer exists."},
      {"switched off before unreachable",
       [&] {
         // Both obstacles are set at once, so the message returned shows that the channel switch
         // is checked before the lead's reachability.
         switch_off("sms");
         execute_sql(db(), "UPDATE leads SET do_not_contact = 1 WHERE id = ?1", {lead});
       },
       {{"lead_id", lead}, {"channel", "sms"}, {"body", "Hi"}},
       "invalid: SMS is switched off in Settings."},
      {"do not contact",
       [&] { execute_sql(db(), "UPDATE leads SET do_not_contact = 1 WHERE id = ?1", {lead}); },
       {{"lead_id", lead}, {"channel", "email"}, {"body", "Hi"}},
       "invalid: This family asked not to be contacted."},
      {"no app",
       [&] { execute_sql(db(), "UPDATE leads SET app_installed = 0 WHERE id = ?1", {lead}); },
       {{"lead_id", lead}, {"channel", "app"}, {"body", "Hi"}},
       "invalid: This family has not installed the Orrinvale app yet. Send an SMS instead."},
      {"no phone",
       [&] { execute_sql(db(), "UPDATE leads SET phone = '   ' WHERE id = ?1", {lead}); },
       {{"lead_id", lead}, {"channel", "sms"}, {"body", "Hi"}},
       "invalid: There is no phone number for this lead."},
      {"no SMS consent",
       [&] { execute_sql(db(), "UPDATE leads SET consent_sms = 0 WHERE id = ?1", {lead}); },
       {{"lead_id", lead}, {"channel", "sms"}, {"body", "Hi"}},
       "invalid: This family has not agreed to receive SMS."},
      {"no e-mail",
       [&] { execute_sql(db(), "UPDATE leads SET email = NULL WHERE id = ?1", {lead}); },
       {{"lead_id", lead}, {"channel", "email"}, {"body", "Hi"}},
       "invalid: There is no e-mail address for this lead."},
      {"no e-mail consent",
       [&] { execute_sql(db(), "UPDATE leads SET consent_email = 0 WHERE id = ?1", {lead}); },
       {{"lead_id", lead}, {"channel", "email"}, {"body", "Hi"}},
       "invalid: This family has not agreed to receive e-mails."},
  };
  // Taken before any case has changed the lead, as the state each case starts from.
  const json reachable = lead_row(lead);
  for (const Case& c : cases) {
    // Undoes what the previous prepare() did to the lead, and the next line does the same for the
    // channels. Without this a lead marked as not to be contacted would hide every later reason.
    update_row(db(), "leads", lead, reachable);
    execute_sql(db(), "DELETE FROM settings WHERE key = 'channels'");
    c.prepare();
    // Counted after prepare(), so what it writes itself is not taken for a trace of the refused
    // message.
    const int64_t before[] = {table_count("messages"), table_count("activities"), table_count("events")};
    EXPECT_EQ(call_error("messages.send", c.args, agent), c.error) << c.name;
    const int64_t after[] = {table_count("messages"), table_count("activities"), table_count("events")};
    // Compares all three tables at once: a refusal must leave no message, no timeline entry and no
    // event.
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), std::begin(after))) << c.name;
  }
}

TEST_F(Messages, SendWithoutAUserIdIsRefusedBeforeAnythingElse) {
  // The context is built by hand because call signs in with a token. The id is the text "7", which
  // does not count as a user id.
  OpContext ctx{json{{"role", "agent"}, {"id", "7"}}, db(), *app};
  try {
    flow_op(ctx, "messages.send", json::object());
    // Reached when nothing was thrown, which would otherwise let the test pass silently.
    ADD_FAILURE() << "sent without a user id";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "unauthorized: Sign in to continue.");
  }
  EXPECT_EQ(call_error("messages.nope", json::object(), agent), "not_found: Unknown operation `messages.nope`.");
  EXPECT_EQ(call_error("campaigns.launch", json::object(), agent), "not_found: Unknown operation `campaigns.launch`.");
}

TEST_F(Messages, ReachIsCheckedInItsOrder) {
  // This lead can be reached on all three channels, so any refusal below comes from the patch.
  const json open = {{"do_not_contact", false}, {"app_installed", true}, {"phone", "+998901234567"},
                     {"consent_sms", true},     {"email", "a@b.uz"},     {"consent_email", true}};
  // Cases with two obstacles fix the order: do_not_contact wins over a missing app and phone, and
  // a missing phone or e-mail wins over missing consent. The last case shows that an unknown
  // channel is not refused here.
  struct Case {
    json patch;
    std::string channel;
    std::string code;  // empty: reachable
  } cases[] = {
      {{{"do_not_contact", true}}, "app", "do_not_contact"},
      {{{"do_not_contact", true}}, "sms", "do_not_contact"},
      {{{"do_not_contact", true}}, "email", "do_not_contact"},
      {{{"do_not_contact", true}, {"app_installed", false}, {"phone", ""}}, "sms", "do_not_contact"},
      {{{"app_installed", false}}, "app", "no_app"},
      {{{"app_installed", false}}, "sms", ""},
      {{{"phone", "  "}}, "sms", "no_address"},
      {{{"phone", nullptr}, {"consent_sms", false}}, "sms", "no_address"},
      {{{"consent_sms", false}}, "sms", "no_consent"},
      {{{"consent_sms", false}}, "email", ""},
      {{{"email", ""}, {"consent_email", false}}, "email", "no_address"},
      {{{"consent_email", false}}, "email", "no_consent"},
      {json::object(), "fax", ""},
  };
  for (const Case& c : cases) {
    json lead = open;
    // update() replaces just the members named in the patch; the copy keeps `open` intact for the
    // next case.
    lead.update(c.patch);
    const auto reach = check_reach(lead, c.channel);
    EXPECT_EQ(reach ? reach->code : "", c.code) << c.patch.dump() << " " << c.channel;
  }
}

// The audience of a campaign reads only the facts reach_needs names: leaving the others out
// must never change the answer.
TEST(ReachNeeds, NamesEveryFactTheCheckReads) {
  for (const std::string channel : {"app", "sms", "email", "", "fax"}) {
    const ReachNeeds needs = reach_needs(channel);
    // Six yes-or-no facts give 64 combinations, one bit for each, so every lead the check can be
    // given is tried on each channel.
    for (int bits = 0; bits < 64; ++bits) {
      ReachFacts all;
      all.do_not_contact = bits & 1;
      all.app_installed = bits & 2;
      all.has_phone = bits & 4;
      all.has_email = bits & 8;
      all.consent_sms = bits & 16;
      all.consent_email = bits & 32;
      ReachFacts read = all;
      // A fact that is not asked for is read as false, as if it had not been loaded.
      // do_not_contact is copied without a mask, because it counts for every channel.
      read.app_installed = needs.app_installed && all.app_installed;
      read.has_phone = needs.phone && all.has_phone;
      read.has_email = needs.email && all.has_email;
      read.consent_sms = needs.consent_sms && all.consent_sms;
      read.consent_email = needs.consent_email && all.consent_email;
      const auto full = check_reach(all, channel), partial = check_reach(read, channel);
      // Must stop the test when it fails: the messages below are read through both results, and
      // one of them could be empty.
      ASSERT_EQ(full.has_value(), partial.has_value()) << channel << " " << bits;
      if (full) {
        EXPECT_EQ(full->message, partial->message) << channel << " " << bits;
      }
    }
  }
}

// The switch needs a real JSON false. The text "no", the number 0, a missing member and even a
// setting that is not an object leave the channel on.
TEST_F(Messages, AChannelIsOffOnlyWhenEnabledIsFalse) {
  struct Case {
    json sms;
    bool enabled;
  } cases[] = {{{{"enabled", false}}, false},
               {{{"enabled", "no"}}, true},
               {{{"enabled", 0}}, true},
               {json::object(), true},
               {"off", true}};
  for (const Case& c : cases) {
    put_setting(db(), "channels", {{"sms", c.sms}});
    EXPECT_EQ(channel_enabled(db(), "sms"), c.enabled) << c.sms.dump();
    // The stored object names just sms, so this also shows that a channel with no entry is on.
    EXPECT_TRUE(channel_enabled(db(), "app")) << c.sms.dump();
  }
}

TEST_F(Messages, SendQueuesLogsAtOnceAndCountsTheTemplate) {
  const int64_t lead = family();
  // The template's body differs from the text sent below: its id is passed to count its use, while
  // the wording comes from the call.
  const int64_t tpl =
      insert_row(db(), "templates", {{"name", "Hi"}, {"channel", "app"}, {"body", "x"}, {"updated_at", now_iso()}});
  // Covers the outer blanks, which are trimmed, and both spellings of the placeholder, with and
  // without inner blanks. Each becomes the first name of Dilnoza Karimova.
  const json sent = call("messages.send",
                         {{"lead_id", lead},
                          {"channel", "app"},
                          {"body", "  Salom {{name}}  "},
                          {"subject", "For {{ name }}"},
                          {"template_id", tpl}},
                         agent);
  EXPECT_EQ(sent["status"], "queued");
  EXPECT_EQ(sent["body"], "Salom Dilnoza");
  EXPECT_EQ(sent["subject"], "For Dilnoza");
  EXPECT_EQ(sent["user_id"], agent_id);
  EXPECT_EQ(sent["user_name"], "aziz Person");
  EXPECT_EQ(sent["lead_name"], "Dilnoza Karimova");
  // A message sent by hand has no delay, so it is due at the moment it is created.
  EXPECT_EQ(sent["send_at"], sent["created_at"]);
  EXPECT_FALSE(sent.contains("seen"));
  EXPECT_EQ(count("SELECT usage_count FROM templates WHERE id = ?1", {tpl}), 1);
  // The timeline entry is written while the message is still queued; it does not wait for the
  // message to leave.
  const json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1", {lead});
  EXPECT_EQ(entry["kind"], "app");
  EXPECT_EQ(entry["title"], "Message to the Orrinvale app");
  EXPECT_EQ(entry["meta"], json({{"message_id", sent["id"]},
                                 {"subject", "For Dilnoza"},
                                 {"automation_id", nullptr},
                                 {"campaign_id", nullptr},
                                 {"automatic", false}}));
  // The lead counts as contacted from the moment of queuing.
  EXPECT_EQ(lead_row(lead)["last_contact_at"], now_iso());
  const json event = last_event();
  EXPECT_EQ(event["title"], "Message is waiting to leave");
  EXPECT_EQ(event["data"], json({{"message_id", sent["id"]}, {"status", "queued"}, {"channel", "app"}}));

  const json sms =
      call("messages.send", {{"lead_id", lead}, {"channel", "sms"}, {"body", "Hi"}, {"subject", "S"}}, agent);
  // An SMS has no subject, so the one given is dropped without an error.
  EXPECT_TRUE(sms["subject"].is_null());
  EXPECT_EQ(query_row(db(), "SELECT title FROM activities ORDER BY id DESC LIMIT 1")["title"], "SMS sent");
}

TEST_F(Messages, StatusTitlesFollowTheWord) {
  const int64_t lead = family();
  // The last two words show the fallback: a status without a title of its own reads "Message
  // updated".
  for (auto [status, title] :
       std::vector<std::pair<std::string, std::string>>{{"queued", "Message is waiting to leave"},
                                                        {"sent", "Message sent"},
                                                        {"delivered", "Message delivered"},
                                                        {"read", "Message read"},
                                                        {"failed", "Message not delivered"},
                                                        {"sending", "Message updated"},
                                                        {"unknown", "Message updated"}}) {
    // The event is built from the arguments alone, so title and data can be checked for any status
    // word without moving a real message there.
    emit_message_status(db(), lead, 5, status, "email");
    const json event = last_event();
    EXPECT_EQ(event["title"], title) << status;
    EXPECT_EQ(event["kind"], "message.status");
    EXPECT_EQ(event["notify"], false);
    EXPECT_EQ(event["data"], json({{"message_id", 5}, {"status", status}, {"channel", "email"}}));
  }
}

TEST_F(Messages, QueuedAutomaticMessagesStoreTheirRefusal) {
  const int64_t lead = family();
  const int64_t tpl =
      insert_row(db(), "templates", {{"name", "T"}, {"channel", "sms"}, {"body", "x"}, {"updated_at", now_iso()}});
  switch_off("sms");
  // A refusal does not throw here. The message is stored as failed with its reason and no time to
  // send, and an event says so, but the template's use is not counted.
  const int64_t off = queue_message(db(), lead, "sms", std::string("S"), "Hi {{name}}", tpl, 3, std::nullopt, 0);
  json row = message(off);
  EXPECT_EQ(row["status"], "failed");
  EXPECT_EQ(row["error"], "SMS is switched off in Settings.");
  EXPECT_TRUE(row["send_at"].is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  EXPECT_EQ(count("SELECT usage_count FROM templates WHERE id = ?1", {tpl}), 0);
  EXPECT_EQ(last_event()["title"], "Message not delivered");

  // SMS is still switched off from above, so this step uses e-mail to reach the check of consent.
  execute_sql(db(), "UPDATE leads SET consent_email = 0 WHERE id = ?1", {lead});
  row = message(queue_message(db(), lead, "email", std::nullopt, "Hi", std::nullopt, std::nullopt, 4, 0));
  EXPECT_EQ(row["error"], "This family has not agreed to receive e-mails.");

  // The last argument is a delay in seconds, so the message is due at the fixed time plus 300. The
  // blank subject is stored as null, and no user is recorded.
  const int64_t later = queue_message(db(), lead, "app", std::string("  "), "Hi {{name}}", tpl, 3, std::nullopt, 300);
  row = message(later);
  EXPECT_EQ(row["status"], "queued");
  EXPECT_EQ(row["body"], "Hi Dilnoza");
  EXPECT_TRUE(row["subject"].is_null());
  EXPECT_TRUE(row["user_id"].is_null());
  EXPECT_EQ(row["send_at"], iso_from_epoch(kFixedNow + 300));
  // One and not two: the refused message above used the same template and was not counted.
  EXPECT_EQ(count("SELECT usage_count FROM templates WHERE id = ?1", {tpl}), 1);
  EXPECT_EQ(last_event()["title"], "Message is waiting to leave");

  // Taken just before the next message, which must leave the number of events as it is.
  const int64_t events = count("SELECT COUNT(*) FROM events");
  // Here the id stands in the place just before the delay instead of one place earlier. Such a
  // message is queued and its subject filled in, but it adds neither a template use nor an event.
  row = message(queue_message(db(), lead, "app", std::string("For {{name}}"), "Hi", tpl, std::nullopt, 9, 0));
  EXPECT_EQ(row["subject"], "For Dilnoza");
  EXPECT_EQ(row["send_at"], row["created_at"]);
  EXPECT_EQ(count("SELECT usage_count FROM templates WHERE id = ?1", {tpl}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events);
  // Still none after four automatic messages: queuing one writes no timeline entry, unlike sending
  // by hand.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);

  // An unknown channel or lead is a mistake of the caller, so it throws; a refusal stored as a row
  // is kept for real leads and channels.
  EXPECT_THROW(queue_message(db(), lead, "fax", std::nullopt, "Hi", std::nullopt, 1, std::nullopt, 0), ApiError);
  EXPECT_THROW(queue_message(db(), 999999, "sms", std::nullopt, "Hi", std::nullopt, 1, std::nullopt, 0), ApiError);
}

TEST_F(Messages, ThreadMarksRepliesSeenWithOneEvent) {
  const int64_t lead = family();
  // A minute older than the replies, so that its place at the top of the thread shows that the
  // oldest comes first.
  const int64_t out = raw_message({{"lead_id", lead}, {"created_at", iso_from_epoch(kFixedNow - 60)}});
  const int64_t in1 = raw_message({{"lead_id", lead}, {"direction", "in"}, {"status", "received"}});
  const int64_t in2 = raw_message({{"lead_id", lead}, {"direction", "in"}, {"status", "received"}});
  const json thread = call("messages.thread", {{"lead_id", lead}}, agent);
  ASSERT_EQ(thread.size(), 3u);
  EXPECT_EQ(thread[0]["id"], out);
  EXPECT_EQ(thread[1]["id"], in1);
  EXPECT_EQ(thread[2]["id"], in2);
  // Opening the thread marked both replies as seen but raised one event, which carries their
  // number and not their ids.
  EXPECT_EQ(events_of("message.status"), 1);
  const json event = last_event();
  EXPECT_EQ(event["title"], "Messages read");
  EXPECT_EQ(event["data"], json({{"seen", 2}}));
  EXPECT_EQ(event["lead_id"], lead);
  // Nothing is unseen any more, so reading the thread again must not raise a second event.
  call("messages.thread", {{"lead_id", lead}}, agent);
  EXPECT_EQ(events_of("message.status"), 1);
  // An unknown lead has simply no messages, so the answer is an empty list; leaving the id out is
  // an error.
  EXPECT_EQ(call("messages.thread", {{"lead_id", 999999}}, agent), json::array());
  EXPECT_EQ(call_error("messages.thread", json::object(), agent), "invalid: `lead_id` is required.");
}

TEST_F(Messages, ConversationsSearchNamesBodiesAndPhoneDigits) {
  const int64_t dilnoza = family();
  const int64_t other = family({{"full_name", "Sardor Aliev"}, {"phone", "+998 91 555 00 11"}});
  // The phone holds the digits searched for below, but this lead has no messages and so must not
  // appear in any result.
  const int64_t quiet = family({{"full_name", "No Messages"}, {"phone", "+998 90 123 45 67"}});
  raw_message({{"lead_id", dilnoza}, {"body", "About the course"}});
  // The body holds 90123 without a blank. It therefore matches "90123" but not "90 123", which can
  // find just the phone.
  raw_message({{"lead_id", other}, {"body", "Pay 90123 so'm"}});
  auto leads_for = [&](const std::string& q) {
    std::vector<int64_t> ids;
    for (const json& c : call("messages.conversations", {{"q", q}}, agent)) ids.push_back(c["lead_id"].get<int64_t>());
    // Sorted by id because the order of the conversations is not what this test is about.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(leads_for("90 123"), std::vector<int64_t>{dilnoza});          // the phone, blanks and dashes removed
  EXPECT_EQ(leads_for("90123"), (std::vector<int64_t>{dilnoza, other}));  // the phone and a body
  EXPECT_EQ(leads_for("55"), std::vector<int64_t>{});                     // two digits never search phones
  EXPECT_EQ(leads_for("555"), std::vector<int64_t>{other});
  EXPECT_EQ(leads_for("sardor"), std::vector<int64_t>{other});
  // A blank query is no filter: both leads with messages come back.
  EXPECT_EQ(leads_for("  "), (std::vector<int64_t>{dilnoza, other}));
  (void)quiet;
}

TEST_F(Messages, ConversationsFilterByChannelAndSortByTheLastMessage) {
  const int64_t a = family({{"full_name", "A"}});
  const int64_t b = family({{"full_name", "B"}});
  // Both SMS get the same earlier instant, which makes them tie, while the reply in the app is
  // newer than either.
  const std::string t0 = iso_from_epoch(kFixedNow - 100);
  const int64_t a_sms = raw_message({{"lead_id", a}, {"created_at", t0}});
  raw_message({{"lead_id", a}, {"channel", "app"}, {"direction", "in"}, {"status", "received"}});
  const int64_t b_sms = raw_message({{"lead_id", b}, {"created_at", t0}});
  const json all = call("messages.conversations", {{"channel", "all"}}, agent);
  ASSERT_EQ(all.size(), 2u);
  // Across all channels A comes first thanks to its newer app message.
  EXPECT_EQ(all[0]["lead_id"], a);
  EXPECT_EQ(all[0]["last"]["channel"], "app");
  EXPECT_EQ(all[0]["channels"], json({"app", "sms"}));
  const json sms = call("messages.conversations", {{"channel", "sms"}}, agent);
  ASSERT_EQ(sms.size(), 2u);
  // Same instant: the higher message id first.
  EXPECT_EQ(sms[0]["last"]["id"], b_sms);
  EXPECT_EQ(sms[1]["last"]["id"], a_sms);
  // The channel filter picks the last message shown, but the unread count still includes the reply
  // that came through the app.
  EXPECT_EQ(sms[1]["unread"], 1);
  const json unread = call("messages.conversations", {{"unread_only", true}}, agent);
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0]["lead_id"], a);
  EXPECT_EQ(call("messages.conversations", {{"channel", "email"}}, agent), json::array());
}

TEST_F(Messages, OutboxAndStatsClampTheirArguments) {
  const int64_t lead = family();
  {
    // Groups the 505 inserts into one unit instead of committing each by itself; commit() has to
    // come before the block ends, for the calls below to count the rows.
    Savepoint sp(db());
    // One message an hour going back from now: more rows than the outbox limit of 500, and an even
    // spacing that lets a period be checked by its row count.
    for (int i = 0; i < 505; ++i)
      raw_message({{"lead_id", lead}, {"created_at", iso_from_epoch(kFixedNow - i * 3600)}});
    sp.commit();
  }
  // The newest row, yet an incoming one: it must not appear in the outbox, and it gives the one
  // reply counted in the stats.
  raw_message({{"lead_id", lead}, {"direction", "in"}, {"status", "received"}});
  // Whole numbers are held between 1 and 500. Text, fractions and null are not taken as a limit
  // and give the default of 100.
  struct Case {
    json limit;
    size_t rows;
  } cases[] = {{0, 1}, {-4, 1}, {10000, 500}, {"50", 100}, {2.5, 100}, {nullptr, 100}, {7, 7}};
  for (const Case& c : cases) {
    const json rows = call("messages.outbox", {{"limit", c.limit}}, agent);
    EXPECT_EQ(rows.size(), c.rows) << c.limit.dump();
    EXPECT_EQ(rows[0]["direction"], "out");
  }
  EXPECT_EQ(call("messages.outbox", {{"channel", "app"}}, agent), json::array());

  // A period below one day becomes one day. With a message each hour and both ends included, that
  // is hours 0 to 24, so 25 rows, and two days give 49. Text and fractions fall back to the
  // default, long enough for all 505 hours, about 21 days.
  struct Days {
    json days;
    int64_t sent_sms;
  } days[] = {{0, 25}, {-3, 25}, {2, 49}, {"2", 505}, {1.5, 505}, {999999, 505}};
  // The stats go by the time of sending, so each raw message is given one equal to its creation
  // time.
  execute_sql(db(), "UPDATE messages SET sent_at = created_at");
  for (const Days& d : days) {
    const json stats = call("messages.stats", {{"days", d.days}}, agent);
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[1]["channel"], "sms");
    EXPECT_EQ(stats[1]["sent"], d.sent_sms) << d.days.dump();
    EXPECT_EQ(stats[1]["replied"], 1);
  }
  execute_sql(db(), "DELETE FROM messages");
  // Without messages there are still three rows, app, sms and email in that order, each with zeros
  // instead of missing numbers.
  const json zero = {{"sent", 0}, {"delivered", 0}, {"read", 0}, {"replied", 0}, {"failed", 0}};
  const json empty = call("messages.stats", json::object(), agent);
  for (size_t i = 0; i < 3; ++i) {
    json want = zero;
    want["channel"] = std::vector<std::string>{"app", "sms", "email"}[i];
    EXPECT_EQ(empty[i], want);
  }
}

// Numbers as the page sends them: parsed from text, where every non-negative integer is held
// unsigned. A small limit or period must still be a small one.
TEST_F(Messages, OutboxAndStatsTakeNumbersParsedFromARequest) {
  const int64_t lead = family();
  {
    Savepoint sp(db());
    for (int i = 0; i < 505; ++i)
      raw_message({{"lead_id", lead}, {"created_at", iso_from_epoch(kFixedNow - i * 3600)}});
    // The extra 60 seconds keep each message off the edge of a period. With 7 days, the one from
    // day 6 is 518460 seconds old and falls inside 604800, while day 7 at 604860 falls outside, so
    // N days count exactly N messages.
    for (int day = 0; day < 40; ++day)
      raw_message(
          {{"lead_id", lead}, {"channel", "app"}, {"created_at", iso_from_epoch(kFixedNow - day * 86400 - 60)}});
    sp.commit();
  }
  execute_sql(db(), "UPDATE messages SET sent_at = created_at");
  // The largest unsigned value would turn into -1 if it were simply made signed, and then be
  // raised to 1; it has to be held at 500 like other large limits.
  struct Limit {
    const char* args;
    size_t rows;
  } limits[] = {{R"({"limit":0})", 1},
                {R"({"limit":1})", 1},
                {R"({"limit":5})", 5},
                {R"({"limit":10000})", 500},
                {R"({"limit":18446744073709551615})", 500},
                {R"({"limit":-3})", 1}};
  for (const Limit& c : limits) {
    // Parsed from text on purpose: numbers written directly in the test as int would be held as
    // signed and miss the unsigned case.
    json args = json::parse(c.args);
    EXPECT_EQ(call("messages.outbox", args, agent).size(), c.rows) << c.args;
    args["channel"] = "sms";
    // The same limits must hold with a channel filter too; 505 SMS are enough to fill the largest
    // of them.
    EXPECT_EQ(call("messages.outbox", args, agent).size(), c.rows) << c.args << " on sms";
  }
  // Zero is raised to one day, an empty request means 30 days, and 3650 days take in all 40
  // messages.
  struct Days {
    const char* args;
    int64_t sent_app;
  } days[] = {{R"({"days":1})", 1},     {R"({"days":7})", 7}, {R"({"days":30})", 30},
              {R"({"days":3650})", 40}, {R"({"days":0})", 1}, {"{}", 30}};
  for (const Days& d : days) {
    const json stats = call("messages.stats", json::parse(d.args), agent);
    ASSERT_EQ(stats.size(), 3u);
    EXPECT_EQ(stats[0]["channel"], "app");
    EXPECT_EQ(stats[0]["sent"], d.sent_app) << d.args;
  }
}

TEST_F(Messages, RelayedStatusesMoveTheMessageAndTellTheSender) {
  const int64_t lead = family();
  // Sent by hand through the operation, so its timeline entry already exists and the sender is
  // known when the failure arrives.
  const int64_t mine = call("messages.send", {{"lead_id", lead}, {"channel", "sms"}, {"body", "Hi"}}, agent)["id"];
  // No reason comes with the failure, so the message gets a general text as its error while the
  // notice to the sender keeps an empty body.
  apply_relayed_status(db(), mine, "failed", std::nullopt);
  EXPECT_EQ(message(mine)["error"], "It could not be sent.");
  const json notice = query_row(db(), "SELECT * FROM notices ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(notice["title"], "Message to Dilnoza Karimova was not sent");
  EXPECT_EQ(notice["body"], "");
  EXPECT_EQ(notice["user_id"], agent_id);
  // The entry logged at sending stays, and a second one says it failed.
  const auto entries = query_rows(db(), "SELECT title FROM activities WHERE lead_id = ?1 ORDER BY id", {lead});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["title"], "SMS sent");
  EXPECT_EQ(entries[1]["title"], "Message to Dilnoza Karimova was not sent");

  const int64_t sending = raw_message({{"lead_id", lead}, {"user_id", agent_id}});
  // The time of sending is set as soon as the relay reports "sending", not when it later reports
  // "sent".
  apply_relayed_status(db(), sending, "sending", std::nullopt);
  EXPECT_EQ(status_of(sending), "sending");
  EXPECT_EQ(message(sending)["sent_at"], now_iso());
  // emit_message_status would title the word "sending" as "Message updated"; here the event
  // carries the title of a queued message, since it has not left yet.
  EXPECT_EQ(last_event()["title"], "Message is waiting to leave");
  // Moves the clock, so that a time of sending written again by the two reports below would show
  // as 30 seconds later.
  advance(30);
  apply_relayed_status(db(), sending, "sent", std::nullopt);
  // The same status may be reported twice; the repeat must leave the first time of sending as it
  // was.
  apply_relayed_status(db(), sending, "sent", std::nullopt);
  EXPECT_EQ(message(sending)["sent_at"], iso_from_epoch(kFixedNow));

  // An automatic message has no timeline entry from its queuing, so the entry is written when the
  // relay reports it sent, marked as automatic.
  const int64_t automatic = raw_message({{"lead_id", lead}, {"automation_id", 4}});
  const int64_t before = count("SELECT COUNT(*) FROM activities");
  apply_relayed_status(db(), automatic, "sent", std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), before + 1);
  EXPECT_EQ(query_row(db(), "SELECT meta_json FROM activities ORDER BY id DESC LIMIT 1")["meta"]["automatic"], true);
  const int64_t events = count("SELECT COUNT(*) FROM events");
  // A status for a message that does not exist is passed over: no exception and no event.
  apply_relayed_status(db(), 999999, "sent", std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events);
}

}  // namespace
}  // namespace crm::test
