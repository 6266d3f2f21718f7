// The sample workspace's families: the demo menu and its refusals, new enquiries, missed
// calls, replies to delivered or read messages with their chances and pools, and the
// sample turn of the engine pass. Draws are forced through the engine's generator.
#include <regex>

#include "db/settings.h"
#include "flow/sample_activity.h"
#include "flow_fixture.h"

namespace crm::test {
namespace {

// The order of the lines is part of what is tested. The pool test forces a draw for place i and
// expects line i back, so this list and the ones below must match the engine's pools in wording,
// order and length. A line added on one side shifts what pick() hits: with three lines pick(2, 3)
// is 0.83, but of four lines that draw takes the last one, not the third.
const std::vector<std::string> OPENERS = {"Hello, are there places left in the evening group?",
                                          "Good afternoon. Can we come and see the centre tomorrow?",
                                          "Hello. Until what time are you open today?"};
const std::vector<std::string> TRIAL = {
    "Yes, Saturday at 11:00 works for us.", "Thank you. Could we come on Sunday instead?",
    "We will be there. Is there anything to bring?", "Good. How long does the trial lesson take?"};
// Like the other pools, this one is reached by a template's category or by words in the message
// body; the table in TheReplyPoolFollowsTheCategoryThenTheWords shows which of the two wins.
const std::vector<std::string> PAYMENT = {
    "Is there a discount for two children?", "Can we pay in two parts this month?",
    "Thank you, I will pay tomorrow morning.", "Does the price include the books?"};
const std::vector<std::string> WIN_BACK = {"We are still thinking about it. Which groups do you have now?",
                                           "Maybe from next month. What is the timetable?",
                                           "Thank you for writing. Is the trial lesson still free?"};
const std::vector<std::string> WELCOME = {"Thank you. When does the next group start?",
                                          "Hello, which days are the lessons?", "Thanks. How much is it a month?",
                                          "Good afternoon. Is there a group in the evening?"};
// The pool used when neither category nor words fit, as with the body "Salom" or an empty body.
const std::vector<std::string> GENERAL = {"Thank you, we will talk it over tonight and write back.", "Good, thank you.",
                                          "Could you call me after 18:00?", "What time do the lessons finish?",
                                          "Thank you, that suits us."};

// A draw that picks member i of a pool of n.
double pick(size_t i, size_t n) { return (static_cast<double>(i) + 0.5) / static_cast<double>(n); }

// Each test starts in a workspace marked as the sample one. The tests that need the opposite
// switch `is_demo` off themselves, since both the demo call and the replies depend on it.
class Sample : public Flow {
 protected:
  // The override replaces the base set-up, so it has to call it by hand, and before the setting is
  // written.
  void SetUp() override {
    Flow::SetUp();
    put_setting(db(), "is_demo", true);
  }
  json pulse(const std::string& kind, const std::string& token) { return call("demo.pulse", {{"kind", kind}}, token); }
  // Newest by id, not by time: under a test clock that stands still several messages can carry the
  // same `created_at`, while ids keep rising.
  json last_inbound() {
    return query_row(db(), "SELECT * FROM messages WHERE direction = 'in' ORDER BY id DESC LIMIT 1");
  }
  // Counts the replies that are queued but not yet given. A finished job stays out through `done =
  // 0`, and the family is found inside the JSON payload, so the key `lead_id` there must keep its
  // name.
  int64_t replies_pending(int64_t lead) {
    return count(
        "SELECT COUNT(*) FROM jobs WHERE kind = 'reply' AND done = 0 AND json_extract(payload_json, "
        "'$.lead_id') = ?1",
        {lead});
  }
};

// The cases fix the order of the refusals: the workspace first, then whether `kind` is a usable
// text, then whether it is a known one, and last whether a family is there for it. The first case
// is wrong in two ways, with an unknown kind outside the sample workspace, and must report the
// workspace. "Lead" is refused as well, so the kinds are case-sensitive, and blanks alone count as
// no kind.
TEST_F(Sample, PulseRefusesInItsOrder) {
  struct Case {
    json args;
    bool is_demo;
    std::string error;
  } cases[] = {
      {{{"kind", "party"}}, false, "invalid: This only works in the sample workspace."},
      {json::object(), false, "invalid: This only works in the sample workspace."},
      {json::object(), true, "invalid: `kind` is required."},
      {{{"kind", "   "}}, true, "invalid: `kind` is required."},
      {{{"kind", 3}}, true, "invalid: `kind` is required."},
      {{{"kind", "Lead"}}, true, "invalid: Choose what should happen: a lead, a reply or a missed call."},
      {{{"kind", "party"}}, true, "invalid: Choose what should happen: a lead, a reply or a missed call."},
      // No open family at all.
      {{{"kind", "reply"}}, true, "invalid: There is no open lead who could write."},
      {{{"kind", "missed_call"}}, true, "invalid: There is no open lead who could call."},
  };
  // An enrolled family exists during the whole table, so the two last refusals come from its stage
  // not being open and not from an empty register.
  family({{"stage_id", stage_ids["enrolled"]}});
  for (const Case& c : cases) {
    // Set anew for each case, because a case must not inherit the workspace kind of the one before
    // it.
    put_setting(db(), "is_demo", c.is_demo);
    EXPECT_EQ(call_error("demo.pulse", c.args, agent), c.error) << c.args.dump();
  }
  // A family with no phone never calls, even when open.
  family({{"phone", ""}});
  EXPECT_EQ(call_error("demo.pulse", {{"kind", "missed_call"}}, agent),
            "invalid: There is no open lead who could call.");
  // The refused calls must leave nothing behind: a refusal that came after a write would show up
  // in these two counts.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(Sample, ANewEnquiryArrivesWithAPhoneOfTheRightForm) {
  const int64_t web = insert_row(db(), "sources", {{"key", "site"}, {"name", "Website"}, {"kind", "web"}});
  // With this source and the cheaper course switched off, the web source and `course_id` are what
  // the lead must carry, so the title and the note below can be compared word for word.
  execute_sql(db(), "UPDATE sources SET active = 0 WHERE id = ?1", {source_id});
  execute_sql(db(), "UPDATE courses SET active = 0 WHERE id = ?1", {cheap_course_id});
  // regex_match has to cover the whole text, so the form is +998, one of the nine operator codes
  // and exactly seven digits, with nothing before or after.
  const std::regex phone("\\+998(90|91|93|94|95|97|98|99|88)[0-9]{7}");
  // A mother asking for her daughter, then a young man for himself.
  script_engine_draws({0.0, /*operator*/ 0.99, /*number*/ 0.0, /*parent*/ 0.1, /*mother*/ 0.1, 0.0, /*girl*/ 0.1, 0.0,
                       /*age*/ 0.99, /*uz*/ 0.1, /*app*/ 0.1, 0.0});
  // The script holds twelve draws, taken in the order they are written. The operator draw 0.99
  // falls in the last ninth of the codes, which is 88, and the number draw 0.0 gives seven zeros:
  // hence +998880000000 below.
  json first = pulse("lead", agent);
  json lead = lead_row(first["lead_id"]);
  EXPECT_TRUE(std::regex_match(lead["phone"].get<std::string>(), phone)) << lead["phone"];
  EXPECT_EQ(lead["phone"], "+998880000000");
  EXPECT_EQ(lead["contact_kind"], "parent");
  // Takes what follows the first space. Without a space find() gives npos, npos + 1 wraps to 0,
  // and the whole name would be used.
  const std::string surname =
      lead["full_name"].get<std::string>().substr(lead["full_name"].get<std::string>().find(' ') + 1);
  EXPECT_EQ(surname.back(), 'a');  // feminine for a mother
  // The age draw of 0.99 lands at the upper end of a child's range, which the loop at the end of
  // this test holds to 7 to 17.
  EXPECT_EQ(lead["student_age"], 17);
  EXPECT_EQ(lead["source_id"], web);
  EXPECT_EQ(lead["course_id"], course_id);
  EXPECT_EQ(lead["language"], "uz");
  EXPECT_EQ(lead["app_installed"], true);
  const std::string child = lead["student_name"].get<std::string>();
  // The note uses the child's first name, the text up to the first space, while `student_name`
  // keeps the full name.
  EXPECT_EQ(lead["note"], "Asked about IELTS preparation for " + child.substr(0, child.find(' ')) + ", 17.");
  EXPECT_EQ(first["title"], lead["full_name"].get<std::string>() + " enquired via Website");
  EXPECT_EQ(events_of("lead.created"), 1);
  // The rotation turns to the agent who asked next.
  EXPECT_EQ(*get_setting(db(), "rr_last_agent"), json(agent_id - 1));

  // With no active source and no active course left, the second enquiry has to manage without
  // either: a null source, a title without "via" and the general note about evening groups.
  execute_sql(db(), "UPDATE sources SET active = 0");
  execute_sql(db(), "UPDATE courses SET active = 0");
  // The first enquiry left this setting behind. It is removed so that its absence after the
  // admin's enquiry proves that nothing wrote it.
  execute_sql(db(), "DELETE FROM settings WHERE key = 'rr_last_agent'");
  script_engine_draws(
      {0.0, 0.0, 0.9999999, /*learner*/ 0.9, /*boy*/ 0.9, 0.0, /*age*/ 0.0, /*ru*/ 0.9, /*no app*/ 0.9, 0.0});
  // A learner asking for themselves has no child to draw, so this script is two draws shorter, ten
  // against twelve. An extra draw in the engine would shift each later one, and the age, language
  // and app checks would fail together. The number draw just under 1 must still give seven digits,
  // 9999999, and not run over to eight.
  json second = pulse("lead", admin);
  lead = lead_row(second["lead_id"]);
  EXPECT_EQ(lead["phone"], "+998909999999");
  EXPECT_EQ(lead["contact_kind"], "student");
  EXPECT_TRUE(lead["student_name"].is_null());
  EXPECT_EQ(lead["student_age"], 16);
  EXPECT_EQ(lead["note"], "Asked about the courses: evening groups.");
  EXPECT_TRUE(lead["source_id"].is_null());
  EXPECT_EQ(lead["language"], "ru");
  EXPECT_EQ(lead["app_installed"], false);
  EXPECT_NE(lead["full_name"].get<std::string>().back(), 'a');
  EXPECT_EQ(second["title"], lead["full_name"].get<std::string>() + " enquired");
  EXPECT_FALSE(get_setting(db(), "rr_last_agent"));  // leadership leaves the rotation alone

  // Whatever the draws, the phone keeps its form.
  script_engine_draws({});
  // Twenty enquiries on draws that are not scripted. The two age ranges overlap at 16 and 17, so
  // the contact kind has to be looked at first: 18 is right for a learner and wrong for a parent's
  // child.
  for (int i = 0; i < 20; ++i) {
    const json r = pulse("lead", agent);
    EXPECT_TRUE(std::regex_match(lead_row(r["lead_id"])["phone"].get<std::string>(), phone));
    const json l = lead_row(r["lead_id"]);
    if (l["contact_kind"] == "parent") {
      EXPECT_GE(l["student_age"].get<int64_t>(), 7);
      EXPECT_LE(l["student_age"].get<int64_t>(), 17);
    } else {
      EXPECT_GE(l["student_age"].get<int64_t>(), 16);
      EXPECT_LE(l["student_age"].get<int64_t>(), 25);
    }
  }
}

// Ties the demo call to the round-robin automation: the call sets the rotation before the lead is
// created, and the automation then hands the lead to whoever asked.
TEST_F(Sample, AnAgentsEnquiryIsTheirsByTheRotation) {
  const std::string bek = sign_in_as("bek", "agent");
  const int64_t bek_id = user_id("bek");
  // Without this automation no step in the test would assign an owner. It is saved by the admin
  // and enabled at once, so the first enquiry already runs through it.
  call("automations.save",
       {{"automation",
         {{"name", "Share new enquiries"},
          {"trigger", {{"type", "lead_created"}}},
          {"actions", json::array({{{"type", "assign_owner"}, {"strategy", "round_robin"}}})},
          {"enabled", true}}}},
       admin);
  // Whoever asks, the new family is theirs, however the turn stood.
  for (const auto& [token, id] : std::vector<std::pair<std::string, int64_t>>{
           {agent, agent_id}, {bek, bek_id}, {bek, bek_id}, {agent, agent_id}}) {
    // Bek asks twice in a row on purpose. A plain rotation between two agents would give his
    // second enquiry to the other one, so the third round is the one that shows the asker's claim.
    const json r = pulse("lead", token);
    EXPECT_EQ(lead_row(r["lead_id"])["owner_id"], id);
  }
  // Leadership's enquiry simply takes the next turn.
  const json r = pulse("lead", admin);
  // The last of the four enquiries went to the first agent, so the turn stands at Bek, and an
  // admin's request does not move it beforehand.
  EXPECT_EQ(lead_row(r["lead_id"])["owner_id"], bek_id);
}

TEST_F(Sample, AMissedCallLandsInTheQueueAtItsPriority) {
  // This family belongs to someone else and must not be contacted. It is open all the same, so it
  // is a possible caller that has to give way to the agent's own family here and is chosen in the
  // second half.
  const int64_t other =
      family({{"stage_id", stage_ids["contacted"]}, {"owner_id", admin_id}, {"do_not_contact", true}});
  // The last contact is set to a fixed time a week back so that a change to it would be seen: a
  // missed call must not count as a contact.
  const int64_t own = family(
      {{"stage_id", stage_ids["contacted"]}, {"owner_id", agent_id}, {"last_contact_at", "2026-12-01T09:00:00Z"}});
  const json r = pulse("missed_call", agent);
  EXPECT_EQ(r["lead_id"], own);  // the agent's own family first
  EXPECT_EQ(r["title"], "Missed call from Dilnoza Karimova");
  const json c = query_row(db(), "SELECT * FROM calls WHERE lead_id = ?1", {own});
  EXPECT_EQ(c["direction"], "in");
  EXPECT_EQ(c["outcome"], "no_answer");
  // The call row is booked on the family's owner, while the event about it carries no user and has
  // `notify` set.
  EXPECT_EQ(c["user_id"], agent_id);
  EXPECT_EQ(c["duration_sec"], 0);
  // Nobody talked, so the call ends at the moment it starts and has no length.
  EXPECT_EQ(c["started_at"], c["ended_at"]);
  EXPECT_TRUE(c["ai"].is_null());
  EXPECT_EQ(c["steps_done"], json::array());
  const json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1 AND kind = 'call'", {own});
  EXPECT_EQ(entry["title"], "Missed call");
  EXPECT_EQ(entry["body"], "Dilnoza called and nobody picked up.");
  EXPECT_EQ(entry["direction"], "in");
  const json event = query_row(db(), "SELECT * FROM events WHERE kind = 'call.finished'");
  EXPECT_EQ(event["body"], "Nobody picked up. Call back as soon as you can.");
  EXPECT_TRUE(event["user_id"].is_null());
  EXPECT_EQ(event["notify"], true);
  // Unlike a reply, which moves this time forward, a missed call leaves it as it was.
  EXPECT_EQ(lead_row(own)["last_contact_at"], "2026-12-01T09:00:00Z");

  // The row was written by one operation and is now read through another, so this checks that the
  // queue recognises it as a call to return.
  const json queue = call("calls.queue", json::object(), agent);
  // The checks sit inside a loop that may pass over each entry. Without this flag a family missing
  // from the queue would go unnoticed and the test would pass.
  bool found = false;
  for (const json& e : queue) {
    if (e["lead"]["id"] != own) continue;
    found = true;
    EXPECT_EQ(e["priority"], 950);
    EXPECT_EQ(e["kind"], "callback");
    EXPECT_EQ(e["reason"], "Missed their call just now · call back");
  }
  EXPECT_TRUE(found) << queue.dump();

  // An admin's missed call may come from anyone, even a family not to be written to; an
  // owner-less lead's call is the asker's.
  execute_sql(db(), "UPDATE leads SET stage_id = ?1 WHERE id = ?2", {stage_ids["lost"], own});
  // The agent's family has just been moved to a lost stage, so this one is the open family left.
  // Taking its owner away makes the call fall to the person who asked, the admin.
  execute_sql(db(), "UPDATE leads SET owner_id = NULL WHERE id = ?1", {other});
  EXPECT_EQ(pulse("missed_call", admin)["lead_id"], other);
  EXPECT_EQ(query_row(db(), "SELECT user_id FROM calls WHERE lead_id = ?1", {other})["user_id"], admin_id);
}

TEST_F(Sample, APersonsSmsIsAnsweredWithinTwentyFiveSeconds) {
  // The owner is the admin and the sender will be the agent, two different people, so that both
  // notices can be told apart at the end.
  const int64_t lead = family({{"owner_id", admin_id}});
  const int64_t sent = call("messages.send", {{"lead_id", lead}, {"channel", "sms"}, {"body", "Salom"}}, agent)["id"];
  // Delay 2 s, the reply chance taken, the longest reply delay, the second phrase.
  script_engine_draws({0.99, 0.33, 0.9999, pick(1, GENERAL.size())});
  int64_t seconds = 0;
  // One pass of the engine for each second of test time: the pass runs first, then the clock
  // moves. The limit of 40 lies above the allowed 25, so a reply that comes late or not at all
  // ends the loop and fails the check after it instead of running on.
  while (count("SELECT COUNT(*) FROM messages WHERE direction = 'in'") == 0 && seconds < 40) {
    pass();
    advance(1);
    ++seconds;
  }
  EXPECT_LE(seconds, 25);
  const json reply = last_inbound();
  EXPECT_EQ(reply["body"], GENERAL[1]);
  EXPECT_EQ(reply["channel"], "sms");
  EXPECT_EQ(reply["status"], "received");
  EXPECT_EQ(reply["seen"], false);
  EXPECT_TRUE(reply["subject"].is_null());
  EXPECT_TRUE(reply["campaign_id"].is_null());
  EXPECT_TRUE(reply["user_id"].is_null());
  // An inbound message has no delivery of its own to wait for, so both times are the same.
  EXPECT_EQ(reply["delivered_at"], reply["created_at"]);
  const json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1 ORDER BY id DESC LIMIT 1", {lead});
  EXPECT_EQ(entry["title"], "Dilnoza replied");
  EXPECT_EQ(entry["kind"], "sms");
  EXPECT_EQ(entry["meta"], json({{"message_id", reply["id"]}}));
  // A reply is a real contact and sets the lead's last contact to the moment of the message.
  EXPECT_EQ(lead_row(lead)["last_contact_at"], reply["created_at"]);
  // The owner and the sender are told, each once.
  const auto told = query_rows(db(), "SELECT user_id FROM notices WHERE kind = 'message.received' ORDER BY id");
  // ASSERT and not EXPECT, because the two lines after it index into the list.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0]["user_id"], admin_id);
  EXPECT_EQ(told[1]["user_id"], agent_id);
  EXPECT_EQ(status_of(sent), "delivered");
}

TEST_F(Sample, AtMostOneReplyWaitsPerFamily) {
  const int64_t lead = family();
  // Writes a message that is still only sent, together with the job that will deliver it. The
  // following pass() runs that job, and the turn to delivered is where the engine draws whether
  // the family answers. Fields given by a case overwrite the defaults.
  auto delivered = [&](const json& fields) {
    json row = {{"lead_id", lead}, {"status", "sent"}};
    for (auto& [k, v] : fields.items()) row[k] = v;
    const int64_t id = raw_message(row);
    enqueue_job(db(), "message_step", 0, {{"message_id", id}, {"status", "delivered"}});
    return id;
  };
  // The reply chance by origin: a campaign's 3 in 100, a person's 1 in 3, an automation's 1 in 6.
  struct Case {
    json origin;
    double draw;
    bool queued;
  } cases[] = {
      {{{"campaign_id", 4}, {"user_id", agent_id}}, 0.0299, true},
      {{{"campaign_id", 4}, {"user_id", agent_id}}, 0.031, false},
      {{{"user_id", agent_id}, {"automation_id", 2}}, 0.333, true},
      {{{"user_id", agent_id}}, 0.334, false},
      {{{"automation_id", 2}}, 0.166, true},
      {{{"automation_id", 2}}, 0.167, false},
      {json::object(), 0.0, false},
  };
  // The draws lie just on either side of each limit: 0.0299 and 0.031 around 3/100, 0.333 and
  // 0.334 around 1/3, 0.166 and 0.167 around 1/6. The rows with two origins show the order: a
  // campaign counts before the person who sent it, and a person before the automation. A message
  // with no origin gets no reply even on a draw of 0.0.
  for (const Case& c : cases) {
    // A reply left waiting by the case before would block the next one, so the queue is emptied
    // first.
    execute_sql(db(), "DELETE FROM jobs");
    delivered(c.origin);
    // The first draw decides on the reply; the second is there for its delay, which is drawn only
    // when a reply is queued.
    script_engine_draws({c.draw, 0.0});
    pass();
    EXPECT_EQ(replies_pending(lead), c.queued ? 1 : 0) << c.origin.dump() << " " << c.draw;
  }
  // While one waits, a second delivered message queues no further reply.
  delivered({{"user_id", agent_id}});
  script_engine_draws({0.0, 0.0});
  pass();
  EXPECT_EQ(replies_pending(lead), 1);
  // Nor while a reply is still unread.
  execute_sql(db(), "DELETE FROM jobs");
  // Unseen inbound mail is the second thing that holds a reply back. The jobs were cleared just
  // before, so a waiting reply cannot be the reason for the zero below.
  raw_message({{"lead_id", lead}, {"direction", "in"}, {"status", "received"}});
  delivered({{"user_id", agent_id}});
  script_engine_draws({0.0, 0.0});
  pass();
  EXPECT_EQ(replies_pending(lead), 0);
  // Outside the sample workspace nobody answers.
  execute_sql(db(), "UPDATE messages SET seen = 1");
  // The messages were just marked as seen, so neither an unread reply nor a waiting one stands in
  // the way, and the draws of 0.0 would take any chance. What is left to stop the reply is this
  // setting.
  put_setting(db(), "is_demo", false);
  delivered({{"user_id", agent_id}});
  script_engine_draws({0.0, 0.0});
  pass();
  EXPECT_EQ(replies_pending(lead), 0);
}

TEST_F(Sample, TheReplyPoolFollowsTheCategoryThenTheWords) {
  auto tmpl = [&](const std::string& category) {
    return insert_row(db(), "templates",
                      {{"name", category},
                       {"channel", "sms"},
                       {"body", "x"},
                       {"category", category},
                       {"created_at", now_iso()},
                       {"updated_at", now_iso()}});
  };
  // The rows are chosen for their order of precedence. "reminder" with "Price list" stays in the
  // trial pool, so that category comes before the payment words; "follow_up" with "PRICE" goes to
  // payment, but with "Salom" to the general pool, so that category has no pool of its own. The
  // words are found in any case and also inside longer words.
  struct Case {
    std::optional<std::string> category;
    std::string body;
    const std::vector<std::string>* pool;
  } cases[] = {
      {"trial", "Salom", &TRIAL},
      {"reminder", "Price list", &TRIAL},
      {"promo", "Come to a TRIAL lesson", &TRIAL},  // words of rule 2 come before the category of rule 3
      {"promo", "Salom", &PAYMENT},
      {"payment", "Salom", &PAYMENT},
      {"follow_up", "The PRICE is lower now", &PAYMENT},
      {std::nullopt, "Fresh coffee for parents", &PAYMENT},  // a word inside a longer word
      {std::nullopt, "Narx 900 000 so'm", &PAYMENT},
      {"win_back", "Salom", &WIN_BACK},
      {std::nullopt, "We miss you, Dilnoza", &WIN_BACK},
      {std::nullopt, "Please come back", &WIN_BACK},
      {"welcome", "Salom", &WELCOME},
      {std::nullopt, "Welcome to the centre", &WELCOME},
      {std::nullopt, "Thank you for your visit", &WELCOME},
      {"follow_up", "Salom", &GENERAL},
      {std::nullopt, "", &GENERAL},
  };
  for (const Case& c : cases) {
    const std::vector<std::string>& pool = *c.pool;
    for (size_t i = 0; i < pool.size(); ++i) {
      // A new family for each line of the pool, so that no earlier message or reply of the same
      // family is in play.
      const int64_t lead = family();
      json fields = {{"lead_id", lead}, {"body", c.body}, {"user_id", agent_id}};
      if (c.category) fields["template_id"] = tmpl(*c.category);
      const int64_t m = raw_message(fields);
      script_engine_draws({pick(i, pool.size())});
      ASSERT_EQ(simulate_reply(db(), lead, "app", m, false), "Dilnoza replied");
      EXPECT_EQ(last_inbound()["body"], pool[i]) << c.body << " " << c.category.value_or("-");
    }
  }
  // A family that writes first opens with one of its own lines.
  for (size_t i = 0; i < OPENERS.size(); ++i) {
    // There is no message to answer here, so the reply is written as a first contact, and the
    // script needs the phrase draw alone.
    script_engine_draws({pick(i, OPENERS.size())});
    simulate_reply(db(), family(), "sms", std::nullopt, false);
    EXPECT_EQ(last_inbound()["body"], OPENERS[i]);
  }
}

TEST_F(Sample, AReplyKeepsTheSubjectAndCampaignOfWhatItAnswers) {
  const int64_t lead = family();
  const int64_t campaign =
      insert_row(db(), "campaigns", {{"name", "Open day"}, {"channel", "email"}, {"created_at", now_iso()}});
  // The mail has no user, and the family is made without an owner, which leaves nobody in
  // particular to tell about the answer.
  const int64_t mail =
      raw_message({{"lead_id", lead}, {"channel", "email"}, {"subject", "Open day"}, {"campaign_id", campaign}});
  simulate_reply(db(), lead, "email", mail, false);
  json reply = last_inbound();
  EXPECT_EQ(reply["subject"], "Re: Open day");
  EXPECT_EQ(reply["campaign_id"], campaign);
  EXPECT_EQ(reply["channel"], "email");
  // No owner and no sender: everyone is told, once.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices WHERE user_id IS NULL AND kind = 'message.received'"), 1);

  // The same mail answered on another channel: the subject belongs to an email reply and is
  // dropped in the app.
  simulate_reply(db(), lead, "app", mail, false);
  EXPECT_TRUE(last_inbound()["subject"].is_null());
  // Two fallbacks at once: a channel the engine does not know becomes SMS, and an id without a
  // message gives an opening line and no campaign.
  simulate_reply(db(), lead, "pigeon", 999999, false);  // a message that is gone: the family writes first
  reply = last_inbound();
  EXPECT_EQ(reply["channel"], "sms");
  EXPECT_NE(std::find(OPENERS.begin(), OPENERS.end(), reply["body"].get<std::string>()), OPENERS.end());
  EXPECT_TRUE(reply["campaign_id"].is_null());

  const int64_t inbound = count("SELECT COUNT(*) FROM messages WHERE direction = 'in'");
  // An unknown family gives an empty result instead of an error, and the unchanged count shows
  // that nothing was written on the way.
  EXPECT_FALSE(simulate_reply(db(), 999999, "sms", std::nullopt, false));
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'in'"), inbound);
}

// Three pulses in a row, each one changing what the next can choose from: the first leaves an
// unseen reply with the agent's family, the second one with the other family, and the last has to
// start a conversation.
TEST_F(Sample, APulsedReplyAnswersTheAgentsOwnFamiliesFirst) {
  const int64_t theirs = family({{"owner_id", agent_id}});
  const int64_t others = family({{"owner_id", admin_id}});
  const int64_t closed = family({{"owner_id", agent_id}, {"stage_id", stage_ids["lost"]}});
  const int64_t by_mail = family({{"owner_id", agent_id}});
  // The times are set against the expected choice. This message is the oldest of the four, so
  // ownership must count before recency. The closed family's message is newer, but its stage rules
  // it out, and the newer one to the agent's other family went by email and is passed over as
  // well.
  raw_message({{"lead_id", theirs}, {"status", "delivered"}, {"created_at", "2026-12-08T09:00:00Z"}});
  raw_message({{"lead_id", others}, {"status", "read"}, {"channel", "app"}, {"created_at", "2026-12-08T10:00:00Z"}});
  raw_message({{"lead_id", closed}, {"status", "delivered"}, {"created_at", "2026-12-08T11:00:00Z"}});
  raw_message({{"lead_id", by_mail}, {"status", "read"}, {"channel", "email"}, {"created_at", "2026-12-08T11:00:00Z"}});
  json r = pulse("reply", agent);
  EXPECT_EQ(r["lead_id"], theirs);
  EXPECT_EQ(r["title"], "Dilnoza replied");
  // A pulsed reply tells everyone.
  EXPECT_TRUE(query_row(db(), "SELECT user_id FROM notices ORDER BY id DESC LIMIT 1")["user_id"].is_null());
  // The family now has an unseen reply, so the next one comes from another family.
  r = pulse("reply", agent);
  EXPECT_EQ(r["lead_id"], others);
  // The answer comes back on the channel of the message it answers, which was the app.
  EXPECT_EQ(last_inbound()["channel"], "app");
  // Once read, a reply is its family's newest message, so nothing is left to answer: an open
  // family of the agent writes first, by SMS when it has no app.
  execute_sql(db(), "UPDATE messages SET seen = 1");
  // Handing this family to the admin leaves the agent a single open one, so the result does not
  // depend on how the engine would choose between two.
  execute_sql(db(), "UPDATE leads SET owner_id = ?1 WHERE id = ?2", {admin_id, theirs});
  execute_sql(db(), "UPDATE leads SET app_installed = 0 WHERE id = ?1", {by_mail});
  r = pulse("reply", agent);
  EXPECT_EQ(r["lead_id"], by_mail);
  EXPECT_EQ(last_inbound()["channel"], "sms");
  EXPECT_NE(std::find(OPENERS.begin(), OPENERS.end(), last_inbound()["body"].get<std::string>()), OPENERS.end());
}

TEST_F(Sample, TheSampleTurnBringsAnEnquiry) {
  put_setting(db(), "demo_activity", true);
  // Ten seconds in the past, so the turn is due at the very next pass.
  put_setting(db(), "sim_next_at", iso_from_epoch(clock_ - 10));
  // A delivered message a minute old in a family past the first stage: this is what the second
  // half of the turn can answer.
  raw_message({{"lead_id", family({{"stage_id", stage_ids["contacted"]}})},
               {"status", "delivered"},
               {"created_at", seconds_ago(60)}});
  const int64_t leads = count("SELECT COUNT(*) FROM leads");
  // The next moment, the enquiry's draws, then the reply chance taken and its phrase.
  script_engine_draws({0.5, 0.0, 0.0, 0.0, 0.1, 0.1, 0.0, 0.1, 0.0, 0.5, 0.1, 0.1, 0.0, 0.29, 0.0});
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), leads + 1);
  // One turn may do both things: the enquiry was counted above, and the reply came in the same
  // pass.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'in'"), 1);
  // The turn sets its own next moment, and the first draw of the script decides how far off it is:
  // 0.5 gives 120 seconds.
  const json next = *get_setting(db(), "sim_next_at");
  EXPECT_EQ(next, json(iso_from_epoch(clock_ + 120)));

  // With 24 leads waiting in the first stage nobody new enquires.
  for (int64_t n = count("SELECT COUNT(*) FROM leads WHERE stage_id = ?1", {stage_ids["new"]}); n < 24; ++n) family();
  put_setting(db(), "sim_next_at", iso_from_epoch(clock_));
  const int64_t before = count("SELECT COUNT(*) FROM leads");
  // The script has no draws for an enquiry, just the next moment and the reply chance. That chance
  // was taken at 0.29 above and is refused at 0.9, so this turn changes nothing in the register.
  script_engine_draws({0.5, 0.9});
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), before);
}

}  // namespace
}  // namespace crm::test
