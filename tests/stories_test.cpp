// The analyst's stories and the insight cards, on small workspaces with known figures.
#include <gtest/gtest.h>

#include "db/clock.h"
#include "desk_fixture.h"
#include "mentra/stories/stories.h"
#include "mentra/viewer.h"

namespace crm {
namespace {

constexpr int64_t kNow = test::kFixedNow;  // 16:53 at UTC+5
// In seconds, to be added to the epoch time of kNow.
constexpr int64_t kMin = 60, kHour = 3600, kDay = 86400;

// A moment as the tables store it, counted from the fixed clock: negative offsets lie in the past.
// No figure then depends on when the tests run.
std::string at(int64_t offset) { return iso_from_epoch(kNow + offset); }

// Adds a second agent, two viewers and builders that write rows straight into the tables. A test
// therefore knows each row behind a figure, and can set columns such as created_at to any age it
// needs.
class Stories : public test::Desk {
 protected:
  void SetUp() override {
    test::Desk::SetUp();
    // The flag says whether the viewer sees the whole workspace. With false, the stories count the
    // rows of that user, plus the new leads that nobody owns.
    leader = {admin_id, true};
    own = {agent_id, false};
    // Owner of the rows that the agent's view must leave out and the leader's view must count.
    other_agent = insert_row(db(), "users",
                             {{"username", "shahlo"},
                              {"password_hash", ""},
                              {"full_name", "Shahlo Karimova"},
                              {"role", "agent"},
                              {"created_at", now_iso()}});
  }

  // A lead at a stage, created `age` seconds ago; more columns in `fields`.
  int64_t lead(const std::string& name, const std::string& stage, int64_t age, json fields = json::object()) {
    fields["full_name"] = name;
    fields["stage_id"] = stage_ids[stage];
    // A created_at given in the fields wins over the age. The stage date then follows the creation
    // date, so a lead made with "enrolled" and an age of two days also counts as enrolled two days
    // ago, unless the test gives its own stage_changed_at.
    if (!fields.contains("created_at")) fields["created_at"] = at(-age);
    if (!fields.contains("stage_changed_at")) fields["stage_changed_at"] = fields["created_at"];
    return raw_lead(fields);
  }
  // An outcome of nullopt is stored as null and stands for a call that has not been finished. The
  // duration is kept even then, so a test can check that such seconds are left out.
  void call_on(int64_t lead_id, int64_t user, const std::optional<std::string>& outcome, int64_t ago,
               int64_t seconds = 60) {
    insert_row(db(), "calls",
               {{"lead_id", lead_id},
                {"user_id", user},
                {"started_at", at(-ago)},
                {"duration_sec", seconds},
                {"outcome", outcome ? json(*outcome) : json(nullptr)}});
  }
  // Without a user the message is either one from the family (direction "in") or an automated one
  // (direction "out"). Incoming messages are unread unless seen is passed as true.
  void message_on(int64_t lead_id, const std::string& direction, std::optional<int64_t> user, int64_t ago,
                  const std::string& body = "Hello", bool seen = false) {
    insert_row(db(), "messages",
               {{"lead_id", lead_id},
                {"user_id", user ? json(*user) : json(nullptr)},
                {"channel", "sms"},
                {"direction", direction},
                {"body", body},
                {"seen", seen ? 1 : 0},
                {"created_at", at(-ago)}});
  }
  // Here a positive offset is in the future, unlike the "ago" arguments of the other builders:
  // -kHour is an hour overdue, kHour is due in an hour.
  void task_on(std::optional<int64_t> lead_id, int64_t assignee, int64_t due_in, const std::string& kind = "call") {
    insert_row(db(), "tasks",
               {{"lead_id", lead_id ? json(*lead_id) : json(nullptr)},
                {"assignee_id", assignee},
                {"title", "Call back"},
                {"kind", kind},
                {"due_at", at(due_in)},
                {"created_at", at(-kDay)}});
  }

  // Four answered calls at 10:30 local on earlier days: the centre's best window opens at 09:00.
  void calls_at_half_past_ten() {
    const int64_t old = lead("Old", "contacted", 30 * kDay);
    // From 16:53, going back 6 h 23 min gives 10:30, and i more days keep the hour. The helper
    // also leaves one open lead, "Old", in the workspace, which a test that counts leads has to
    // allow for.
    for (int i = 1; i <= 4; ++i) call_on(old, agent_id, "interested", 6 * kHour + 23 * kMin + i * kDay);
  }

  Viewer leader, own;
  int64_t other_agent = 0;
};

// ---------------------------------------------------------------------------------------
// The desk now

TEST_F(Stories, DeskNowOfAnEmptyWorkspace) {
  // With nothing decided the share is 0% and not a division by zero. The suggested questions are
  // printed even when there is nothing to report.
  EXPECT_EQ(story_desk_now(db(), leader),
            "## The desk now\n\n"
            "- 0 leads are open, 0 of them hot\n"
            "- 0 new leads are not called yet\n"
            "- 0 enrolled and 0 lost in the last 30 days (0% went our way)\n"
            "- 0 families are waiting for an answer\n"
            "- 0 follow-ups are overdue\n\n"
            "### You can ask me\n\n"
            "- Who should I call first today?\n"
            "- Which source brings the families who enrol?\n"
            "- How is the team doing this month?\n"
            "- Why are we losing leads?\n"
            "- What is the forecast for this month?\n"
            "- Write a follow-up message for a lead by name");
}

TEST_F(Stories, DeskNowAgentSeesOwnLeadsAndUnassignedNewOnes) {
  // The agent's: one hot open lead, two enrolled and one lost in 30 days, one unread family.
  const int64_t mine = lead("Mine", "contacted", kDay, {{"owner_id", agent_id}, {"temperature", "hot"}});
  lead("Won 1", "enrolled", 2 * kDay, {{"owner_id", agent_id}});
  lead("Won 2", "enrolled", 3 * kDay, {{"owner_id", agent_id}});
  lead("Lost", "lost", 4 * kDay, {{"owner_id", agent_id}});
  // Enrolled 40 days ago, so outside the 30-day window. That leaves two enrolled and one lost: 2
  // of 3 is 66.7%, shown as 67%. Counting this one would give 75%.
  lead("Old win", "enrolled", 40 * kDay, {{"owner_id", agent_id}});
  message_on(mine, "in", std::nullopt, kHour);
  // A second unread message on the same lead: the line counts families, so it stays at one.
  message_on(mine, "in", std::nullopt, 2 * kHour);
  // Nobody's new lead that only got an automated message is still waiting; one with an
  // unfinished call is not.
  const int64_t automated = lead("Nobody's", "new", kHour);
  message_on(automated, "out", std::nullopt, 30 * kMin);
  const int64_t dialled = lead("Dialled", "new", kHour);
  call_on(dialled, agent_id, std::nullopt, 10 * kMin);
  // A colleague's: an open lead with an unread message, a new lead, and an overdue task.
  const int64_t theirs = lead("Theirs", "new", kHour, {{"owner_id", other_agent}});
  message_on(theirs, "in", std::nullopt, kHour);
  task_on(theirs, other_agent, -kHour);
  task_on(mine, agent_id, -kMin);
  task_on(mine, agent_id, kHour);

  // The two lead counts have different scopes. Open leads are the agent's own, here just "Mine";
  // new leads not called also take in those without an owner, here "Nobody's". The colleague's
  // lead, message and task appear in neither.
  const std::string agent_view = story_desk_now(db(), own);
  EXPECT_NE(agent_view.find("- 1 lead is open, 1 of them hot\n"
                            "- 1 new lead is not called yet\n"
                            "- 2 enrolled and 1 lost in the last 30 days (67% went our way)\n"
                            "- 1 family is waiting for an answer\n"
                            "- 1 follow-up is overdue\n"),
            std::string::npos)
      << agent_view;
  // The leader's four open leads are "Mine", "Nobody's", "Dialled" and "Theirs". Two of them,
  // "Nobody's" and "Theirs", still wait for a call, and the colleague's unread family and overdue
  // task raise those counts from one to two.
  const std::string leader_view = story_desk_now(db(), leader);
  EXPECT_NE(leader_view.find("- 4 leads are open, 1 of them hot\n"
                             "- 2 new leads are not called yet\n"
                             "- 2 enrolled and 1 lost in the last 30 days (67% went our way)\n"
                             "- 2 families are waiting for an answer\n"
                             "- 2 follow-ups are overdue\n"),
            std::string::npos)
      << leader_view;
}

TEST_F(Stories, DeskNowShareOfDecidedLeadsRoundsHalvesUp) {
  lead("Won", "enrolled", kDay);
  lead("Lost", "lost", kDay);
  EXPECT_NE(story_desk_now(db(), leader).find("1 enrolled and 1 lost in the last 30 days (50% went our way)"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Today so far

TEST_F(Stories, TodayOfAnEmptyWorkspace) {
  // When no new lead, unread message or overdue follow-up exists, the closing line falls back to
  // the pipeline.
  EXPECT_EQ(story_today(db(), leader),
            "## Today so far\n\n"
            "- 0 new leads came in; 0 not called yet\n"
            "- 0 calls, 0 answered, 0 min on the phone\n"
            "- 0 messages sent\n"
            "- 0 enrolments today\n"
            "- 0 families are waiting for an answer\n"
            "- 0 follow-ups are still due today, 0 overdue\n\n"
            "Nothing is waiting: a good moment to work the pipeline. [Open the pipeline](/pipeline).");
}

TEST_F(Stories, TodayCountsTheLocalDayForTheViewer) {
  // 16:53 local: the local day began at 19:00 UTC the day before, 16 h 53 min ago.
  const int64_t since_midnight = 16 * kHour + 53 * kMin;
  // Created an hour ago and so today's one new lead. The next lead was created a minute before
  // local midnight, which a count by the last 24 hours would wrongly include.
  const int64_t mine = lead("Mine", "contacted", kHour, {{"owner_id", agent_id}});
  lead("Yesterday", "contacted", since_midnight + kMin, {{"owner_id", agent_id}});
  // Created three days ago but moved to its stage an hour ago. It is no new lead today, yet it is
  // today's enrolment, since enrolments go by stage_changed_at.
  const int64_t won = lead("Won", "enrolled", 3 * kDay, {{"owner_id", agent_id}, {"stage_changed_at", at(-kHour)}});
  // The agent's talk time is 50 + 40 = 90 seconds, shown as 1 min because the rest is cut. The
  // unanswered call adds to the calls and to the seconds, but not to the answered ones.
  call_on(mine, agent_id, "interested", kHour, 50);
  call_on(won, agent_id, "no_answer", 2 * kHour, 40);
  call_on(won, agent_id, std::nullopt, 30 * kMin, 500);  // unfinished: not counted
  call_on(mine, other_agent, "interested", kHour, 600);  // a colleague's
  message_on(mine, "out", agent_id, kHour);
  // Sent by the colleague on the agent's lead. Messages and calls belong to the user who made them
  // and not to the owner of the lead, so the agent's view shows one message.
  message_on(mine, "out", other_agent, kHour);
  task_on(mine, agent_id, 2 * kHour);

  EXPECT_EQ(story_today(db(), own),
            "## Today so far\n\n"
            "- 1 new lead came in; 0 not called yet\n"
            "- 2 calls, 1 answered, 1 min on the phone\n"
            "- 1 message sent\n"
            "- 1 enrolment today\n"
            "- 0 families are waiting for an answer\n"
            "- 1 follow-up is still due today, 0 overdue\n\n"
            "Nothing is waiting: a good moment to work the pipeline. [Open the pipeline](/pipeline).");
  // The leader's view adds the colleague's call: 50 + 40 + 600 = 690 seconds, cut to 11 min. The
  // unfinished call with its 500 seconds is still left out.
  EXPECT_NE(story_today(db(), leader).find("- 3 calls, 2 answered, 11 min on the phone\n- 2 messages sent\n"),
            std::string::npos);
}

TEST_F(Stories, TodayEndsAtLocalMidnightAndPicksOneClosingLine) {
  // 23:30 local: a follow-up at 00:10 the next local day is not due today.
  set_test_clock(kNow + 6 * kHour + 37 * kMin);
  // The builders count from kNow and not from the moved clock, so the 6 h 37 min must be added
  // again to each offset. Forty minutes after 23:30 is 00:10.
  task_on(std::nullopt, agent_id, 6 * kHour + 37 * kMin + 40 * kMin);
  task_on(std::nullopt, agent_id, 6 * kHour + 37 * kMin - kMin);  // a minute ago: overdue only
  // Due at 23:40, still before local midnight: the one follow-up that counts as due today.
  task_on(std::nullopt, agent_id, 6 * kHour + 37 * kMin + 10 * kMin);
  std::string text = story_today(db(), own);
  EXPECT_NE(text.find("- 1 follow-up is still due today, 1 overdue\n\nFirst: the overdue follow-ups. "
                      "[Open follow-ups](/tasks)."),
            std::string::npos)
      << text;

  // From here each added row outranks the one before it. Unanswered messages come before overdue
  // follow-ups, and new leads come before both, while the older rows stay in place.
  const int64_t family = lead("Family", "contacted", kDay, {{"owner_id", agent_id}});
  message_on(family, "in", std::nullopt, kHour);
  EXPECT_TRUE(story_today(db(), own).ends_with("First: the unanswered messages. [Open the inbox](/inbox)."));
  lead("Waiting", "new", kHour);
  EXPECT_TRUE(story_today(db(), own).ends_with("First: the new leads. [Open the call queue](/calls)."));
}

// ---------------------------------------------------------------------------------------
// Hot leads

TEST_F(Stories, HotLeadsWhenThereAreNone) {
  // The two viewers get the same text except for "your", which tells the agent that the answer
  // covers their own leads and not the centre's.
  EXPECT_EQ(story_hot_leads(db(), own),
            "## Hot leads\n\nThere are no hot leads among your open leads now. The warmest are worth a call: "
            "[open leads](/leads).");
  EXPECT_EQ(story_hot_leads(db(), leader),
            "## Hot leads\n\nThere are no hot leads among open leads now. The warmest are worth a call: "
            "[open leads](/leads).");
}

TEST_F(Stories, HotLeadsShowEightLinesAndCountQuietOnesAmongAll) {
  // Twelve hot leads; scores 90 .. 79, so the eight highest are listed.
  std::vector<int64_t> ids;
  // The first six leads are five days old and the other six one day old. With no contact recorded,
  // age alone decides who is quiet, so the younger half cannot be.
  for (int i = 0; i < 12; ++i)
    ids.push_back(lead("Hot " + std::to_string(i), "contacted", (i < 6 ? 5 : 1) * kDay,
                       {{"temperature", "hot"}, {"score", 90 - i}, {"course_id", course_id}}));
  // Tie on score: the lower id comes first.
  execute_sql(db(), "UPDATE leads SET score = 90 WHERE id = ?1", {ids[1]});
  message_on(ids[0], "out", agent_id, 2 * kDay);  // contacted two days ago: not quiet
  call_on(ids[2], agent_id, "no_answer", kHour);  // an unanswered call is no contact
  // A real contact, but eight days back, so it does not save the lead from being quiet. It does
  // change the line, which gives the days since that contact in place of "not contacted yet".
  call_on(ids[3], agent_id, "interested", 8 * kDay);
  // The column on the lead counts as a contact as well, without any call or message row behind it.
  execute_sql(db(), "UPDATE leads SET last_contact_at = ?1 WHERE id = ?2", {at(-kHour), ids[4]});
  // Quiet: 1, 2, 3 and 5 (created five days ago, no contact since), and the two dropped ones
  // have none either but were created a day ago.
  const std::string text = story_hot_leads(db(), leader);
  const std::string line = " \u00b7 Contacted \u00b7 IELTS preparation \u00b7 ";
  // The first sentence counts all twelve leads, while the list breaks off after "Hot 7". The four
  // below it, with scores from 82 to 79, are therefore in the total but have no line.
  const std::string expected =
      "## Hot leads\n\n12 leads are hot among open leads; 4 had no contact for three days or more.\n\n"
      "- [Hot 0](/leads?lead=" +
      std::to_string(ids[0]) + ") \u00b7 score 90" + line +
      "last contact 2 days ago\n"
      "- [Hot 1](/leads?lead=" +
      std::to_string(ids[1]) + ") \u00b7 score 90" + line +
      "not contacted yet\n"
      "- [Hot 2](/leads?lead=" +
      std::to_string(ids[2]) + ") \u00b7 score 88" + line +
      "not contacted yet\n"
      "- [Hot 3](/leads?lead=" +
      std::to_string(ids[3]) + ") \u00b7 score 87" + line +
      "last contact 8 days ago\n"
      "- [Hot 4](/leads?lead=" +
      std::to_string(ids[4]) + ") \u00b7 score 86" + line +
      "last contact today\n"
      "- [Hot 5](/leads?lead=" +
      std::to_string(ids[5]) + ") \u00b7 score 85" + line +
      "not contacted yet\n"
      "- [Hot 6](/leads?lead=" +
      std::to_string(ids[6]) + ") \u00b7 score 84" + line +
      "not contacted yet\n"
      "- [Hot 7](/leads?lead=" +
      std::to_string(ids[7]) + ") \u00b7 score 83" + line +
      "not contacted yet\n\n"
      "Call the quiet ones first: a hot lead cools within a week.";
  EXPECT_EQ(text, expected);

  // The agent owns only two of them, one quiet.
  execute_sql(db(), "UPDATE leads SET owner_id = ?1 WHERE id IN (?2, ?3)", {agent_id, ids[5], ids[9]});
  // "Hot 5" is five days old without contact and so quiet; "Hot 9" is one day old and is not. The
  // second was below the leader's eight lines, but the agent's count starts again from their own
  // leads.
  EXPECT_NE(story_hot_leads(db(), own).find("2 leads are hot among your open leads; 1 had no contact"),
            std::string::npos);
}

TEST_F(Stories, HotLeadCreatedFourDaysAgoIsQuietTwoDaysAgoIsNot) {
  // A lead never contacted is measured from its creation. Two days is inside the three allowed;
  // the four-day-old lead added next is past them and raises the quiet count to one.
  lead("Fresh", "contacted", 2 * kDay, {{"temperature", "hot"}});
  EXPECT_NE(story_hot_leads(db(), leader).find("1 lead is hot among open leads; 0 had no contact"), std::string::npos);
  lead("Old", "contacted", 4 * kDay, {{"temperature", "hot"}});
  EXPECT_NE(story_hot_leads(db(), leader).find("2 leads are hot among open leads; 1 had no contact"),
            std::string::npos);
}

// ---------------------------------------------------------------------------------------
// The funnel

TEST_F(Stories, FunnelOfAnEmptyWorkspaceListsEveryStage) {
  // Stages without leads keep their line, so the list always shows the whole funnel. The two
  // closing stages have no monthly fee, and without late leads there is no sentence about a narrow
  // place.
  EXPECT_EQ(story_funnel(db(), leader),
            "## The funnel now\n\n"
            "- **New enquiry**: 0 leads, 0 so'm a month\n"
            "- **Contacted**: 0 leads, 0 so'm a month\n"
            "- **Qualified**: 0 leads, 0 so'm a month\n"
            "- **Trial lesson**: 0 leads, 0 so'm a month\n"
            "- **Enrolled**: 0 leads\n"
            "- **Lost**: 0 leads\n\n"
            "In the last 30 days 0 leads came in, 0 enrolled and 0 were lost: 0% of what was decided went our way.");
}

TEST_F(Stories, FunnelNamesTheOpenStageWithMostLateLeads) {
  // The allowance is set on "enrolled" too, to show that a closing stage gets no late count even
  // when its leads have been there longer than it allows.
  execute_sql(db(), "UPDATE stages SET sla_hours = 24 WHERE key IN ('contacted', 'trial', 'enrolled')");
  execute_sql(db(), "UPDATE stages SET sla_hours = 1 WHERE key = 'qualified'");
  // In the stage for 25 hours against 24 allowed, so late. They were created 40 days ago, which
  // keeps them out of the leads that came in during the last 30 days.
  for (int i = 0; i < 3; ++i)
    lead("Late " + std::to_string(i), "contacted", 40 * kDay,
         {{"value", 500000}, {"owner_id", agent_id}, {"stage_changed_at", at(-25 * kHour)}});
  lead("On time", "contacted", kDay, {{"value", 250000}, {"stage_changed_at", at(-23 * kHour)}});
  // Exactly 24 hours in a stage that allows 24 is not late: the time must be exceeded.
  lead("Exactly", "trial", kDay, {{"stage_changed_at", at(-24 * kHour)}});
  lead("One late", "qualified", kDay, {{"stage_changed_at", at(-2 * kHour)}});
  // After 90 days in its stage this lead is still not late, because the stage has no allowance to
  // measure it against.
  lead("No allowance", "new", 90 * kDay);
  for (int i = 0; i < 5; ++i) lead("Won", "enrolled", 2 * kDay);  // late, but never the narrow place
  lead("Lost", "lost", 2 * kDay);

  // Contacted adds up to 3 × 500 000 + 250 000 = 1 750 000. Nine leads came in: "On time",
  // "Exactly", "One late", the five won and the lost one. Five of the six decided were won, 83.3%,
  // shown as 83%. Contacted has three late leads against one in Qualified, so it is named.
  EXPECT_EQ(story_funnel(db(), leader),
            "## The funnel now\n\n"
            "- **New enquiry**: 1 lead, 0 so'm a month\n"
            "- **Contacted**: 4 leads, 1 750 000 so'm a month \u00b7 3 past the time allowed\n"
            "- **Qualified**: 1 lead, 0 so'm a month \u00b7 1 past the time allowed\n"
            "- **Trial lesson**: 1 lead, 0 so'm a month\n"
            "- **Enrolled**: 5 leads\n"
            "- **Lost**: 1 lead\n\n"
            "In the last 30 days 9 leads came in, 5 enrolled and 1 were lost: 83% of what was decided went our way.\n\n"
            "The narrow place is **Contacted**: 3 leads have been there longer than the 24 hours allowed. "
            "[Open the pipeline](/pipeline) and move them or close them.");

  // The agent's own leads only, every stage still listed; one late lead reads "1 lead has".
  execute_sql(db(), "UPDATE leads SET owner_id = NULL WHERE full_name IN ('Late 1', 'Late 2')");
  // Of the three late leads only "Late 0" still belongs to the agent. Its fee is 500 000, and
  // since it was created 40 days ago the agent's last 30 days show no leads coming in.
  const std::string mine = story_funnel(db(), own);
  EXPECT_NE(mine.find("- **New enquiry**: 0 leads, 0 so'm a month\n"
                      "- **Contacted**: 1 lead, 500 000 so'm a month \u00b7 1 past the time allowed\n"),
            std::string::npos)
      << mine;
  EXPECT_NE(mine.find("In the last 30 days 0 leads came in, 0 enrolled and 0 were lost"), std::string::npos);
  EXPECT_TRUE(
      mine.ends_with("**Contacted**: 1 lead has been there longer than the 24 hours allowed. "
                     "[Open the pipeline](/pipeline) and move them or close them."));
}

// ---------------------------------------------------------------------------------------
// The team, a report card and the first response

AgentMetrics figures(int64_t id, const std::string& name, int64_t median, int64_t measured) {
  // Sets the parts that the first-response story reads and leaves the other figures at their
  // defaults. The median means something only when measured is above zero.
  AgentMetrics m;
  m.user = {{"id", id}, {"full_name", name}};
  m.response_minutes = median;
  m.responses_measured = measured;
  return m;
}

TEST(TeamLines, RankGradeConversionResponseAndFirstStrength) {
  // The same shape as one entry of the report's "agents" list, from which team_story_text builds
  // its lines.
  const json item = {{"rank", 2},
                     {"user", {{"id", 7}, {"full_name", "Dilnoza Rahimova"}}},
                     {"grade", "A+"},
                     {"score", 93},
                     {"metrics", {{"conversion", 31}, {"response_minutes", 75}}},
                     {"strengths", {"Books the trial on the first call", "Second"}}};
  // Only the first strength is used, with its first letter made small because it continues the
  // line. The 75 minutes are written as 1 h 15 min.
  EXPECT_EQ(team_line(item),
            "2. [Dilnoza Rahimova](/team/7) \u00b7 **A+** (93) \u00b7 31% enrolled \u00b7 first "
            "response 1 h 15 min \u00b7 books the trial on the first call");
  // With no strength to show the line still ends with its separator, so the parts before it keep
  // their places.
  json bare = item;
  bare["strengths"] = json::array();
  EXPECT_TRUE(team_line(bare).ends_with("first response 1 h 15 min \u00b7 "));
  bare["strengths"] = {3, "Later"};  // the first element is not a text
  EXPECT_TRUE(team_line(bare).ends_with(" \u00b7 "));
  // Missing members turn into 0 or an empty text and do not throw, so an incomplete report still
  // gives a line.
  EXPECT_EQ(team_line(json::object()),
            "0. [](/team/0) \u00b7 **** (0) \u00b7 0% enrolled \u00b7 first response 0 min "
            "\u00b7 ");

  // Elements that are not texts are skipped, so the 2 leaves no empty bullet. A member that is no
  // list, or a report that is no object, gives an empty text.
  EXPECT_EQ(bullet_list({{"strengths", {"One", 2, "Three"}}}, "strengths"), "- One\n- Three");
  EXPECT_EQ(bullet_list({{"strengths", "One"}}, "strengths"), "");
  EXPECT_EQ(bullet_list(json::array(), "strengths"), "");
  // Unlike bullet_list, this keeps one line for each element. The number 5 and the object whose
  // title is not a text both come out as a line with empty parts.
  EXPECT_EQ(coaching_lines({{{"title", "Ask first"}, {"detail", "Two questions."}}, 5, {{"title", 1}}}),
            "- **Ask first**: Two questions.\n- ****: \n- ****: ");
  EXPECT_EQ(coaching_lines(json::object()), "");
}

TEST(TeamStory, SummaryRankedLinesAndTheCoachNote) {
  const json agent = {{"rank", 1},
                      {"user", {{"id", 4}, {"full_name", "Aziz"}}},
                      {"grade", "B"},
                      {"score", 75},
                      {"metrics", {{"conversion", 20}, {"response_minutes", 4}}},
                      {"strengths", {"Quick"}}};
  json second = agent;
  second["rank"] = 2;
  second["user"] = {{"id", 5}, {"full_name", "Shahlo"}};
  // The note is looked up by its id: "speed" is passed over, the first "coach" is taken and the
  // second ignored. The order of the insights therefore matters only between notes with the same
  // id.
  const json report = {{"summary", "Two agents."},
                       {"agents", {agent, second}},
                       {"insights",
                        {{{"id", "speed"}, {"title", "Not this"}, {"detail", "x"}},
                         {{"id", "coach"}, {"title", "Coach note"}, {"detail", "Call sooner."}},
                         {{"id", "coach"}, {"title", "Second"}, {"detail", "y"}}}}};
  EXPECT_EQ(team_story_text(report, 7),
            "## The team, last 7 days\n\nTwo agents.\n\n" + team_line(agent) + "\n" + team_line(second) +
                "\n\n**Coach note.** Call sooner.\n\n[Open the team's report cards](/team).");
  // Missing parts leave their blank lines behind: summary, agent lines and note are all empty
  // here, and three pairs of line breaks remain between the heading and the link.
  EXPECT_EQ(team_story_text({{"agents", json::array()}, {"insights", {{{"id", "speed"}}}}}, 30),
            "## The team, last 30 days\n\n\n\n\n\n[Open the team's report cards](/team).");
}

TEST_F(Stories, AgentCardStoryFromTheFigures) {
  AgentMetrics m = figures(agent_id, "Aziz Person", 75, 4);
  // One call and one enrolment check the singular forms, and 90 minutes of talk must read 1 h 30
  // min.
  m.calls = 1, m.talk_minutes = 90, m.answered_rate = 64, m.leads_handled = 12, m.enrolled = 1, m.conversion = 8;
  m.script_adherence = 70, m.avg_call_score = 81;
  // The story must carry the same summary, strengths and improvements as the card built from the
  // same figures. Taking them from the card here keeps the test free of their wording, which may
  // change.
  const json card = agent_card(db(), m, {m}, 30, false);
  const std::string text = story_agent_card(db(), m, {m}, 30, true);
  EXPECT_TRUE(text.starts_with("## Your figures\n\n" + card.value("summary", std::string()) +
                               "\n\n"
                               "- 1 call \u00b7 1 h 30 min on the phone \u00b7 64% answered\n"
                               "- 12 leads handled, 1 enrolment (8%)\n"
                               "- First response: 1 h 15 min\n"
                               "- Script covered: 70% \u00b7 average call score 81\n\n"
                               "### What goes well\n\n" +
                               bullet_list(card, "strengths") + "\n\n### What to work on\n\n" +
                               bullet_list(card, "improvements") + "\n\n### This week\n\n"))
      << text;
  EXPECT_TRUE(text.ends_with("\n\n[Open the full report](/team/" + std::to_string(agent_id) + ")."));
  // The median of 75 is still set, but with no responses measured it must not be shown. The last
  // argument, now false, puts the agent's name in the heading in place of "Your figures".
  m.responses_measured = 0;
  const std::string theirs = story_agent_card(db(), m, {m}, 30, false);
  EXPECT_TRUE(theirs.starts_with("## Aziz Person\n\n"));
  EXPECT_NE(theirs.find("\n- First response: no new leads in the period\n"), std::string::npos);
}

TEST_F(Stories, FirstResponseMediansForLeadershipAndForOneAgent) {
  // Six minutes is past the target of five, and the unowned lead at exactly five is not. The
  // leader therefore sees two waiting, this one and the colleague's, while the agent sees one.
  lead("Late", "new", 6 * kMin, {{"owner_id", agent_id}});
  lead("Exactly", "new", 5 * kMin);
  lead("Colleague's", "new", kHour, {{"owner_id", other_agent}});
  // Best score first: Shahlo, then Aziz, then a third agent with nothing measured.
  const std::vector<AgentMetrics> agents = {figures(other_agent, "Shahlo Karimova", 6, 1),
                                            figures(agent_id, "Aziz Person", 3, 5), figures(99, "Nobody", 1, 0)};
  // The middle of the agents' medians 6 and 3 is 4.5, shown as 4 min. It is not weighted by leads:
  // five leads at 3 min against one at 6 would give 3. "Nobody" has nothing measured and is left
  // out of both the median and the list, which runs from the fastest.
  EXPECT_EQ(story_first_response(db(), leader, agents),
            "## First response\n\nThe target is 5 minutes. The median over the last 30 days is **4 min**.\n\n"
            "- Aziz Person: 3 min to the first call (5 leads measured)\n"
            "- Shahlo Karimova: 6 min to the first call (1 lead measured)\n\n"
            "2 new leads are waiting longer than the target right now. [Open the call queue](/calls).");
  // The agent gets their own line, and the headline median is taken from it alone: 3 min.
  EXPECT_EQ(story_first_response(db(), own, agents),
            "## First response\n\nThe target is 5 minutes. The median over the last 30 days is **3 min**.\n\n"
            "- Aziz Person: 3 min to the first call (5 leads measured)\n\n"
            "1 new lead is waiting longer than the target right now. [Open the call queue](/calls).");
  // Equal medians keep the score order; a stored real target counts as 5, a whole one as itself.
  execute_sql(db(), "INSERT INTO settings (key, value_json) VALUES ('first_response_minutes', '7.0')");
  // With medians 4, 4 and 9 the middle one is 4. The two agents at 4 min must stay in the order
  // they were passed in, so the sort by median has to be stable.
  const std::vector<AgentMetrics> tied = {figures(other_agent, "Shahlo Karimova", 4, 1),
                                          figures(agent_id, "Aziz Person", 4, 2), figures(98, "Third", 9, 1)};
  std::string text = story_first_response(db(), leader, tied);
  EXPECT_NE(text.find("is **4 min**.\n\n- Shahlo Karimova: 4 min to the first call (1 lead measured)\n- Aziz Person"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("The target is 5 minutes."), std::string::npos);
  execute_sql(db(), "UPDATE settings SET value_json = '60' WHERE key = 'first_response_minutes'");
  // No agents passed means no median, so words stand in its place. The target of 60 is read as it
  // is, and the agent's own lead, six minutes old, is no longer past it.
  EXPECT_EQ(story_first_response(db(), own, {}),
            "## First response\n\nThe target is 60 minutes. The median over the last 30 days is **not measured "
            "yet**.\n\nNo new lead was reached in the period.\n\n"
            "0 new leads are waiting longer than the target right now. [Open the call queue](/calls).");
}

// ---------------------------------------------------------------------------------------
// Sources

class SourcesStory : public Stories {
 protected:
  // A source with its monthly cost and leads created a day ago, `won` of them enrolled.
  void source(const std::string& name, int64_t monthly_cost, int leads, int won) {
    // The counter makes the key differ even when two sources share a name, which one of the tests
    // below needs.
    const int64_t id = insert_row(
        db(), "sources", {{"key", name + std::to_string(++made)}, {"name", name}, {"monthly_cost", monthly_cost}});
    // The first `won` leads of the source are enrolled and the rest stay open, all inside the
    // 90-day window.
    for (int i = 0; i < leads; ++i) lead(name + " lead", i < won ? "enrolled" : "contacted", kDay, {{"source_id", id}});
  }
  int made = 0;
};

TEST_F(SourcesStory, NothingToCompareWithoutRecentSourcedLeads) {
  // Neither lead may count: one has no source, the other has one but was created 91 days ago, a
  // day outside the window.
  lead("Unsourced", "new", kDay);
  lead("Old", "new", 91 * kDay, {{"source_id", source_id}});
  EXPECT_EQ(story_sources(db()),
            "## Sources\n\nNo lead has a source in the last 90 days, so there is nothing to compare yet.");
}

TEST_F(SourcesStory, CostPerEnrolmentIsThreeMonthsCutToThousands) {
  struct Case {
    int64_t monthly;
    int leads, won;
    std::optional<int64_t> cost;
  };
  // The cost is three months of the monthly price divided by the enrolments, then cut down to
  // whole thousands. A missing cost and a cost of zero are different results: the second still
  // belongs to a paid source.
  const std::vector<Case> cases = {
      {250000, 8, 4, 187000},        // 750 000 / 4 = 187 500
      {100, 2, 1, 0},                // 300 so'm: 0 thousand, still a cost
      {0, 3, 1, std::nullopt},       // free
      {900000, 3, 0, std::nullopt},  // nothing enrolled
  };
  for (size_t i = 0; i < cases.size(); ++i)
    source("S" + std::to_string(i), cases[i].monthly, cases[i].leads, cases[i].won);
  // The rows come with the highest share first, and at equal shares the one with more leads first:
  // S0 (4 of 8) stands before S1 (1 of 2). The cases are written in that order so that they can be
  // compared by index.
  const std::vector<SourceFigures> rows = sources_rows(db());
  // Stops the test on a mismatch, because the loop below indexes the rows. It also shows that a
  // source without recent leads gets no row: the desk's own source has none here.
  ASSERT_EQ(rows.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(rows[i].name, "S" + std::to_string(i));
    EXPECT_EQ(rows[i].cost_per_enrolment, cases[i].cost) << i;
  }
  EXPECT_EQ(rows[0].conversion_percent, 50);
  const std::string text = story_sources(db());
  // A cost cut to zero is still printed, while the free source checked next ends its line after
  // the percentage.
  EXPECT_NE(text.find("- **S1**: 2 leads, 1 enrolled (50%) \u00b7 0 so'm for each enrolment\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("- **S2**: 3 leads, 1 enrolled (33%)\n"), std::string::npos) << text;
}

TEST_F(SourcesStory, BestDearestAndWeakestSentences) {
  source("Telegram", 0, 4, 2);             // 50%, too few leads to be named
  source("Referral", 0, 10, 4);            // 40%: best
  source("Flyers", 0, 5, 2);               // 40%, fewer leads: after Referral
  source("Instagram ads", 600000, 10, 1);  // 10%, dearest: 1 800 000
  source("Radio", 300000, 7, 1);           // 14%: weakest once the dearest is skipped
  source("Street", 0, 5, 0);               // 0%, never best
  // Instagram ads cost 3 × 600 000 for one enrolment and Radio 3 × 300 000 for one, so the first
  // is the dearest. The closing paragraph names the best source, then the dearest, then the
  // weakest.
  const std::string text = story_sources(db());
  EXPECT_EQ(text,
            "## Sources, last 90 days\n\n"
            "- **Telegram**: 4 leads, 2 enrolled (50%)\n"
            "- **Referral**: 10 leads, 4 enrolled (40%)\n"
            "- **Flyers**: 5 leads, 2 enrolled (40%)\n"
            "- **Radio**: 7 leads, 1 enrolled (14%) \u00b7 900 000 so'm for each enrolment\n"
            "- **Instagram ads**: 10 leads, 1 enrolled (10%) \u00b7 1 800 000 so'm for each enrolment\n"
            "- **Street**: 5 leads, 0 enrolled (0%)\n\n"
            "**Referral** brings the families who enrol: 40% of its leads did. "
            "**Instagram ads** costs the most, 1 800 000 so'm for each enrolment: look at it before the next budget. "
            "**Street** sends leads that rarely enrol (0%): check how fast they are called.\n\n"
            "[Open the sources report](/reports/sources).");
}

TEST_F(SourcesStory, WeakestOnlyAtFourteenPercentOrLessAndDearestWithoutBest) {
  // One of seven is 14.3%, shown as 14%, and 3 × 500 000 for one enrolment makes it the dearest.
  // It would also qualify as the weakest, but a source is not blamed twice in the same paragraph.
  source("Billboard", 500000, 7, 1);  // 14%, the dearest, so never the weakest
  source("Leaflets", 0, 20, 3);       // 15%: no weakest sentence
  source("Small", 200000, 3, 1);
  std::string text = story_sources(db());
  // Leaflets is the best at just 15%: what counts is five leads and an enrolment, not a high
  // share. Small has a better share but only three leads, so it is listed and not named.
  EXPECT_EQ(text,
            "## Sources, last 90 days\n\n"
            "- **Small**: 3 leads, 1 enrolled (33%) \u00b7 600 000 so'm for each enrolment\n"
            "- **Leaflets**: 20 leads, 3 enrolled (15%)\n"
            "- **Billboard**: 7 leads, 1 enrolled (14%) \u00b7 1 500 000 so'm for each enrolment\n\n"
            "**Leaflets** brings the families who enrol: 15% of its leads did. **Billboard** costs the most, "
            "1 500 000 so'm for each enrolment: look at it before the next budget.\n\n"
            "[Open the sources report](/reports/sources).");

  // No source with five leads and an enrolment: the dearest sentence opens the paragraph.
  execute_sql(db(), "DELETE FROM leads");
  // The earlier sources still exist but have no leads now, so this one stands alone in the list.
  // Its two leads are too few for the best, yet enough for it to be the dearest at 3 × 500 000.
  source("Paid", 500000, 2, 1);
  text = story_sources(db());
  EXPECT_NE(text.find(" for each enrolment\n\n**Paid** costs the most, 1 500 000 so'm"), std::string::npos) << text;
}

TEST_F(SourcesStory, EqualHighestCostsNameTheLaterSourceDearest) {
  source("Alpha", 100000, 5, 1);  // 20%, 300 000
  source("Beta", 100000, 6, 1);   // 17%, 300 000, later in the sorted order
  source("Beta", 0, 5, 0);        // another source of the same name, 0%: skipped as weakest
  source("Gamma", 0, 5, 0);       // 0%: the weakest
  // Alpha and Beta both come to 3 × 100 000 for one enrolment. The tie is settled by place in the
  // list, where 20% stands before 17%, so the later one, Beta, is named.
  const std::string text = story_sources(db());
  EXPECT_NE(text.find("**Beta** costs the most, 300 000 so'm"), std::string::npos) << text;
  EXPECT_NE(text.find("**Gamma** sends leads that rarely enrol (0%)"), std::string::npos) << text;
}

// ---------------------------------------------------------------------------------------
// The month's forecast

class Forecast : public Stories {
 protected:
  void SetUp() override {
    Stories::SetUp();
    // Fixed probabilities make the expected count easy to work out: each trial lead adds a half
    // and each contacted lead a quarter.
    execute_sql(db(), "UPDATE stages SET probability = 50 WHERE key = 'trial'");
    execute_sql(db(), "UPDATE stages SET probability = 25 WHERE key = 'contacted'");
  }
  // Sets the goal for each user, leadership and inactive accounts included, so that a test can
  // show whose goal is left out of the sum.
  void goals(int64_t each) { execute_sql(db(), "UPDATE users SET monthly_enrol_goal = ?1", {each}); }
};

TEST_F(Forecast, MonthStartsAtLocalMidnightOfTheFirst) {
  // Local December begins at 19:00 UTC on 30 November.
  lead("November", "enrolled", 10 * kDay, {{"stage_changed_at", "2026-11-30T18:59:59Z"}});
  // One second later than the lead above, and exactly the first moment of the local month, so it
  // counts. The first lead is still in November by local time.
  lead("December", "enrolled", 10 * kDay, {{"stage_changed_at", "2026-11-30T19:00:00Z"}});
  lead("Trial", "trial", kDay, {{"value", 900000}});
  // An odd fee, so that half of it is not a whole number and the cut in the total can be seen.
  lead("Trial 2", "trial", kDay, {{"value", 300001}});
  lead("Contacted", "contacted", kDay, {{"value", 400000}});
  lead("Other agent's won, admin's lead", "enrolled", kDay, {{"owner_id", admin_id}});
  // Takes the second agent's goal out of the team's. After goals(3) three users have a goal of 3,
  // but the sum must be 3 and not 6 or 9.
  execute_sql(db(), "UPDATE users SET active = 0 WHERE id = ?1", {other_agent});
  goals(3);
  const ForecastFigures f = forecast_figures(db());
  EXPECT_EQ(f.enrolled_this_month, 2);
  // Two trial leads at 50% and one contacted lead at 25%: 1 + 0.25.
  EXPECT_DOUBLE_EQ(f.expected_enrolments, 1.25);
  EXPECT_EQ(f.team_goal, 3);           // only the active agent; leadership has no goal that counts
  EXPECT_EQ(f.expected_fees, 700000);  // (450 000 + 150 000.5 + 100 000), integer division
  // The expected 1.25 is shown as 1, and 2 + 1 = 3 just meets the goal of 3. The stages run from
  // the latest back, and their fees are the full monthly sums, not weighted by the probability.
  EXPECT_EQ(story_forecast(db()),
            "## The month's forecast\n\n"
            "2 enrolled so far this month, and about 1 more expected from the open pipeline: **3 enrolments**. "
            "That meets the team's goal of 3.\n\n"
            "Expected first-month fees from the pipeline: **700 000 so'm**.\n\n"
            "- **Trial lesson**: 2 leads at 50% \u00b7 1 200 001 so'm a month\n"
            "- **Contacted**: 1 lead at 25% \u00b7 400 000 so'm a month\n\n"
            "[Open the forecast](/reports/forecast).");
}

TEST_F(Forecast, GoalSentenceAndRoundingOfTheExpectedCount) {
  // A goal of zero counts as no goal, and the sentence about it is left out.
  goals(0);
  // With an empty pipeline there are no stage lines, but the blank lines around them remain.
  EXPECT_EQ(story_forecast(db()),
            "## The month's forecast\n\n"
            "0 enrolled so far this month, and about 0 more expected from the open pipeline: **0 enrolments**.\n\n"
            "Expected first-month fees from the pipeline: **0 so'm**.\n\n\n\n"
            "[Open the forecast](/reports/forecast).");
  // 2.5 expected rounds to 3; 2.49 to 2.
  for (int i = 0; i < 5; ++i) lead("Trial", "trial", kDay);
  // Five trial leads at 50% are 2.5, shown as 3. With one enrolled that makes 4 against a goal of
  // 12, so 8 are missing.
  goals(6);  // two active agents: 12
  lead("Won", "enrolled", kDay);
  std::string text = story_forecast(db());
  EXPECT_NE(
      text.find("1 enrolled so far this month, and about 3 more expected from the open pipeline: **4 enrolments**. "
                "The team's goal is 12: 8 enrolments short. The nearest are the leads in the last two stages below."),
      std::string::npos)
      << text;
  execute_sql(db(), "UPDATE stages SET probability = 49 WHERE key = 'trial'");
  lead("Contacted", "contacted", kDay);
  execute_sql(db(), "UPDATE stages SET probability = 0 WHERE key = 'contacted'");
  // Moved by hand to make a sixth trial lead, since the count with six leads must fall just under
  // 2.5.
  execute_sql(db(), "UPDATE leads SET stage_id = ?1 WHERE full_name = 'Contacted'", {stage_ids["trial"]});
  execute_sql(db(), "UPDATE stages SET probability = 41 WHERE key = 'trial'");  // 6 × 41 = 2.46
  EXPECT_NE(story_forecast(db()).find("about 2 more"), std::string::npos);
  for (int i = 0; i < 8; ++i) lead("Won", "enrolled", kDay);
  // 9 won + 2 expected = 11 against 12: a shortfall of one enrolment.
  EXPECT_NE(story_forecast(db()).find("The team's goal is 12: 1 enrolment short."), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Who to call first

TEST_F(Stories, NothingUrgentToCall) {
  // Hot and new, yet not urgent: the call an hour ago takes it out of the new leads that wait and
  // out of the hot leads gone quiet.
  lead("Called", "new", kDay, {{"temperature", "hot"}});
  // The highest id is that of the lead inserted on the line above.
  call_on(query_int(db(), "SELECT MAX(id) FROM leads"), agent_id, "interested", kHour);
  task_on(std::nullopt, agent_id, 2 * kDay);  // due tomorrow
  EXPECT_EQ(
      who_to_call_first(db(), leader),
      "## Who to call first\n\nNothing is urgent right now: no new lead is waiting, no call is promised for today "
      "and nobody is waiting for an answer.\n\nA good moment to work the pipeline: [open the hot leads](/leads).");
}

TEST_F(Stories, CallFirstListsEachLeadOnceFromTheEarliestSource) {
  // Has no owner, so it is on the agent's list as well as the leader's.
  const int64_t fresh = lead("Fresh Family", "new", 12 * kMin, {{"source_id", source_id}, {"course_id", course_id}});
  task_on(fresh, agent_id, kHour);  // also promised today: listed once, as a new lead
  const int64_t promised = lead("Promised", "contacted", 9 * kDay, {{"owner_id", agent_id}});
  task_on(promised, agent_id, kHour);
  // Two hours before 16:53 is 14:53, the time the line must show for a call overdue since earlier
  // today.
  const int64_t overdue = lead("Overdue", "contacted", 9 * kDay, {{"owner_id", agent_id}});
  task_on(overdue, agent_id, -2 * kHour);
  const int64_t late = lead("Two days", "contacted", 9 * kDay, {{"owner_id", agent_id}});
  // The 49 hours are written as 2 days. Past yesterday the line counts days and gives no time.
  task_on(late, agent_id, -2 * kDay - kHour);
  const int64_t yesterday = lead("Yesterday", "contacted", 9 * kDay, {{"owner_id", agent_id}});
  // A follow-up counts as a promised call just as a call does. It was due at 15:53 the day before,
  // so the line says "since yesterday".
  task_on(yesterday, agent_id, -kDay - kHour, "follow_up");
  task_on(yesterday, agent_id, -kHour, "visit");  // other kinds are not promised calls
  const int64_t wrote = lead("Wrote", "contacted", 9 * kDay, {{"owner_id", agent_id}});
  message_on(wrote, "in", std::nullopt, 2 * kDay, "Is there   a group\non Saturdays?");
  // The newer of the two messages is the one quoted. Its 80 letters are cut to 69 and an ellipsis,
  // 70 characters in all.
  message_on(wrote, "in", std::nullopt, kDay + kHour, std::string(80, 'x'));
  const int64_t cold =
      lead("Cold Hot", "qualified", 9 * kDay, {{"owner_id", agent_id}, {"temperature", "hot"}, {"score", 81}});
  // The last contact was five days ago, longer than the three days a hot lead is given, so the
  // lead closes the list with its score.
  call_on(cold, agent_id, "interested", 5 * kDay);
  // The colleague's unread family and quiet hot lead are not the agent's.
  const int64_t theirs = lead("Theirs", "contacted", 9 * kDay, {{"owner_id", other_agent}, {"temperature", "hot"}});
  message_on(theirs, "in", std::nullopt, kHour);

  const std::string mine = who_to_call_first(db(), own);
  const auto link = [](const std::string& name, int64_t id) {
    return "[" + name + "](/leads?lead=" + std::to_string(id) + ")";
  };
  // The groups follow each other: new leads, overdue calls, calls promised for today, unanswered
  // messages, quiet hot leads. Within the overdue calls the oldest comes first, and the promised
  // one is due an hour after 16:53, at 17:53.
  EXPECT_EQ(mine,
            "## Who to call first\n\n"
            "1. " +
                link("Fresh Family", fresh) +
                " \u00b7 New enquiry \u00b7 IELTS preparation: a new lead from "
                "Instagram, waiting 12 min\n"
                "2. " +
                link("Two days", late) +
                " \u00b7 Contacted: a promised call, 2 days overdue\n"
                "3. " +
                link("Yesterday", yesterday) +
                " \u00b7 Contacted: a promised call, overdue since yesterday\n"
                "4. " +
                link("Overdue", overdue) +
                " \u00b7 Contacted: a promised call, overdue since 14:53 today\n"
                "5. " +
                link("Promised", promised) +
                " \u00b7 Contacted: a call promised for 17:53\n"
                "6. " +
                link("Wrote", wrote) + " \u00b7 Contacted: wrote yesterday and has no answer yet: \u201c" +
                std::string(69, 'x') +
                "\u2026\u201d\n"
                "7. " +
                link("Cold Hot", cold) +
                " \u00b7 Qualified: hot (score 81), but no contact for 5 days\n\n"
                "Start at the top: [open the call queue](/calls).");
  // The colleague's lead is both an unanswered family and a quiet hot lead. It takes its place
  // from the earlier of the two groups and is not repeated in the later one.
  const std::string all = who_to_call_first(db(), leader);
  // Leadership also sees the colleague's family, who wrote more recently.
  EXPECT_NE(all.find("6. " + link("Theirs", theirs) +
                     " \u00b7 Contacted: wrote today and has no answer yet: \u201cHello"
                     "\u201d\n7. " +
                     link("Wrote", wrote)),
            std::string::npos)
      << all;
}

TEST_F(Stories, CallFirstStopsAtEightLinesAndAddsTheBestHour) {
  std::vector<int64_t> ids;
  // Ages run from 20 minutes down to 12, and the longest wait comes first. "New 8", the most
  // recent, is the ninth and falls off the list.
  for (int i = 0; i < 9; ++i) ids.push_back(lead("New " + std::to_string(i), "new", (20 - i) * kMin));
  calls_at_half_past_ten();
  const std::string text = who_to_call_first(db(), leader);
  EXPECT_NE(text.find("8. [New 7]"), std::string::npos) << text;
  EXPECT_EQ(text.find("[New 8]"), std::string::npos);
  // The four answered calls at 10:30 are what adds the sentence about the best hours; all four
  // were answered, hence 100%. The window is two hours wide and starts at 09:00, not at the time
  // of the calls.
  EXPECT_TRUE(
      text.ends_with("\n\nStart at the top: [open the call queue](/calls). Families answer best at "
                     "09:00\u201311:00 (100% of calls)."))
      << text;
}

// ---------------------------------------------------------------------------------------
// Lost leads

TEST_F(Stories, NoLostLeadsForLeaderAndAgent) {
  // Lost 91 days ago, one day outside the window, so it counts for neither viewer.
  lead("Long ago", "lost", 100 * kDay, {{"stage_changed_at", at(-91 * kDay)}});
  EXPECT_EQ(lost_answer(db(), leader), "## Lost leads\n\nNo lead was lost among leads in the last 90 days.");
  EXPECT_EQ(lost_answer(db(), own), "## Lost leads\n\nNo lead was lost among your leads in the last 90 days.");
}

TEST_F(Stories, OneLostLeadIsAllOfThem) {
  // The advice for a family that does not answer names the best time to call. No calls are
  // recorded here, so there is no measured window and "the evening" stands in for it.
  lead("Gone", "lost", kDay, {{"value", 600000}, {"owner_id", agent_id}, {"lost_reason", "Never answers the phone"}});
  const std::string expected =
      "## Why leads are lost, last 90 days\n\n1 lead was lost, worth 600 000 so'm a month.\n\n"
      "- **Never answers the phone**: 1 lead (100%). To change it: write in the Orrinvale app or by SMS before the "
      "second call, and call at the evening.\n\n[Open the lost leads](/leads).";
  EXPECT_EQ(lost_answer(db(), own), expected);
  // After the change of owner the agent's answer is empty while the leader's text stays the same
  // to the letter.
  execute_sql(db(), "UPDATE leads SET owner_id = ?1", {other_agent});
  EXPECT_EQ(lost_answer(db(), own), "## Lost leads\n\nNo lead was lost among your leads in the last 90 days.");
  EXPECT_EQ(lost_answer(db(), leader), expected);
}

TEST_F(Stories, SevenReasonsGiveSixLinesWithSharesOfAll) {
  // These make 18 leads, and the blank one below makes 19. The empty reason is stored as null, so
  // that null and an empty text are both tested and must join in one line of 4 + 1 = 5.
  const std::vector<std::pair<std::string, int>> reasons = {
      {"Too expensive", 5}, {"", 4},         {"Chose another centre", 3}, {"Too far and no time", 2},
      {"Moved away", 2},    {"Location", 1}, {"Could not reach", 1}};
  for (const auto& [reason, n] : reasons)
    for (int i = 0; i < n; ++i)
      lead("Lost", "lost", kDay, {{"value", 100000}, {"lost_reason", reason.empty() ? json(nullptr) : json(reason)}});
  lead("Blank", "lost", kDay, {{"value", 100000}, {"lost_reason", ""}});  // joins "No reason written"
  // The shares are of all 19 leads and not of those listed: 5 of 19 is 26%, 3 is 16%, 2 is 11% and
  // 1 is 5%. The six lines therefore do not add up to 100%.
  const std::string text = lost_answer(db(), leader);
  EXPECT_TRUE(
      text.starts_with("## Why leads are lost, last 90 days\n\n19 leads were lost, worth 1 900 000 so'm a "
                       "month.\n\n- **Too expensive**: 5 leads (26%). To change it: say what the family gets"))
      << text;
  EXPECT_NE(text.find("\n- **No reason written**: 5 leads (26%). To change it: ask for the reason when closing a lead: "
                      "without it nothing can be fixed.\n- **Chose another centre**: 3 leads (16%). To change it: call "
                      "within five minutes"),
            std::string::npos)
      << text;
  // This reason speaks of both distance and time. The advice about time is checked first and wins,
  // so the order of the keyword groups decides.
  EXPECT_NE(text.find("- **Too far and no time**: 2 leads (11%). To change it: offer the evening and the weekend "
                      "groups, and the online group, before closing the lead."),
            std::string::npos);
  EXPECT_NE(text.find("- **Location**: 1 lead (5%). To change it: name the nearest branch and the online group.\n\n"
                      "[Open the lost leads](/leads)."),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Could not reach"), std::string::npos);  // the seventh reason
  EXPECT_NE(text.find("- **Moved away**: 2 leads (11%). To change it: ask what would have changed the decision, and "
                      "write it on the lead."),
            std::string::npos);
}

TEST_F(Stories, LostAdviceByKeywords) {
  // Keywords are found inside a longer reason and in capitals too. The last reason matches none of
  // them, so it is printed unchanged and gets the general advice.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Cannot AFFORD it",
       "say what the family gets and offer the free trial before the price; mention the discount "
       "for a second child."},
      {"Went to a COMPETITOR",
       "call within five minutes and book the trial on the first call, before another centre does."},
      {"Busy parents", "offer the evening and the weekend groups, and the online group, before closing the lead."},
      {"No answer", "write in the Orrinvale app or by SMS before the second call, and call at 18:00\u201320:00."},
      {"Distance", "name the nearest branch and the online group."},
      {"No reason given", "ask for the reason when closing a lead: without it nothing can be fixed."},
      {"\u041f\u0415\u0420\u0415\u0415\u0425\u0410\u041b\u0418",
       "ask what would have changed the decision, and write it on the lead."},
  };
  // One lead of three gives 33%. The hours are passed in each time, but they show up just in the
  // advice for a family that does not answer.
  for (const auto& [reason, advice] : cases)
    EXPECT_EQ(lost_reason_line({{"reason", reason}, {"leads", 1}}, "18:00\u201320:00", 3),
              "- **" + reason + "**: 1 lead (33%). To change it: " + advice);
  // A total of zero gives 0% and no division by zero, and a missing reason leaves the name empty.
  EXPECT_EQ(lost_reason_line({{"leads", 2}}, "x", 0),
            "- ****: 2 leads (0%). To change it: ask what would have changed "
            "the decision, and write it on the lead.");
}

// ---------------------------------------------------------------------------------------
// Insight cards

class Cards : public Stories {
 protected:
  void SetUp() override {
    Stories::SetUp();
    // Without a goal there is no forecast card, so the other tests see the cards they are about
    // and nothing more. The tests of the forecast card set a goal themselves.
    execute_sql(db(), "UPDATE users SET monthly_enrol_goal = 0");
  }
  // Asked as an ordinary agent, through the API and not by calling the builders. The cards still
  // cover the whole centre: the overdue test counts a colleague's tasks.
  json cards() { return call("ai.insights", json::object(), agent); }
  // The ids in the order of the answer, for the tests that check sorting.
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    for (const json& c : cards()) out.push_back(c["id"]);
    return out;
  }
  // Asks again each time, so it shows the rows as they are at that moment. A card that is absent
  // comes back as null, which one test relies on.
  json card(const std::string& id) {
    for (const json& c : cards())
      if (c["id"] == id) return c;
    return nullptr;
  }
};

TEST_F(Cards, EmptyWorkspaceHasNoCards) { EXPECT_EQ(cards(), json::array()); }

TEST_F(Cards, WaitingCardCountsLeadsPastTheTarget) {
  // At exactly five minutes the target is not yet missed, so there is no card at all.
  lead("Exactly", "new", 5 * kMin);
  EXPECT_EQ(cards(), json::array());
  lead("Older", "new", 6 * kMin + 59);
  lead("Oldest", "new", 75 * kMin);
  // The stored value is not a whole number, so the default of 5 applies. If it were read as 7, the
  // lead that has waited just under seven minutes would not count.
  execute_sql(db(), "INSERT INTO settings (key, value_json) VALUES ('first_response_minutes', '7.0')");
  EXPECT_EQ(card("waiting"),
            json({{"id", "waiting"},
                  {"tone", "danger"},
                  {"title", "2 new leads are waiting for a first call"},
                  {"detail",
                   "Oldest has waited 1 h 15 min. The target is 5 minutes: a lead called in the first five "
                   "minutes enrols far more often."},
                  {"metric", "2 leads"},
                  {"action", {{"label", "Open the call queue"}, {"route", "/calls"}}}}));
  // The wait is counted in whole minutes: 6 min 59 s is 6, which is not more than the new target
  // of 6. Only the oldest lead is left.
  execute_sql(db(), "UPDATE settings SET value_json = '6' WHERE key = 'first_response_minutes'");
  EXPECT_EQ(card("waiting")["title"], "1 new lead is waiting for a first call");
  EXPECT_EQ(card("waiting")["metric"], "1 lead");
}

TEST_F(Cards, UnreadOverdueAndQuietHotLeads) {
  const int64_t family = lead("Family", "contacted", kDay);
  // Three unread messages from one family: the title counts families, the metric and the detail
  // count messages. The one already seen, added below, changes neither.
  for (int i = 0; i < 3; ++i) message_on(family, "in", std::nullopt, kHour);
  message_on(family, "in", std::nullopt, kHour, "read", true);
  for (int i = 0; i < 4; ++i) task_on(std::nullopt, other_agent, -kHour);
  lead("Quiet", "qualified", 5 * kDay, {{"temperature", "hot"}, {"score", 77}});
  lead("Quieter", "qualified", 5 * kDay, {{"temperature", "hot"}, {"score", 70}});
  // Two hot leads that must not be counted as quiet: this one had contact a day ago, and the next
  // is marked do_not_contact.
  lead("Spoken to", "qualified", 5 * kDay, {{"temperature", "hot"}, {"last_contact_at", at(-kDay)}});
  lead("Asked not to", "qualified", 5 * kDay, {{"temperature", "hot"}, {"do_not_contact", 1}});

  json c = cards();
  ASSERT_EQ(c.size(), 3u) << c.dump();
  EXPECT_EQ(c[0]["id"], "unread");
  EXPECT_EQ(c[0]["title"], "1 family is waiting for an answer");
  EXPECT_EQ(c[0]["detail"],
            "3 messages from families nobody has read yet. An answer within the hour keeps the "
            "conversation alive.");
  EXPECT_EQ(c[0]["metric"], "3");
  // Four overdue follow-ups still have the milder tone. The person with the most of them is named
  // by first name alone.
  EXPECT_EQ(c[1], json({{"id", "overdue"},
                        {"tone", "warning"},
                        {"title", "4 follow-ups are overdue"},
                        {"detail",
                         "4 of them are Shahlo's. A promised call that is not made is the quickest way to "
                         "lose a family."},
                        {"metric", "4"},
                        {"action", {{"label", "Open follow-ups"}, {"route", "/tasks"}}}}));
  EXPECT_EQ(c[2]["id"], "hot-silent");
  EXPECT_EQ(c[2]["title"], "2 hot leads have gone quiet");
  EXPECT_EQ(c[2]["detail"],
            "No contact for three days or more, starting with Quiet (score 77). Hot leads cool within "
            "a week.");
  EXPECT_EQ(c[2]["metric"], "2 leads");

  // The fifth overdue follow-up turns the tone to danger, and the sorting by tone then moves the
  // card to the front.
  task_on(std::nullopt, agent_id, -kMin);
  EXPECT_EQ(card("overdue")["tone"], "danger");
  EXPECT_EQ(ids().front(), "overdue");
  EXPECT_EQ(card("overdue")["title"], "5 follow-ups are overdue");
}

TEST_F(Cards, QuietHotLeadsStartWithTheHighestScore) {
  // A tie on the score goes to the earlier stage, then to the older lead.
  ASSERT_LT(stage_ids["contacted"], stage_ids["qualified"]);
  // Inserted first and in the earlier stage, but with a lower score, so it would be named if age
  // or stage were compared before the score.
  lead("Low", "contacted", 5 * kDay, {{"temperature", "hot"}, {"score", 60}});
  lead("Later stage", "qualified", 5 * kDay, {{"temperature", "hot"}, {"score", 88}});
  lead("Earlier stage", "contacted", 5 * kDay, {{"temperature", "hot"}, {"score", 88}});
  // Same stage, score and creation time as the lead above it, so that just the order of the rows
  // is left to decide between them.
  lead("Newer", "contacted", 5 * kDay, {{"temperature", "hot"}, {"score", 88}});
  const json quiet = card("hot-silent");
  EXPECT_EQ(quiet["title"], "4 hot leads have gone quiet");
  EXPECT_EQ(quiet["detail"],
            "No contact for three days or more, starting with Earlier stage (score 88). Hot leads cool within a "
            "week.");
}

TEST_F(Cards, OverdueWithoutAnAssigneeAccount) {
  execute_sql(db(), "INSERT INTO tasks (assignee_id, title, due_at, created_at) VALUES (999, 'x', ?1, ?1)",
              {at(-kHour)});
  // The task still counts in the title although no user has the id 999. With no name to give, the
  // sentence about whose tasks they are is left out.
  EXPECT_EQ(card("overdue")["detail"], "A promised call that is not made is the quickest way to lose a family.");
  EXPECT_EQ(card("overdue")["title"], "1 follow-up is overdue");
}

TEST_F(Cards, SourceCards) {
  const auto source = [&](const std::string& name, int64_t cost, int leads, int won) {
    const int64_t id = insert_row(db(), "sources", {{"key", name}, {"name", name}, {"monthly_cost", cost}});
    for (int i = 0; i < leads; ++i) lead(name, i < won ? "enrolled" : "contacted", kDay, {{"source_id", id}});
  };
  source("Four", 0, 4, 4);                                    // never the best: too few leads
  // One of five enrolled, at 3 × 400 000. "Four" has a share of 100% but one lead too few, so this
  // source is the best with 20%.
  source("Paid", 400000, 5, 1);                               // 20%, 1 200 000 per enrolment
  EXPECT_EQ(ids(), std::vector<std::string>{"best-source"});  // one paid source gives no dear card
  // Two of ten is also 20%, at 3 × 100 000 / 2 = 150 000 for each enrolment. It is the second paid
  // source, so there is now something to compare and the card for the dearest appears.
  source("Apple", 100000, 10, 2);                             // 20%, earlier in name order
  json best = card("best-source");
  // At equal shares the card names Paid, although Apple has more leads. The story's list breaks
  // such a tie the other way, by the number of leads, so the two may name different sources.
  EXPECT_EQ(best["title"], "Paid brings the families who enrol");
  EXPECT_EQ(best["detail"], "1 of its 5 leads in the last 90 days enrolled (20%), the best of any source.");
  EXPECT_EQ(best["metric"], "20%");
  EXPECT_EQ(best["action"], json({{"label", "Open sources"}, {"route", "/reports/sources"}}));
  EXPECT_EQ(card("dear-source"),
            json({{"id", "dear-source"},
                  {"tone", "neutral"},
                  {"title", "Paid costs the most for each enrolment"},
                  {"detail",
                   "1 200 000 so'm for each family enrolled over 90 days (1 enrolment from 5 leads). Compare "
                   "it with the other paid sources before the next budget."},
                  {"metric", "1 200 000 so'm"},
                  {"action", {{"label", "Open sources"}, {"route", "/reports/sources"}}}}));
}

TEST_F(Cards, ForecastCardHasThreeForms) {
  execute_sql(db(), "UPDATE users SET monthly_enrol_goal = 5 WHERE role = 'agent'");  // two agents: 10
  // Here `won` is the figure in the title, the enrolled leads together with the one expected from
  // the two trial leads at 50%. The tone turns from warning to primary between 7 and 8 of 10, and
  // to success at 10.
  struct Case {
    int won;
    std::string tone, title;
  };
  const std::vector<Case> cases = {
      {7, "warning", "Heading for 7 of 10 enrolments this month"},
      {8, "primary", "Heading for 8 of 10 enrolments this month"},
      {9, "primary", "Heading for 9 of 10 enrolments this month"},
      {10, "success", "On course for 10 enrolments this month"},
      {11, "success", "On course for 11 enrolments this month"},
  };
  execute_sql(db(), "UPDATE stages SET probability = 50 WHERE key = 'trial'");
  lead("Trial", "trial", kDay);
  lead("Trial", "trial", kDay);  // 1.0 expected
  int won = 0;
  for (const Case& c : cases) {
    // Adds leads up to one fewer than the case asks for, since the expected one makes up the rest.
    // The count carries over from case to case, so the cases must be in rising order.
    for (; won + 1 < c.won; ++won) lead("Won", "enrolled", kDay);
    const json f = card("forecast");
    EXPECT_EQ(f["tone"], c.tone) << c.won;
    EXPECT_EQ(f["title"], c.title);
    EXPECT_EQ(f["detail"], std::to_string(c.won - 1) +
                               " enrolled so far and about 1 more expected from the open pipeline, against the team's "
                               "goal of 10.");
    EXPECT_EQ(f["metric"], std::to_string(c.won) + "/10");
  }
  // Taking the goal away removes the card altogether, even with ten leads enrolled.
  execute_sql(db(), "UPDATE users SET monthly_enrol_goal = 0");
  EXPECT_TRUE(card("forecast").is_null());
}

TEST_F(Cards, AllEightCardsSortedByToneDropTheNeutralOne) {
  execute_sql(db(), "UPDATE users SET monthly_enrol_goal = 10 WHERE id = ?1", {agent_id});
  lead("Waiting", "new", kHour);
  const int64_t family = lead("Family", "contacted", kDay);
  message_on(family, "in", std::nullopt, kHour);
  task_on(family, agent_id, -kHour);
  lead("Quiet", "qualified", 5 * kDay, {{"temperature", "hot"}});
  const auto source = [&](const std::string& name, int64_t cost, int leads, int won) {
    const int64_t id = insert_row(db(), "sources", {{"key", name}, {"name", name}, {"monthly_cost", cost}});
    for (int i = 0; i < leads; ++i) lead(name, i < won ? "enrolled" : "contacted", kDay, {{"source_id", id}});
  };
  source("Cheap", 100000, 5, 5);
  // At 3 × 900 000 for one enrolment this is far above Cheap, which comes to 60 000. Two paid
  // sources are needed for the dear-source card to be built at all.
  source("Dear", 900000, 5, 1);
  // Ten of eleven enrolled this month: the forecast card is a success.
  for (int i = 0; i < 4; ++i) lead("Won", "enrolled", kDay);
  calls_at_half_past_ten();
  // The order of building: waiting, unread, overdue, hot-silent, best-source, dear-source,
  // forecast, best-hour; by tone the neutral one is last and dropped.
  EXPECT_EQ(ids(), (std::vector<std::string>{"waiting", "unread", "overdue", "hot-silent", "best-source", "forecast",
                                             "best-hour"}));
  // The four calls of the helper are the only ones in the workspace, so the share in the best
  // window and the share across the day are the same.
  EXPECT_EQ(card("best-hour"), json({{"id", "best-hour"},
                                     {"tone", "primary"},
                                     {"title", "Families answer best at 09:00\u201311:00"},
                                     {"detail", "100% of calls are answered then, against 100% across the day."},
                                     {"metric", "100%"},
                                     {"action", {{"label", "Open activity"}, {"route", "/reports/activity"}}}}));
  // Five overdue make the overdue card danger: it moves up beside the waiting card.
  for (int i = 0; i < 4; ++i) task_on(family, agent_id, -kHour);
  // Within one tone the order of building is kept, so "waiting" stays ahead of "overdue". The
  // dear-source card is still left out as the last of eight; with fewer cards, as in the test of
  // the source cards, it is shown.
  EXPECT_EQ(ids(), (std::vector<std::string>{"waiting", "overdue", "unread", "hot-silent", "best-source", "forecast",
                                             "best-hour"}));
}

TEST_F(Cards, InsightCardFillsNullsForMissingParts) {
  // A card without a metric or an action keeps both keys with null, so each card has the same set
  // of members.
  EXPECT_EQ(insight_card("coach", "primary", "T", "D", std::nullopt, std::nullopt), json({{"id", "coach"},
                                                                                          {"tone", "primary"},
                                                                                          {"title", "T"},
                                                                                          {"detail", "D"},
                                                                                          {"metric", nullptr},
                                                                                          {"action", nullptr}}));
}

}  // namespace
}  // namespace crm
