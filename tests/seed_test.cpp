// The sample centre: its staff, catalogue and library, the 338 leads with their history,
// the follow-ups, campaigns and notices, the rebuild, and the stock library for a centre.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "db/clock.h"
#include "db/config.h"
#include "db/limits.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "lib/startup.h"
#include "seed/rng.h"
#include "seed/seed.h"

namespace crm {
namespace {

// Expected ages, waits and day limits in these tests are measured back from this instant. In local
// time it is 2026-12-08 16:53, which is 11:53 UTC. Literal dates in the queries below, such as
// 2026-12-05 for the Saturday before, depend on it, so moving the instant means changing them too.
constexpr int64_t kNow = test::kFixedNow;  // Tuesday 16:53 at UTC+5
constexpr int64_t kDay = 86400;

// Gives the stored text form of an instant that many seconds before kNow. Stored times are
// compared as text, which works because the ISO form sorts in time order.
std::string ago(int64_t seconds) { return iso_from_epoch(kNow - seconds); }

// Rows of a query as one text per row, for comparing whole sets.
std::vector<std::string> texts(Db& db, const std::string& sql, const Params& params = {}) {
  // Each row is dumped as JSON with its keys in alphabetical order, so the expected texts list
  // "id", "key", "kind" in that order whatever the SELECT says. An alias such as n or m becomes a
  // key, so renaming one changes the expected text.
  std::vector<std::string> out;
  for (const json& row : query_rows(db, sql, params)) out.push_back(row.dump());
  return out;
}

// One sample built once at the fixed instant, read by every test of the suite.
class SampleCentre : public ::testing::Test {
 protected:
  // The clock has to be fixed before the workspace is opened and seeded, because the sample places
  // its history relative to the current time. The pointers are static since GoogleTest runs this
  // once, before any fixture object of the suite exists. Tests here share the one database, so
  // they must only read; a test that writes belongs in SampleRebuild.
  static void SetUpTestSuite() {
    set_test_clock(kNow);
    dir_ = new std::string(test::make_temp_dir());
    app_ = new App();
    app_->db = open_workspace(*dir_);
    seed_sample(app_->db);
  }
  // The App holds the open database, so it is deleted before the directory with its files is
  // removed. Clearing the clock last keeps the fixed instant from leaking into suites that run
  // afterwards in the same process.
  static void TearDownTestSuite() {
    delete app_;
    std::filesystem::remove_all(*dir_);
    delete dir_;
    set_test_clock(std::nullopt);
  }
  static Db& db() { return app_->db; }
  // Despite its name this returns the single integer of whatever query it is given, so it also
  // serves for SUM, MIN or an id. Many checks count the rows that break a rule and expect 0.
  static int64_t count(const std::string& sql, const Params& params = {}) { return query_int(db(), sql, params); }

  static inline App* app_ = nullptr;
  static inline std::string* dir_ = nullptr;
};

// Compares the users in id order with a fixed table. Other tests rely on these ids: 1 is the
// director, 5 the weak manager and 6 the newest one.
TEST_F(SampleCentre, StaffAreTheDirectorAndFiveManagersSharingTheSamplePassword) {
  const auto users = query_rows(db(), "SELECT * FROM users ORDER BY id");
  // Stops the test on a wrong count, since the loop and the later users[3] index the rows without
  // another check.
  ASSERT_EQ(users.size(), 6u);
  struct Expected {
    const char* username;
    const char* role;
    const char* title;
    // age_days is how long before kNow the account was created, so 21 for the newest manager means
    // an account three weeks old.
    int64_t daily, monthly, age_days;
  };
  const Expected expected[] = {
      {"lola", "admin", "Director", 0, 0, 420},
      {"shahlo", "agent", "Admissions manager", 6, 14, 400},
      {"botir", "agent", "Admissions manager", 6, 12, 340},
      {"dilbar", "agent", "Admissions manager", 6, 12, 280},
      {"ulugbek", "agent", "Admissions manager", 6, 10, 220},
      {"oysha", "agent", "Admissions manager", 6, 6, 21},
  };
  for (size_t i = 0; i < users.size(); ++i) {
    const json& u = users[i];
    SCOPED_TRACE(expected[i].username);
    EXPECT_EQ(u["id"], int64_t(i + 1));
    EXPECT_EQ(u["username"], expected[i].username);
    EXPECT_EQ(u["role"], expected[i].role);
    EXPECT_EQ(u["title"], expected[i].title);
    // The last digit of the phone is the user's id: user 1 has +998901000101 and user 6 has
    // +998901000106.
    EXPECT_EQ(u["phone"], "+99890100010" + std::to_string(i + 1));
    EXPECT_EQ(u["daily_call_goal"], expected[i].daily);
    EXPECT_EQ(u["monthly_enrol_goal"], expected[i].monthly);
    EXPECT_EQ(u["created_at"], ago(expected[i].age_days * kDay));
    EXPECT_EQ(u["active"], true);
    // Hashing uses a fresh salt, so equal hashes mean that the password was hashed once and the
    // result was given to every user of the build.
    EXPECT_EQ(u["password_hash"], users[0]["password_hash"]);
  }
  // One row is enough here, because the loop has shown that all six hashes are equal. The refusal
  // on the next line shows that the check doesn't simply accept any password.
  EXPECT_TRUE(verify_password(sample_password(), users[3]["password_hash"].get<std::string>()));
  EXPECT_FALSE(verify_password("quillnest!", users[3]["password_hash"].get<std::string>()));
}

TEST_F(SampleCentre, CatalogueHoldsTheSevenStagesNineSourcesAndNineCourses) {
  // Stage ids equal their positions here, and later queries use the numbers directly: stages below
  // 6 are open, 6 is won and 7 is lost. The two closing stages have no sla_hours, as nothing is
  // left to wait for.
  EXPECT_EQ(texts(db(), "SELECT id, key, position, kind, probability, sla_hours FROM stages ORDER BY id"),
            (std::vector<std::string>{
                R"({"id":1,"key":"new","kind":"open","position":1,"probability":10,"sla_hours":1})",
                R"({"id":2,"key":"contacted","kind":"open","position":2,"probability":25,"sla_hours":48})",
                R"({"id":3,"key":"qualified","kind":"open","position":3,"probability":45,"sla_hours":72})",
                R"({"id":4,"key":"trial","kind":"open","position":4,"probability":65,"sla_hours":96})",
                R"({"id":5,"key":"negotiation","kind":"open","position":5,"probability":80,"sla_hours":72})",
                R"({"id":6,"key":"enrolled","kind":"won","position":6,"probability":100,"sla_hours":null})",
                R"({"id":7,"key":"lost","kind":"lost","position":7,"probability":0,"sla_hours":null})",
            }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE active = 1"), 9);
  EXPECT_EQ(count("SELECT SUM(monthly_cost) FROM sources"), 10900000);
  // A cost of 0 marks the sources nobody pays for, so the whole 10900000 comes from the other six.
  EXPECT_EQ(texts(db(), "SELECT key FROM sources WHERE monthly_cost = 0 ORDER BY id"),
            (std::vector<std::string>{R"({"key":"referral"})", R"({"key":"walkin"})", R"({"key":"phone"})"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM courses WHERE active = 1 AND level IS NULL"), 9);
  // The dearest and the cheapest course pin both ends of the price list without repeating all nine
  // prices.
  EXPECT_EQ(query_text(db(), "SELECT name FROM courses ORDER BY price DESC LIMIT 1"), "SAT Prep");
  EXPECT_EQ(query_text(db(), "SELECT name FROM courses ORDER BY price LIMIT 1"), "Russian language");
  // The escape takes exactly four hex digits, so this reads as an en dash followed by 11, not as
  // one longer code.
  EXPECT_EQ(query_text(db(), "SELECT name FROM courses WHERE id = 4"), "Kids English 7\u201311");
  // Within the bounds of what the desk itself takes.
  EXPECT_EQ(count("SELECT COUNT(*) FROM courses WHERE price NOT BETWEEN 0 AND ?1 OR duration_months NOT BETWEEN 1 "
                  "AND ?2",
                  {kMaxMoney, kMaxCourseMonths}),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE probability NOT BETWEEN 0 AND ?1", {kMaxProbability}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sources WHERE monthly_cost NOT BETWEEN 0 AND ?1", {kMaxMoney}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE value NOT BETWEEN 0 AND ?1", {kMaxMoney}), 0);
}

TEST_F(SampleCentre, LibraryHoldsFiveScriptsAndFifteenTemplatesOfOneDate) {
  EXPECT_EQ(texts(db(), "SELECT purpose, json_array_length(steps_json) n FROM scripts WHERE active = 1 ORDER BY id"),
            (std::vector<std::string>{R"({"n":7,"purpose":"first_call"})", R"({"n":5,"purpose":"trial_invite"})",
                                      R"({"n":5,"purpose":"follow_up"})", R"({"n":4,"purpose":"payment"})",
                                      R"({"n":4,"purpose":"win_back"})"}));
  // json_each turns each script's step array into one row per step. json_extract gives NULL both
  // for a missing key and for a JSON null, so either counts as having no expects. Of the 25 steps
  // above (7 + 5 + 5 + 4 + 4), 13 have none.
  const int64_t no_expects = count(
      "SELECT COUNT(*) FROM scripts, json_each(scripts.steps_json) s WHERE json_extract(s.value, '$.expects') IS NULL");
  EXPECT_EQ(no_expects, 13);
  // Each step needs a tip. client_says may be absent, because comparing NULL with the empty text
  // isn't true, but where it is present it must have some text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM scripts, json_each(scripts.steps_json) s WHERE "
                  "json_extract(s.value, '$.tip') IS NULL OR json_extract(s.value, '$.client_says') = ''"),
            0);
  // The scripts share one objection list, so counting the entries of script 1 covers them all.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT objections_json) FROM scripts"), 1);
  EXPECT_EQ(count("SELECT json_array_length(objections_json) FROM scripts WHERE id = 1"), 6);

  const std::string library = ago(34 * kDay);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scripts WHERE updated_at = '" + library + "'"), 5);
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates WHERE updated_at = '" + library + "' AND language = 'en'"), 15);
  // COUNT(subject) skips NULLs, so this shows that app and email templates each have a subject and
  // SMS ones have none. The groups add up to 8 + 2 + 5 = 15.
  EXPECT_EQ(
      texts(db(), "SELECT channel, COUNT(*) n, COUNT(subject) subjects FROM templates GROUP BY channel"),
      (std::vector<std::string>{R"({"channel":"app","n":8,"subjects":8})", R"({"channel":"email","n":2,"subjects":2})",
                                R"({"channel":"sms","n":5,"subjects":0})"}));
  EXPECT_EQ(query_text(db(), "SELECT name FROM templates WHERE id = 11"), "Win-back offer");
  // The build counts every template's messages once the stories are written.
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates t WHERE usage_count != (SELECT COUNT(*) FROM messages m WHERE "
                  "m.template_id = t.id)"),
            0);
  // Shows that the counters were really filled. Without it, a build that wrote no templated
  // messages and left each counter at 0 would pass the check above.
  EXPECT_GT(count("SELECT usage_count FROM templates WHERE id = 9"), 0);
}

// Compares the stored trigger and action texts directly, so a change in key order, number format
// or template id shows up as well as a change in meaning.
TEST_F(SampleCentre, AutomationsKeepTheirStoredStepObjects) {
  const auto rows = query_rows(db(), "SELECT * FROM automations ORDER BY id");
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(query_text(db(), "SELECT trigger_json FROM automations WHERE id = 3"),
            R"({"stage_key":"trial","type":"stage_changed"})");
  EXPECT_EQ(query_text(db(), "SELECT actions_json FROM automations WHERE id = 1"),
            R"([{"strategy":"round_robin","type":"assign_owner"},)"
            R"({"channel":"app","delay_minutes":0,"template_id":1,"type":"send_message"},)"
            R"({"channel":"sms","delay_minutes":1,"template_id":2,"type":"send_message"},)"
            R"({"due_in_hours":0,"kind":"call","title":"Call the new lead","type":"create_task"}])");
  EXPECT_EQ(query_text(db(), "SELECT trigger_json FROM automations WHERE id = 5"), R"({"hours":72,"type":"no_reply"})");
  // The delay is in minutes: 43200 / 1440 is 30 days, which has to agree with the automation's
  // name checked below.
  EXPECT_EQ(query_text(db(), "SELECT actions_json FROM automations WHERE id = 7"),
            R"([{"channel":"sms","delay_minutes":43200,"template_id":11,"type":"send_message"}])");
  EXPECT_EQ(count("SELECT COUNT(*) FROM automations WHERE enabled = 1"), 6);
  EXPECT_EQ(rows[6]["name"], "Win back after 30 days");
  // The win-back automation is the one left off, so it has no runs and no last run time, while the
  // other six are enabled.
  EXPECT_EQ(rows[6]["enabled"], false);
  EXPECT_EQ(rows[6]["runs_count"], 0);
  EXPECT_TRUE(rows[6]["last_run_at"].is_null());
  for (const json& a : rows) EXPECT_EQ(a["created_at"], ago(58 * kDay)) << a["name"];
  // Every message step names a template of its own channel.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automations a, json_each(a.actions_json) s JOIN templates t ON t.id = "
                  "json_extract(s.value, '$.template_id') WHERE t.channel != json_extract(s.value, '$.channel')"),
            0);
  // After the build an automation shows its latest sample run.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automations a WHERE EXISTS (SELECT 1 FROM automation_runs r WHERE "
                  "r.automation_id = a.id) AND last_run_at != (SELECT MAX(started_at) FROM automation_runs r WHERE "
                  "r.automation_id = a.id)"),
            0);
}

// Checks the number of leads for each owner and stage, then the rules that tie a lead's score,
// tags, value and dates to its stage. The table below adds up to 338, with 112 enrolled and 149
// lost, and the rebuild tests expect the same totals.
TEST_F(SampleCentre, LeadsFollowEveryManagersCountsPerStage) {
  // Ids are unique, so 338 rows between 1 and 338 leave no gaps. The check on neighbouring ids
  // further down needs this, as its join would skip over a missing id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 338);
  EXPECT_EQ(count("SELECT MIN(id) FROM leads"), 1);
  EXPECT_EQ(count("SELECT MAX(id) FROM leads"), 338);
  // owner -> leads at stages new, contacted, qualified, trial, negotiation, enrolled, lost
  const std::map<int64_t, std::vector<int64_t>> expected = {
      {0, {3, 0, 0, 0, 0, 0, 0}},   {2, {2, 4, 5, 5, 3, 36, 29}}, {3, {3, 7, 5, 4, 2, 33, 40}},
      {4, {3, 4, 4, 3, 2, 30, 27}}, {5, {2, 5, 2, 1, 1, 10, 49}}, {6, {1, 2, 2, 1, 1, 3, 4}},
  };
  // GROUP BY returns no row for a stage without leads, so resize(7) first supplies the zeros and
  // each row then fills its own slot. Owner 0 stands for leads without an owner: they appear only
  // at stage 1, which gives {3, 0, 0, 0, 0, 0, 0}. Resizing again for the owner's next row keeps
  // the counts already there.
  std::map<int64_t, std::vector<int64_t>> actual;
  for (const json& r :
       query_rows(db(), "SELECT IFNULL(owner_id, 0) o, stage_id s, COUNT(*) n FROM leads GROUP BY 1, 2")) {
    auto& row = actual[r["o"].get<int64_t>()];
    row.resize(7);
    row[size_t(r["s"].get<int64_t>() - 1)] = r["n"].get<int64_t>();
  }
  EXPECT_EQ(actual, expected);
  // Lead ids follow arrival.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads a JOIN leads b ON b.id = a.id + 1 WHERE b.created_at < a.created_at"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE stage_id = 6 AND (score != 100 OR temperature != 'hot')"), 0);
  // Lost leads keep a low score of 4 to 13 and are cold, while enrolled ones have exactly 100 and
  // are hot. Open leads have to stay within 5 to 97, so none of them reaches the score of an
  // enrolled lead.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE stage_id = 7 AND (score NOT BETWEEN 4 AND 13 OR temperature != "
                  "'cold')"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE stage_id < 6 AND score NOT BETWEEN 5 AND 97"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE stage_id = 6 AND NOT EXISTS (SELECT 1 FROM json_each(tags_json) t "
                  "WHERE t.value = 'student')"),
            0);
  // A lead's value is the price of its course, so changing a course price in the sample without
  // the leads would fail here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads l JOIN courses c ON c.id = l.course_id WHERE l.value != c.price"), 0);
  // No story reaches further back than about 89 days.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE created_at < ?1", {ago(90 * kDay)}), 0);
  // The newest manager enrolled hers within the last week, and lost leads that came in 3 to 17 days ago.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE owner_id = 6 AND stage_id = 6 AND stage_changed_at < ?1",
                  {ago(9 * kDay)}),
            0);
  // Times are stored in UTC, so five hours are added before the local date is taken. Without that,
  // an enquiry from the early hours would count for the day before.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE owner_id = 6 AND stage_id = 7 AND date(created_at, '+5 hours') "
                  "NOT BETWEEN '2026-11-20' AND '2026-12-05'"),
            0);
}

// The six counts add up to the 149 lost leads, and no two are equal, so ordering by count alone
// gives a fixed order.
TEST_F(SampleCentre, LostReasonsComeInTheProportionsOfTheirWeights) {
  EXPECT_EQ(texts(db(), "SELECT lost_reason r, COUNT(*) n FROM leads WHERE stage_id = 7 GROUP BY 1 ORDER BY 2 DESC"),
            (std::vector<std::string>{R"({"n":44,"r":"Too expensive"})", R"({"n":32,"r":"Chose another centre"})",
                                      R"({"n":28,"r":"Schedule does not fit"})",
                                      R"({"n":24,"r":"No answer after five tries"})",
                                      R"({"n":12,"r":"Too far from home"})", R"({"n":9,"r":"Changed their mind"})"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE stage_id != 7 AND lost_reason IS NOT NULL"), 0);
  // Five tries take longer than the most recent losses allow (the newest manager's come last,
  // when the deck may hold nothing else).
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE lost_reason = 'No answer after five tries' AND owner_id != 6 AND "
                  "created_at > ?1",
                  {ago(29 * kDay)}),
            0);
  // Such a lead was never reached: five unanswered tries and no answered call.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads l WHERE lost_reason = 'No answer after five tries' AND "
                  "(SELECT COUNT(*) FROM calls c WHERE c.lead_id = l.id AND c.outcome IN ('busy', 'no_answer')) != 5"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls c JOIN leads l ON l.id = c.lead_id WHERE l.lost_reason = 'No answer "
                  "after five tries' AND c.duration_sec > 0"),
            0);
  // The move to "lost" carries the reason.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads l WHERE stage_id = 7 AND NOT EXISTS (SELECT 1 FROM activities a WHERE "
                  "a.lead_id = l.id AND a.kind = 'stage' AND a.title = 'Moved to Lost' AND a.body = l.lost_reason)"),
            0);
}

// Counts the open follow-ups of each manager as overdue, due later today and due after today. The
// numbers add up to 50, seven of them overdue, and five of those seven belong to manager 5.
TEST_F(SampleCentre, OpenFollowUpsFollowEveryManagersCounts) {
  const std::string now = iso_from_epoch(kNow);
  // From 16:53, adding 7 hours and 7 minutes gives 24:00 local time. A follow-up due exactly then
  // counts as later, not as today.
  const std::string tonight = iso_from_epoch(kNow + 7 * 3600 + 7 * 60);  // local midnight
  const std::map<int64_t, std::vector<int64_t>> expected = {
      {2, {0, 5, 7}}, {3, {1, 5, 8}}, {4, {1, 4, 5}}, {5, {5, 1, 2}}, {6, {0, 3, 3}}};
  std::map<int64_t, std::vector<int64_t>> actual;
  // A comparison yields 0 or 1 in SQLite, so SUM counts the rows where it holds. The three ranges
  // touch without overlapping, so a follow-up due exactly now counts for today and not as overdue.
  for (const json& r : query_rows(db(),
                                  "SELECT assignee_id a, SUM(due_at < ?1) overdue, SUM(due_at >= ?1 AND due_at < ?2) "
                                  "today, SUM(due_at >= ?2) later FROM tasks WHERE done_at IS NULL GROUP BY 1",
                                  {now, tonight}))
    actual[r["a"].get<int64_t>()] = {r["overdue"].get<int64_t>(), r["today"].get<int64_t>(), r["later"].get<int64_t>()};
  EXPECT_EQ(actual, expected);
  // Only open, touched leads get one, never before the lead's last event.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks t JOIN leads l ON l.id = t.lead_id WHERE t.done_at IS NULL AND "
                  "(l.stage_id > 5 OR l.owner_id IS NULL OR NOT EXISTS (SELECT 1 FROM calls c WHERE c.lead_id = l.id) "
                  "OR t.created_at > l.updated_at)"),
            0);
  // Leads at the trial lesson come first: each has its confirmation call planned.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE stage_id = 4"), 14);
  // The title ends with the first name, cut at the first space: for "Anna Lee" instr gives 5, so
  // substr takes the first 4 characters.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads l WHERE stage_id = 4 AND NOT EXISTS (SELECT 1 FROM tasks t WHERE "
                  "t.lead_id = l.id AND t.done_at IS NULL AND t.kind = 'call' AND t.title = 'Confirm the trial "
                  "lesson with ' || substr(l.full_name, 1, instr(l.full_name, ' ') - 1))"),
            0);
  // Every second overdue call of the weak manager was put there by the director.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND assignee_id = 5 AND created_by = 1"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1 AND priority != 'high'", {now}), 0);
  // IS NOT also compares NULLs. A lead without open tasks has a NULL minimum and must have a NULL
  // next_action_at, a case that != would pass over.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads l WHERE next_action_at IS NOT (SELECT MIN(due_at) FROM tasks t WHERE "
                  "t.lead_id = l.id AND t.done_at IS NULL)"),
            0);
  // There are 50 open follow-ups and 50 leads with a next action, so no lead has two open ones.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE next_action_at IS NOT NULL"), 50);
}

TEST_F(SampleCentre, NewEnquiriesAndUnansweredQuestionsWaitTheirMinutes) {
  // Leads without a single call: the untouched new enquiries and how long each has waited
  // since it came in (an online one is welcomed a minute after its creation).
  EXPECT_EQ(texts(db(),
                  "SELECT IFNULL(owner_id, 0) o, (strftime('%s', ?1) - strftime('%s', updated_at)) / 60 m FROM leads "
                  "l WHERE NOT EXISTS (SELECT 1 FROM calls c WHERE c.lead_id = l.id) ORDER BY 1, 2",
                  {iso_from_epoch(kNow)}),
            (std::vector<std::string>{R"({"m":2,"o":0})", R"({"m":9,"o":0})", R"({"m":17,"o":0})", R"({"m":5,"o":3})",
                                      R"({"m":12,"o":4})", R"({"m":28,"o":4})", R"({"m":41,"o":5})"}));
  // An untouched lead is still in the first stage, has no contact time and has never changed
  // stage, so stage_changed_at equals created_at.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads l WHERE NOT EXISTS (SELECT 1 FROM calls c WHERE c.lead_id = l.id) AND "
                  "(stage_id != 1 OR last_contact_at IS NOT NULL OR stage_changed_at != created_at)"),
            0);
  // 120 seconds ago is the two-minute wait in the list above. That lead came in last, so it has
  // the highest id.
  EXPECT_EQ(query_int(db(), "SELECT id FROM leads WHERE updated_at = ?1", {ago(120)}), 338);
  // Nine questions nobody answered, each the newest message of an open lead.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'in' AND seen = 0"), 9);
  // A waiting question must be the last thing that happened to its lead, so its time equals the
  // lead's updated_at. Any later event added to such a lead would break this. Stages 2 to 5 leave
  // out new leads and closed ones.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages m JOIN leads l ON l.id = m.lead_id WHERE m.direction = 'in' AND "
                  "m.seen = 0 AND (l.stage_id NOT BETWEEN 2 AND 5 OR m.created_at != l.updated_at)"),
            0);
  const auto waits = texts(db(),
                           "SELECT (strftime('%s', ?1) - strftime('%s', created_at)) / 60 m FROM messages WHERE "
                           "direction = 'in' AND seen = 0 ORDER BY 1",
                           {iso_from_epoch(kNow)});
  // Most waits are a few minutes or hours; the last two, 1560 and 2640 minutes, are 26 and 44
  // hours.
  EXPECT_EQ(waits, (std::vector<std::string>{R"({"m":7})", R"({"m":18})", R"({"m":33})", R"({"m":44})", R"({"m":95})",
                                             R"({"m":150})", R"({"m":260})", R"({"m":1560})", R"({"m":2640})"}));
  // The question's placeholders are filled with the family's values.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE body LIKE '%{{%'"), 0);
}

// Also checks who the contact is: a student of 18 or more speaks for themselves, for one under 16
// it is a parent, and at 16 or 17 either is allowed.
TEST_F(SampleCentre, NoTwoLeadsShareANameOrAPhone) {
  EXPECT_EQ(count("SELECT COUNT(DISTINCT full_name) FROM leads"), 338);
  EXPECT_EQ(count("SELECT COUNT(DISTINCT phone) FROM leads"), 338);
  const std::regex phone(R"(\+998(90|91|93|94|97|99|88|33)\d{7})");
  for (const json& r : query_rows(db(), "SELECT phone, contact_kind, student_age, student_name FROM leads")) {
    EXPECT_TRUE(std::regex_match(r["phone"].get<std::string>(), phone)) << r["phone"];
    const int64_t age = r["student_age"].get<int64_t>();
    if (age >= 18) {
      EXPECT_EQ(r["contact_kind"], "student");
    }
    if (age < 16) {
      EXPECT_EQ(r["contact_kind"], "parent");
    }
    // student_name is filled only when the contact is someone else. If the contact is the student,
    // full_name already names them and the column stays NULL.
    EXPECT_EQ(r["student_name"].is_null(), r["contact_kind"] == "student");
  }
  // The doubled quote is one apostrophe inside an SQL text, so an address built from a name must
  // have lost it. Capitals are searched with GLOB because LIKE ignores the case of ASCII letters.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE email LIKE '%''%' OR email GLOB '*[A-Z]*'"), 0);
}

TEST_F(SampleCentre, NoStaffActivityFallsOnASundayOrAfterNow) {
  // The ?1 is no bound parameter: the lambda below replaces it with a column name or expression,
  // as a bound value could not name a column. Day 0 is Sunday, taken after the shift to local
  // time.
  const char* sunday = "strftime('%w', ?1, '+5 hours') = '0'";
  auto on_sunday = [&](const std::string& table, const std::string& column, const std::string& where) {
    std::string sql =
        "SELECT COUNT(*) FROM " + table + " WHERE " + std::regex_replace(sunday, std::regex(R"(\?1)"), column);
    if (!where.empty()) sql += " AND " + where;
    return count(sql);
  };
  EXPECT_EQ(on_sunday("activities", "created_at", "user_id IS NOT NULL"), 0);
  EXPECT_EQ(on_sunday("calls", "started_at", ""), 0);
  // Only messages written by a person are held to this. Campaign messages are left out here, and
  // the campaigns' own times are checked below.
  EXPECT_EQ(on_sunday("messages", "created_at", "user_id IS NOT NULL AND campaign_id IS NULL"), 0);
  EXPECT_EQ(on_sunday("tasks", "due_at", "done_at IS NULL"), 0);
  // Open tasks have a NULL done_at, for which strftime gives NULL, so they never count.
  EXPECT_EQ(on_sunday("tasks", "done_at", ""), 0);
  EXPECT_EQ(on_sunday("campaigns", "IFNULL(sent_at, scheduled_at)", "status != 'draft'"), 0);
  // What does fall on a Sunday is families' enquiries and their automatic welcome.
  EXPECT_GT(on_sunday("activities", "created_at", ""), 0);
  // Lists the kinds of entry that may fall on a Sunday. The check above it makes sure that some
  // entries do, so the list is really put to use.
  EXPECT_EQ(on_sunday("activities", "created_at", "kind NOT IN ('created', 'owner', 'automation', 'app', 'sms')"), 0);
  // Staff work between 9:00 and 20:00.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE time(ended_at, '+5 hours') < '09:00' OR time(ended_at, '+5 "
                  "hours') >= '20:00'"),
            0);
  const std::string now = iso_from_epoch(kNow);
  // Nothing may lie in the future at the moment of the build. A row stamped exactly now is
  // accepted, except that read_at must be strictly earlier.
  for (const char* sql :
       {"SELECT COUNT(*) FROM activities WHERE created_at > ?1", "SELECT COUNT(*) FROM calls WHERE ended_at > ?1",
        "SELECT COUNT(*) FROM messages WHERE created_at > ?1 OR read_at >= ?1",
        "SELECT COUNT(*) FROM automation_runs WHERE started_at > ?1", "SELECT COUNT(*) FROM tasks WHERE done_at > ?1"})
    EXPECT_EQ(query_int(db(), sql, {now}), 0) << sql;
}

TEST_F(SampleCentre, CallsFollowTheirOutcomeAndPersona) {
  // A booking or an enrolment reaches the script's close; a call-back stops after two steps.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls c JOIN scripts s ON s.id = c.script_id WHERE c.outcome IN ('enrolled', "
                  "'trial_booked') AND NOT EXISTS (SELECT 1 FROM json_each(c.steps_done_json) d WHERE d.value = "
                  "json_extract(s.steps_json, '$[' || (json_array_length(s.steps_json) - 1) || '].id'))"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls c JOIN scripts s ON s.id = c.script_id, json_each(c.steps_done_json) d "
                  "WHERE c.outcome = 'callback' AND d.value NOT IN (json_extract(s.steps_json, '$[0].id'), "
                  "json_extract(s.steps_json, '$[1].id'))"),
            0);
  // The weak manager ends a refusal short.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE outcome = 'not_interested' AND user_id = 5 AND "
                  "json_extract(transcript_json, '$[#-1].text') != 'Okay, goodbye.'"),
            0);
  // Makes sure the weak manager has refusals at all, since the check above would also pass with
  // none.
  EXPECT_GT(count("SELECT COUNT(*) FROM calls WHERE outcome = 'not_interested' AND user_id = 5"), 0);
  // Unanswered calls last 28 seconds on record and carry nothing.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE outcome IN ('busy', 'no_answer') AND (duration_sec != 0 OR "
                  "strftime('%s', ended_at) - strftime('%s', started_at) != 28 OR steps_done_json != '[]' OR "
                  "transcript_json != '[]' OR notes != '')"),
            0);
  // For an answered call the two times must span exactly the talk time, and steps_total must equal
  // the number of steps in its script. Adding a step to a script without updating its calls would
  // fail here.
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE duration_sec > 0 AND (steps_total != json_array_length((SELECT "
                  "steps_json FROM scripts s WHERE s.id = calls.script_id)) OR strftime('%s', ended_at) - "
                  "strftime('%s', started_at) != duration_sec)"),
            0);
  // The timeline names each call by its outcome.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities a JOIN calls c ON c.id = json_extract(a.meta_json, '$.call_id') "
                  "WHERE a.kind = 'call' AND a.title != CASE c.outcome WHEN 'busy' THEN 'Call: busy' WHEN 'interested' "
                  "THEN 'Call: interested' WHEN 'enrolled' THEN 'Call: enrolled' WHEN 'callback' THEN 'Call: asked "
                  "to call back' WHEN 'trial_booked' THEN 'Call: trial lesson booked' WHEN 'not_interested' THEN "
                  "'Call: not interested' ELSE 'Call: no answer' END"),
            0);
  // The join above sees only entries that point to a call. Equal totals reveal a call missing from
  // the timeline or an entry too many.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE kind = 'call'"), count("SELECT COUNT(*) FROM calls"));
}

// Checks that each status agrees with the times stored beside it. A failed message has an error
// and a planned send time but no sent, delivered or read time, and an incoming one is "received"
// with no send time.
TEST_F(SampleCentre, MessagesEndInTheirChannelsOutcomes) {
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE channel = 'sms' AND status = 'read'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE status = 'failed' AND (error IS NULL OR send_at IS NULL OR "
                  "sent_at IS NOT NULL OR delivered_at IS NOT NULL OR read_at IS NOT NULL)"),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'in' AND (status != 'received' OR send_at IS NOT "
                  "NULL)"),
            0);
  // The history leaves nothing on its way: no message is waiting to be sent or halfway through.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE status IN ('queued', 'sending')"), 0);
  EXPECT_GT(count("SELECT COUNT(*) FROM messages WHERE channel = 'app' AND status = 'read'"), 0);
  // An automation's messages carry no person.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE automation_id IS NOT NULL AND user_id IS NOT NULL"), 0);
  // Each message has its timeline entry, found by the message id in the entry's meta data. The
  // entry's kind is the channel name and its time is exactly that of the message.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages m WHERE NOT EXISTS (SELECT 1 FROM activities a WHERE a.kind = "
                  "m.channel AND json_extract(a.meta_json, '$.message_id') = m.id AND a.created_at = m.created_at)"),
            0);
  // The recent log of each automation stays within its window.
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE started_at < ?1 AND automation_id = 2", {ago(2 * kDay)}),
            0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM automation_runs WHERE started_at < ?1", {ago(21 * kDay)}), 0);
}

// Compares the figures stored with each sent campaign with the messages that belong to it, and
// checks the scheduled and draft ones by their own fields.
TEST_F(SampleCentre, CampaignsShowEveryState) {
  EXPECT_EQ(texts(db(), "SELECT id, status, created_by FROM campaigns ORDER BY id"),
            (std::vector<std::string>{
                R"({"created_by":1,"id":1,"status":"sent"})", R"({"created_by":1,"id":2,"status":"sent"})",
                R"({"created_by":1,"id":3,"status":"sent"})", R"({"created_by":1,"id":4,"status":"scheduled"})",
                R"({"created_by":2,"id":5,"status":"draft"})"}));
  for (const json& c : query_rows(db(), "SELECT * FROM campaigns WHERE status = 'sent'")) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const int64_t id = c["id"].get<int64_t>();
    // The row reader hands over the stats_json column already parsed, under the name stats. Plain
    // SQL further down has to use the column's own name.
    const json& stats = c["stats"];
    EXPECT_EQ(stats["recipients"], query_int(db(), "SELECT COUNT(*) FROM messages WHERE campaign_id = ?1", {id}));
    EXPECT_EQ(stats["failed"],
              query_int(db(), "SELECT COUNT(*) FROM messages WHERE campaign_id = ?1 AND status = 'failed'", {id}));
    EXPECT_EQ(stats["read"],
              query_int(db(), "SELECT COUNT(*) FROM messages WHERE campaign_id = ?1 AND status = 'read'", {id}));
    EXPECT_EQ(stats["sent"], stats["delivered"]);
    // The counts above would also agree for a campaign without any messages, so at least one
    // recipient is required.
    EXPECT_GT(stats["recipients"].get<int64_t>(), 0);
    // Only leads that existed when it went out received it.
    EXPECT_EQ(query_int(db(),
                        "SELECT COUNT(*) FROM messages m JOIN leads l ON l.id = m.lead_id WHERE m.campaign_id = ?1 AND "
                        "l.created_at > ?2",
                        {id, c["sent_at"].get<std::string>()}),
              0);
  }
  EXPECT_EQ(count("SELECT json_extract(stats_json, '$.replied') FROM campaigns WHERE id = 3"), 0);
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM messages WHERE campaign_id = 1 AND subject != 'A new IELTS group starts Monday'"), 0);
  EXPECT_EQ(query_text(db(), "SELECT segment_json FROM campaigns WHERE id = 5"),
            R"({"inactive_days":30,"stage_keys":["lost"]})");
  const std::string scheduled = query_text(db(), "SELECT scheduled_at FROM campaigns WHERE id = 4").value_or("");
  EXPECT_GT(scheduled, iso_from_epoch(kNow));
  EXPECT_EQ(query_text(db(), "SELECT created_at FROM campaigns WHERE id = 5"), ago(50 * 3600));
}

// Expects eight notices, oldest first by id and time, ending with the two newest questions and
// then the two newest enquiries.
TEST_F(SampleCentre, NoticesOpenWithTheNewestEnquiriesAndQuestions) {
  const auto rows = query_rows(db(), "SELECT * FROM notices ORDER BY id");
  ASSERT_EQ(rows.size(), 8u);
  std::vector<std::string> kinds;
  for (size_t i = 0; i < rows.size(); ++i) {
    kinds.push_back(rows[i]["kind"]);
    if (i) {
      EXPECT_LE(rows[i - 1]["created_at"], rows[i]["created_at"]);
    }
    // A notice that points to a lead is unread and one without a lead is read, so read must equal
    // "has no lead".
    EXPECT_EQ(rows[i]["read"], rows[i]["lead_id"].is_null());
  }
  EXPECT_EQ(kinds, (std::vector<std::string>{"campaign.progress", "call.finished", "task.changed", "automation.run",
                                             "message.received", "message.received", "lead.created", "lead.created"}));
  // The two newest of the untouched enquiries, at their arrival.
  EXPECT_EQ(texts(db(), "SELECT lead_id, created_at FROM notices WHERE kind = 'lead.created' ORDER BY id DESC"),
            texts(db(),
                  "SELECT id lead_id, created_at FROM leads l WHERE NOT EXISTS (SELECT 1 FROM calls c WHERE "
                  "c.lead_id = l.id) ORDER BY created_at DESC LIMIT 2"));
  EXPECT_EQ(rows[7]["lead_id"], 338);
  // and the two newest questions that wait for an answer.
  EXPECT_EQ(
      texts(db(), "SELECT lead_id, created_at, body FROM notices WHERE kind = 'message.received' ORDER BY id DESC"),
      texts(db(),
            "SELECT lead_id, created_at, body FROM messages WHERE direction = 'in' AND seen = 0 ORDER BY "
            "created_at DESC LIMIT 2"));
  // Filling the sample writes directly to the tables and leaves no events behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(SampleCentre, SampleSettingsAreWritten) {
  EXPECT_EQ(get_setting(db(), "is_demo"), json(true));
  EXPECT_EQ(get_setting(db(), "demo_activity"), json(true));
  EXPECT_EQ(get_setting(db(), "demo_speed"), json(60));
  EXPECT_EQ(get_setting(db(), "centre_name"), json("Kelvara Academy"));
  EXPECT_EQ(get_setting(db(), "branch"), json("Ruvorizod branch"));
  // The build leaves this setting unset, so reading it gives no value at all.
  EXPECT_FALSE(get_setting(db(), "workspace_mode"));
}

// Builds of their own: rebuilding, failing, and other days and hours.
class SampleRebuild : public test::Workspace {
 protected:
  // Every table the build writes, row by row, the password hashes left out.
  std::vector<std::string> snapshot() {
    std::vector<std::string> out;
    for (const char* table :
         {"users", "stages", "sources", "courses", "leads", "activities", "tasks", "scripts", "calls", "templates",
          "messages", "automations", "automation_runs", "campaigns", "notices", "settings"}) {
      for (json row : query_rows(db(), std::string("SELECT * FROM ") + table)) {
        row.erase("password_hash");
        out.push_back(std::string(table) + " " + row.dump());
      }
    }
    return out;
  }
};

// Shows that a build depends only on the clock and replaces what was there. The highest user id
// stays 6, so the ids start from 1 again instead of continuing at 7.
TEST_F(SampleRebuild, BuildingTwiceAtOneInstantGivesTheSameTables) {
  seed_sample(db());
  const auto first = snapshot();
  const std::string first_hash = query_text(db(), "SELECT password_hash FROM users WHERE id = 1").value_or("");
  seed_sample(db());
  EXPECT_EQ(snapshot(), first);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM leads"), 338);
  EXPECT_EQ(query_int(db(), "SELECT MAX(id) FROM users"), 6);
  // Each build hashes the password with a fresh salt.
  EXPECT_NE(query_text(db(), "SELECT password_hash FROM users WHERE id = 1").value_or(""), first_hash);
}

// Separates two kinds of settings: the centre's name and branch survive a rebuild, while is_demo
// and demo_speed are set back to the sample's values, here from false to true and from 5 to 60.
TEST_F(SampleRebuild, KeepsTheCentresNameBranchAndSessions) {
  const std::string token = sign_in_as("someone", "agent");
  put_setting(db(), "centre_name", "Bright Academy");
  put_setting(db(), "branch", "North");
  put_setting(db(), "is_demo", false);
  put_setting(db(), "demo_speed", 5);
  seed_sample(db());
  EXPECT_EQ(get_setting(db(), "centre_name"), json("Bright Academy"));
  EXPECT_EQ(get_setting(db(), "branch"), json("North"));
  EXPECT_EQ(get_setting(db(), "is_demo"), json(true));
  EXPECT_EQ(get_setting(db(), "demo_speed"), json(60));
  // The session stays and now belongs to the sample user with the same id.
  EXPECT_EQ(call("auth.me", json::object(), token)["username"], "lola");
}

// Makes the build fail at its first course and then checks that old rows are still there and new
// ones are not, so the whole build has to run as a single transaction.
TEST_F(SampleRebuild, AFailedBuildLeavesTheWorkspaceAsItWas) {
  sign_in_as("keeper", "admin");
  // The course has to go in before the trigger exists, as the trigger would refuse this insert
  // too.
  insert_row(db(), "courses", {{"name", "Chess"}});
  execute_sql(db(),
              "CREATE TRIGGER no_new_courses BEFORE INSERT ON courses BEGIN SELECT RAISE(ABORT, 'courses are "
              "closed'); END");
  try {
    seed_sample(db());
    FAIL() << "the build went through";
  } catch (const ApiError& e) {
    // The trigger's own text has to come through in the error, which shows that the build failed
    // for this reason and not for another.
    EXPECT_NE(e.text().find("courses are closed"), std::string::npos) << e.text();
  }
  EXPECT_EQ(query_text(db(), "SELECT username FROM users"), "keeper");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(query_text(db(), "SELECT name FROM courses"), "Chess");
  // No stages and no is_demo setting: nothing the build may have written before the failure
  // remains.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM stages"), 0);
  EXPECT_FALSE(get_setting(db(), "is_demo"));
}

// The shape holds whatever the day and hour of the build.
TEST_F(SampleRebuild, EveryDayAndHourGivesTheSameShape) {
  struct Case {
    const char* name;
    int64_t at;
    const char* sql;  // a count that must be 0 for this hour
  };
  // The offsets start from Tuesday 16:53. Two days and 5 hours back is Sunday 11:53; a day, 8
  // hours and 23 minutes back is Monday 8:30; three days back plus 6 hours 47 minutes is Saturday
  // 23:40, or 18:40 UTC. The last query covers the rest of Saturday and all of Sunday, and accepts
  // only due times from 23:55 to midnight.
  const Case cases[] = {
      // Built on a Sunday, the newest calls are Saturday's.
      {"Sunday noon", kNow - 2 * kDay - 5 * 3600,
       "SELECT COUNT(*) FROM calls WHERE date(started_at, '+5 hours') > '2026-12-05'"},
      // Before 9:40 nothing of the sample has happened today yet.
      {"Monday 8:30", kNow - kDay - 8 * 3600 - 23 * 60,
       "SELECT COUNT(*) FROM calls WHERE date(started_at, '+5 hours') = '2026-12-07'"},
      // Late at night the follow-ups of today fall due within the next 20 minutes.
      {"Saturday 23:40", kNow - 3 * kDay + 6 * 3600 + 47 * 60,
       "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at > '2026-12-05T18:40:00Z' AND due_at < "
       "'2026-12-06T19:00:00Z' AND (due_at < '2026-12-05T18:55:00Z' OR due_at > '2026-12-05T19:00:00Z')"},
  };
  // The cases share one workspace, so each build replaces the one before. The clock is set first,
  // since the build reads the time from it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_test_clock(c.at);
    seed_sample(db());
    const std::string now = iso_from_epoch(c.at);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM leads"), 338);
    // These are the sums over all managers from the SampleCentre tables: 36 + 33 + 30 + 10 + 3 =
    // 112 enrolled and 29 + 40 + 27 + 49 + 4 = 149 lost.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM leads WHERE stage_id = 6"), 112);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM leads WHERE stage_id = 7"), 149);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL"), 50);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM messages WHERE direction = 'in' AND seen = 0"), 9);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM calls WHERE ended_at > ?1", {now}), 0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM activities WHERE created_at > ?1", {now}), 0);
    EXPECT_EQ(query_int(db(),
                        "SELECT COUNT(*) FROM calls WHERE strftime('%w', ended_at, '+5 hours') = '0' OR "
                        "time(ended_at, '+5 hours') < '09:00'"),
              0);
    EXPECT_EQ(query_int(db(), c.sql), 0);
    // The sample must also look recently used. The rules above could be met by a build that pushed
    // all calls far back, so some must fall within three days of the build, a span that still
    // reaches working days when it ends on a Sunday.
    EXPECT_GT(query_int(db(), "SELECT COUNT(*) FROM calls WHERE started_at > ?1", {iso_from_epoch(c.at - 3 * kDay)}),
              0);
  }
}

// Both lookups match their key exactly, including its case. An unknown stage gives an empty name,
// while an unknown outcome falls back to "Call: no answer", so "Busy" doesn't get the title of
// "busy".
TEST(SampleLookups, StageNamesAndCallTitles) {
  const std::pair<const char*, const char*> stages[] = {{"new", "New"},
                                                        {"contacted", "Contacted"},
                                                        {"qualified", "Qualified"},
                                                        {"trial", "Trial lesson"},
                                                        {"enrolled", "Enrolled"},
                                                        {"negotiation", "Negotiation"},
                                                        {"lost", "Lost"},
                                                        {"Trial", ""},
                                                        {"", ""}};
  for (const auto& [key, name] : stages) EXPECT_EQ(sample_stage_name(key), name) << key;
  const std::pair<const char*, const char*> titles[] = {{"busy", "Call: busy"},
                                                        {"interested", "Call: interested"},
                                                        {"enrolled", "Call: enrolled"},
                                                        {"callback", "Call: asked to call back"},
                                                        {"trial_booked", "Call: trial lesson booked"},
                                                        {"wrong_number", "Call: wrong number"},
                                                        {"not_interested", "Call: not interested"},
                                                        {"no_answer", "Call: no answer"},
                                                        {"Busy", "Call: no answer"},
                                                        {"", "Call: no answer"}};
  for (const auto& [outcome, title] : titles) EXPECT_EQ(call_outcome_title(outcome), title) << outcome;
  // Local time is five hours ahead of UTC, and 5 * 3600 = 18000, so this local second is the start
  // of the epoch.
  EXPECT_EQ(local_to_utc(18000), 0);
}

// The dumps must show 24 and not 24.0, because automations are stored as text and compared that
// way.
TEST(SampleLookups, StepObjectsAreWrittenWithWholeNumbers) {
  EXPECT_EQ(send_message_step("app", 1, 0).dump(),
            R"({"channel":"app","delay_minutes":0,"template_id":1,"type":"send_message"})");
  EXPECT_EQ(create_task_step("Call", "call", 24).dump(),
            R"({"due_in_hours":24,"kind":"call","title":"Call","type":"create_task"})");
  EXPECT_EQ(sample_automations().size(), 7u);
}

TEST(BuiltinLibrary, HandsOverScriptsTemplatesAndFittedAutomations) {
  set_test_clock(kNow);
  // The library asks this function which stage of the centre's own pipeline stands for a built-in
  // stage key. Returning the key itself models a centre with the standard stages, so nothing is
  // left out.
  auto same = [](const std::string& key) { return std::optional<std::string>(key); };
  const auto all = builtin_library(same);
  std::vector<std::string> keys;
  for (const LibraryRecord& r : all) keys.push_back(r.kind + ":" + r.key);
  // The order is fixed: 5 scripts at 0 to 4, 15 templates at 5 to 19 and 7 automations at 20 to
  // 26, which makes 27. The indexes used below depend on it, so the test stops here if the count
  // is wrong.
  ASSERT_EQ(all.size(), 27u);
  EXPECT_EQ(keys.front(), "script:ov-script-1");
  EXPECT_EQ(keys[5], "template:ov-template-1");
  EXPECT_EQ(keys[19], "template:ov-template-15");
  EXPECT_EQ(keys.back(), "automation:ov-automation-7");
  for (const LibraryRecord& r : all) {
    if (r.kind == "automation") {
      // Every automation is handed over switched off and without a run history, unlike in the
      // sample, where six are enabled. The centre has to turn on what it wants.
      EXPECT_EQ(r.data["enabled"], false);
      EXPECT_EQ(r.data["runs_count"], 0);
      EXPECT_TRUE(r.data["last_run_at"].is_null());
      EXPECT_EQ(r.data["created_at"], iso_from_epoch(kNow));
    } else {
      EXPECT_EQ(r.data["updated_at"], iso_from_epoch(kNow));
    }
  }
  EXPECT_TRUE(all[6].data["subject"].is_null());  // "Welcome SMS"
  // The first automation names its templates by template_key, where the sample has the numeric
  // template_id, because a template's id isn't known until the centre has stored it.
  EXPECT_EQ(all[20].data["actions"].dump(),
            R"([{"strategy":"round_robin","type":"assign_owner"},)"
            R"({"channel":"app","delay_minutes":0,"template_key":"ov-template-1","type":"send_message"},)"
            R"({"channel":"sms","delay_minutes":1,"template_key":"ov-template-2","type":"send_message"},)"
            R"({"due_in_hours":0,"kind":"call","title":"Call the new lead","type":"create_task"}])");
  EXPECT_EQ(all[0].data["objections"].size(), 6u);
  EXPECT_EQ(all[0].data["steps"].size(), 7u);

  // A pipeline without open stages: the trial and negotiation automations are left out.
  auto no_open = [](const std::string& key) -> std::optional<std::string> {
    if (key == "trial" || key == "negotiation") return std::nullopt;
    return key == "enrolled" ? "won" : key;
  };
  std::vector<std::string> automations;
  std::string welcome_stage;
  for (const LibraryRecord& r : builtin_library(no_open)) {
    if (r.kind != "automation") continue;
    automations.push_back(r.key);
    // The trigger has to carry the centre's own key "won" and not the built-in "enrolled", or it
    // would wait for a stage that doesn't exist there.
    if (r.data["name"] == "Welcome to the family") welcome_stage = r.data["trigger"]["stage_key"];
  }
  // Automations 3 and 4 are missing, and the others keep their keys instead of being numbered
  // anew.
  EXPECT_EQ(automations, (std::vector<std::string>{"ov-automation-1", "ov-automation-2", "ov-automation-5",
                                                   "ov-automation-6", "ov-automation-7"}));
  EXPECT_EQ(welcome_stage, "won");
  // A plain TEST has no fixture to do this, so it clears the clock itself.
  set_test_clock(std::nullopt);
}

TEST(SampleGenerator, DrawsStayInsideTheirRangesAndRepeat) {
  // Two generators made without arguments start from the same state. They stay equal only while
  // both are drawn from equally often, so they are compared in the first loop only, before a goes
  // on alone.
  seed::SampleRng a, b;
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const int64_t v = a.uniform(-4, 4);
    ASSERT_GE(v, -4);
    ASSERT_LE(v, 4);
    seen.insert(v);
    ASSERT_EQ(v, b.uniform(-4, 4));
  }
  // Both ends of the range are included, so -4 to 4 has nine values, and 2000 draws are ample to
  // meet each of them.
  EXPECT_EQ(seen.size(), 9u);
  std::vector<int> picked(3);
  // weighted returns an index, chosen in proportion to its weight. With 1, 0 and 3 about 750 of
  // the 3000 draws give index 0, none index 1 and about 2250 index 2. Asking for more than double
  // instead of triple leaves room for chance.
  for (int i = 0; i < 3000; ++i) picked[a.weighted({1, 0, 3})]++;
  EXPECT_EQ(picked[1], 0);
  EXPECT_GT(picked[2], picked[0] * 2);
  EXPECT_TRUE(a.chance(1.0));
  EXPECT_FALSE(a.chance(0.0));
  const double u = a.unit();
  // 0 may come up but 1 may not.
  EXPECT_TRUE(u >= 0.0 && u < 1.0);
}

}  // namespace
}  // namespace crm
