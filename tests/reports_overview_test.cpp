// The leadership overview: the period and its clamps, the headline figures with their
// rounding, stage paths, the funnel and forecast, and the breakdowns, on small fixtures
// worked out by hand; and the sample centre against plain SQL.
#include <gtest/gtest.h>

#include "db/clock.h"
#include "db/records.h"
#include "desk_fixture.h"
#include "insight/reports.h"
#include "seed/seed.h"
#include "statements.h"

namespace crm {
namespace {

constexpr int64_t kNow = test::kFixedNow;  // 2026-12-08T11:53:00Z, Tuesday 16:53 at UTC+5
constexpr int64_t kDay = 86400;
// Local midnight that begins Tuesday 8 December (00:00 at UTC+5).
constexpr int64_t kTodayMidnight = 1796670000;  // 2026-12-07T19:00:00Z

std::string iso(int64_t t) { return iso_from_epoch(t); }

class Overview : public test::Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    ASSERT_EQ(iso(kTodayMidnight), "2026-12-07T19:00:00Z");
  }

  json overview(const json& args) { return call("reports.overview", args, admin); }

  int64_t lead_at(int64_t created, const std::string& stage, json more = json::object()) {
    more["created_at"] = iso(created);
    more["stage_id"] = stage_ids[stage];
    if (!more.contains("stage_changed_at")) more["stage_changed_at"] = iso(created);
    return raw_lead(more);
  }
  // A lead that entered the won stage at `won_at`, its only recorded move.
  int64_t enrolled_lead(int64_t created, int64_t won_at, json more = json::object()) {
    more["stage_changed_at"] = iso(won_at);
    const int64_t id = lead_at(created, "enrolled", more);
    move(id, won_at, {{"from", "trial"}, {"to", "enrolled"}});
    return id;
  }
  void move(int64_t lead, int64_t at, const json& meta) {
    add_activity_at(db(), lead, agent_id, "stage", std::nullopt, "Moved", "", meta, iso(at));
  }
  int64_t call_row(int64_t lead, int64_t started, const std::string& outcome, const std::string& direction = "out",
                   std::optional<int64_t> user = std::nullopt) {
    json row = {{"lead_id", lead},
                {"user_id", user.value_or(agent_id)},
                {"direction", direction},
                {"started_at", iso(started)}};
    if (!outcome.empty()) row["outcome"] = outcome;
    return insert_row(db(), "calls", row);
  }
  int64_t message_row(int64_t lead, int64_t at, json more = json::object()) {
    json row = {{"lead_id", lead}, {"user_id", agent_id},   {"channel", "sms"},      {"direction", "out"},
                {"body", "Hello"}, {"status", "delivered"}, {"created_at", iso(at)}, {"sent_at", iso(at)}};
    for (auto& [k, v] : more.items()) row[k] = v;
    return insert_row(db(), "messages", row);
  }
  int64_t source(const std::string& key, int64_t monthly_cost, bool active = true) {
    return insert_row(
        db(), "sources",
        {{"key", key}, {"name", key}, {"kind", "social"}, {"monthly_cost", monthly_cost}, {"active", active}});
  }
  static json row_with(const json& rows, const std::string& key, const json& value) {
    for (const json& r : rows)
      if (r[key] == value) return r;
    return nullptr;
  }
};

TEST_F(Overview, DaysAreClampedAndEveryDailyArrayIsThatLong) {
  struct Case {
    json days;
    int used;
  };
  const std::vector<Case> cases = {
      {0, 1},        {-5, 1},    {400, 366}, {"30", 30},          {7.5, 30},
      {nullptr, 30}, {366, 366}, {7, 7},     {json::array(), 30}, {json::parse("18446744073709551615"), 30}};
  lead_at(kNow - 3600, "new");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.days.dump());
    const json r = overview({{"days", c.days}});
    EXPECT_EQ(r["days"], c.used);
    ASSERT_EQ(r["dates"].size(), size_t(c.used));
    EXPECT_EQ(r["dates"].back(), "2026-12-08");
    for (const char* s : {"leads", "enrolled", "calls", "messages"})
      EXPECT_EQ(r["series"][s].size(), size_t(c.used)) << s;
    for (auto& [k, kpi] : r["kpis"].items()) EXPECT_EQ(kpi["spark"].size(), size_t(c.used)) << k;
  }
  EXPECT_EQ(overview(json::object())["days"], 30);
  const json week = overview({{"days", 7}});
  EXPECT_EQ(week["dates"].front(), "2026-12-02");
  EXPECT_EQ(overview({{"days", 30}})["dates"].front(), "2026-11-09");
}

TEST_F(Overview, OneDayIsTodayFromLocalMidnightAgainstYesterday) {
  lead_at(kTodayMidnight, "new");             // 00:00 local today
  lead_at(kTodayMidnight - 1, "new");         // 23:59:59 local yesterday
  lead_at(kTodayMidnight - kDay, "new");      // 00:00 local yesterday
  lead_at(kTodayMidnight - kDay - 1, "new");  // the day before: neither period
  const json r = overview({{"days", 1}});
  EXPECT_EQ(r["kpis"]["new_leads"]["value"], 1);
  EXPECT_EQ(r["kpis"]["new_leads"]["previous"], 2);
  EXPECT_EQ(r["series"]["leads"], json::array({1}));
  EXPECT_EQ(r["dates"], json::array({"2026-12-08"}));
}

TEST_F(Overview, StagesWithoutLeadsGiveACompleteReplyOfZeros) {
  const json r = overview({{"days", 7}});
  for (const char* k : {"new_leads", "contacted", "trials", "enrolled", "revenue", "pipeline_value"}) {
    EXPECT_EQ(r["kpis"][k]["value"], 0) << k;
    EXPECT_EQ(r["kpis"][k]["previous"], 0) << k;
  }
  EXPECT_EQ(r["kpis"]["conversion"]["value"], 0.0);
  EXPECT_EQ(r["kpis"]["response_minutes"]["value"], 0.0);
  ASSERT_EQ(r["funnel"].size(), 6u);
  for (const json& row : r["funnel"]) {
    EXPECT_EQ(row["reached"], 0);
    EXPECT_EQ(row["count"], 0);
    EXPECT_EQ(row["conversion"], 0.0);
    EXPECT_EQ(row["avg_days"], 0.0);
  }
  EXPECT_EQ(r["forecast"],
            json({{"expected_enrolments", 0.0}, {"expected_revenue", 0}, {"best_case", 0}, {"committed", 0}}));
  for (const char* k : {"courses", "lost_reasons", "heatmap"}) EXPECT_TRUE(r[k].is_array()) << k;
  // The fixture's active source and agent still get their rows of zeros.
  ASSERT_EQ(r["sources"].size(), 1u);
  EXPECT_EQ(r["sources"][0]["leads"], 0);
  ASSERT_EQ(r["leaderboard"].size(), 1u);
}

TEST_F(Overview, WithoutStagesOrASignedInUserThereIsNoReport) {
  EXPECT_EQ(call_error("reports.overview", json::object()), "unauthorized: Sign in to continue.");
  execute_sql(db(), "DELETE FROM stages");
  EXPECT_EQ(call_error("reports.overview", json::object(), admin),
            "invalid: This workspace has no pipeline stages yet.");
}

TEST_F(Overview, ASourcesCostFollowsTheDaysAndGivesItsRatios) {
  const int64_t ads = source("ads", 1000000);
  const int64_t radio = source("radio", 500000);
  const int64_t posters = source("posters", 3000000);
  const int64_t flyers = source("flyers", 100);
  const int64_t nine_months = insert_row(db(), "courses", {{"name", "Year course"}, {"duration_months", 9}});
  // Ads: three leads this week, one of them enrolled (800,000 a month for nine months).
  enrolled_lead(kNow - 3 * kDay, kNow - kDay, {{"source_id", ads}, {"value", 800000}, {"course_id", nine_months}});
  lead_at(kNow - 2 * kDay, "contacted", {{"source_id", ads}, {"value", 900000}});
  lead_at(kNow - 3600, "new", {{"source_id", ads}});
  // Radio: one lead, nothing earned. Instagram costs nothing but enrols a lead without a course.
  lead_at(kNow - 2 * kDay, "new", {{"source_id", radio}});
  enrolled_lead(kNow - 2 * kDay, kNow - 3600, {{"source_id", source_id}, {"value", 500000}});

  const json month = overview({{"days", 30}});
  const json a = row_with(month["sources"], "source_id", ads);
  EXPECT_EQ(a["leads"], 3);
  EXPECT_EQ(a["enrolled"], 1);
  EXPECT_EQ(a["conversion"], 33.3);
  EXPECT_EQ(a["cost"], 1000000);
  EXPECT_EQ(a["cost_per_lead"], 333333);
  EXPECT_EQ(a["cost_per_enrolment"], 1000000);
  EXPECT_EQ(a["revenue"], 7200000);
  EXPECT_EQ(a["roi"], 620.0);
  EXPECT_EQ(row_with(month["sources"], "source_id", radio)["roi"], -100.0);
  const json insta = row_with(month["sources"], "source_id", source_id);
  EXPECT_EQ(insta["revenue"], 500000);
  EXPECT_EQ(insta["cost"], 0);
  EXPECT_EQ(insta["roi"], 0.0);
  EXPECT_EQ(insta["cost_per_enrolment"], 0);
  EXPECT_EQ(row_with(month["sources"], "source_id", posters)["cost"], 3000000);
  EXPECT_EQ(row_with(month["sources"], "source_id", posters)["cost_per_lead"], 0);
  // Revenue is the whole course fee: 800,000 × 9 plus 500,000 × 1 for the lead without a course.
  EXPECT_EQ(month["kpis"]["revenue"]["value"], 7700000);
  EXPECT_EQ(month["kpis"]["enrolled"]["value"], 2);

  const json week = overview({{"days", 7}});
  EXPECT_EQ(row_with(week["sources"], "source_id", posters)["cost"], 700000);
  EXPECT_EQ(row_with(week["sources"], "source_id", ads)["cost"], 233333);
  EXPECT_EQ(row_with(overview({{"days", 1}})["sources"], "source_id", flyers)["cost"], 3);
}

TEST_F(Overview, SourceAndCourseRowsFollowTheirPeriodAndOrder) {
  const int64_t quiet = source("quiet", 0, false);  // inactive, nothing in the period: no row
  const int64_t old_one = source("old", 0, false);  // inactive, but a lead came in: a row
  const int64_t tied = source("tied", 0);           // ties with the leads without a source
  lead_at(kNow - kDay, "new", {{"source_id", old_one}});
  lead_at(kNow - kDay, "new", {{"source_id", tied}, {"course_id", course_id}});
  lead_at(kNow - kDay, "new");
  lead_at(kNow - 2 * kDay, "new", {{"source_id", source_id}, {"course_id", cheap_course_id}});
  lead_at(kNow - 2 * kDay, "new", {{"source_id", source_id}, {"course_id", cheap_course_id}});
  lead_at(kNow - 40 * kDay, "new", {{"source_id", quiet}});  // before the period
  const json r = overview({{"days", 7}});
  std::vector<std::string> names;
  for (const json& s : r["sources"]) names.push_back(s["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Instagram", "old", "tied", "No source"}));
  EXPECT_EQ(r["sources"].back(), json({{"source_id", 0},
                                       {"name", "No source"},
                                       {"kind", "other"},
                                       {"leads", 1},
                                       {"enrolled", 0},
                                       {"conversion", 0.0},
                                       {"cost", 0},
                                       {"cost_per_lead", 0},
                                       {"cost_per_enrolment", 0},
                                       {"revenue", 0},
                                       {"roi", 0.0}}));
  ASSERT_EQ(r["courses"].size(), 2u);
  EXPECT_EQ(r["courses"][0]["course_id"], cheap_course_id);
  EXPECT_EQ(r["courses"][0]["leads"], 2);
  EXPECT_EQ(r["courses"][1]["course_id"], course_id);

  // Only older leads without a source: no "No source" row.
  execute_sql(db(), "DELETE FROM leads WHERE source_id IS NULL");
  lead_at(kNow - 40 * kDay, "new");
  EXPECT_TRUE(row_with(overview({{"days", 7}})["sources"], "source_id", 0).is_null());
}

TEST_F(Overview, ResponseMinutesAreMediansCarriedAcrossQuietDays) {
  const int64_t day2 = kTodayMidnight - 4 * kDay + 3600;  // current day index 2 of 7
  // This week: first touches 5 and 10 minutes after arrival, both on day 2.
  const int64_t a = lead_at(day2, "contacted");
  call_row(a, day2 + 5 * 60 + 59, "interested");  // 5 min 59 s counts as 5
  const int64_t b = lead_at(day2, "contacted");
  message_row(b, day2 + 600);
  // The week before: 5, 6 and 40 minutes.
  const int64_t prev = kTodayMidnight - 10 * kDay;
  for (int m : {40, 5, 6}) call_row(lead_at(prev, "contacted"), prev + m * 60, "callback");
  // Not first touches: an unfinished call, an automated message, a failed message.
  const int64_t c = lead_at(day2, "new");
  call_row(c, day2 + 60, "");
  message_row(c, day2 + 60, {{"automation_id", 1}});
  message_row(c, day2 + 60, {{"status", "failed"}});
  // A touch before the lead's own arrival (an imported history): contacted, but no minutes.
  const int64_t d = lead_at(kNow - 3600, "contacted");
  call_row(d, kNow - 7200, "interested");

  const json r = overview({{"days", 7}});
  const json& resp = r["kpis"]["response_minutes"];
  EXPECT_EQ(resp["value"], 7.5);
  EXPECT_EQ(resp["previous"], 6.0);
  EXPECT_EQ(resp["spark"], json::parse("[6.0, 6.0, 7.5, 7.5, 7.5, 7.5, 7.5]"));
  EXPECT_EQ(r["kpis"]["contacted"]["value"], 3);  // a, b and d
  EXPECT_EQ(r["kpis"]["contacted"]["previous"], 3);
  EXPECT_EQ(r["series"]["calls"][6], 1);     // d's call, today; c's unfinished call never counts
  EXPECT_EQ(r["series"]["messages"][2], 2);  // b's and the automated one, not the failed one
}

// Each lead's first touch is the earliest of its kinds of touch, each kind taken as SQL's MIN
// takes it: when that earliest text does not read, the kind gives no touch. Each case is one
// lead of its own owner, so the owner filter shows that lead alone.
TEST_F(Overview, AFirstTouchIsTheEarliestFinishedOutboundCallMessageOrLine) {
  const int64_t t = kTodayMidnight - 2 * kDay + 3600;  // 2026-12-05T20:00:00Z, this week
  ASSERT_EQ(iso(t), "2026-12-05T20:00:00Z");
  const std::string unreadable = "2026-12-05T20:00:99Z";  // sorts before every later minute of t
  enum class Kind { CallOut, CallIn, CallUnfinished, Line, Message, AutomatedMessage };
  struct Touch {
    Kind kind;
    std::string at;
  };
  struct Case {
    const char* name;
    int64_t created;
    std::vector<Touch> touches;
    int contacted;   // this week
    double minutes;  // the week's median response
  };
  const std::vector<Case> cases = {
      {"an inbound call is no touch", t, {{Kind::CallIn, iso(t + 60)}, {Kind::CallOut, iso(t + 600)}}, 1, 10},
      {"nor an unfinished one", t, {{Kind::CallUnfinished, iso(t + 60)}, {Kind::CallOut, iso(t + 1200)}}, 1, 20},
      {"the earliest of the calls", t, {{Kind::CallOut, iso(t + 900)}, {Kind::CallOut, iso(t + 300)}}, 1, 5},
      {"a line before the call", t, {{Kind::CallOut, iso(t + 300)}, {Kind::Line, iso(t + 120)}}, 1, 2},
      {"a message before both",
       t,
       {{Kind::CallOut, iso(t + 300)}, {Kind::Line, iso(t + 240)}, {Kind::Message, iso(t + 180)}},
       1,
       3},
      {"an automated message is none", t, {{Kind::AutomatedMessage, iso(t + 60)}, {Kind::Line, iso(t + 420)}}, 1, 7},
      // First called three weeks ago, before both periods: not contacted this week.
      {"a call long before the period",
       t - 21 * kDay,
       {{Kind::CallOut, iso(t - 20 * kDay)}, {Kind::CallOut, iso(t + 60)}},
       0,
       0},
      {"an unreadable earliest call",
       t,
       {{Kind::CallOut, unreadable}, {Kind::CallOut, iso(t + 60)}, {Kind::Line, iso(t + 480)}},
       1,
       8},
      {"an unreadable earliest line", t, {{Kind::Line, unreadable}, {Kind::Line, iso(t + 60)}}, 0, 0},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const int64_t owner = 1000 + static_cast<int64_t>(i);
    const int64_t lead = lead_at(c.created, "contacted", {{"owner_id", owner}});
    for (const Touch& touch : c.touches) {
      switch (touch.kind) {
        case Kind::CallOut:
        case Kind::CallIn:
        case Kind::CallUnfinished:
          insert_row(db(), "calls",
                     {{"lead_id", lead},
                      {"user_id", agent_id},
                      {"direction", touch.kind == Kind::CallIn ? "in" : "out"},
                      {"started_at", touch.at},
                      {"outcome", touch.kind == Kind::CallUnfinished ? json() : json("interested")}});
          break;
        case Kind::Line:
          add_activity_at(db(), lead, agent_id, "call", "out", "Called", "", json::object(), touch.at);
          break;
        case Kind::Message:
          message_row(lead, parse_instant(touch.at).value());
          break;
        case Kind::AutomatedMessage:
          message_row(lead, parse_instant(touch.at).value(), {{"automation_id", 1}});
          break;
      }
    }
    const json r = overview({{"days", 7}, {"owner_id", owner}});
    EXPECT_EQ(r["kpis"]["contacted"]["value"], c.contacted);
    EXPECT_EQ(r["kpis"]["response_minutes"]["value"], c.minutes);
  }
}

// Under an owner filter the calls and messages count by the owner of their lead's row, also
// when the report leaves that lead out (its stage is gone); a call on no lead counts only
// without a filter.
TEST_F(Overview, TheOwnerFilterCountsCallsAndMessagesByTheirLeadsOwner) {
  const int64_t today = kTodayMidnight + 10 * 3600;  // 10:00 local, Tuesday
  const int64_t mine = lead_at(kNow - kDay, "new", {{"owner_id", agent_id}});
  const int64_t stageless = raw_lead({{"owner_id", agent_id}, {"stage_id", 9999}, {"created_at", iso(kNow - kDay)}});
  const int64_t theirs = lead_at(kNow - kDay, "new", {{"owner_id", admin_id}});
  for (int64_t lead : {mine, stageless, theirs, int64_t{99999}}) {
    call_row(lead, today, "interested");
    message_row(lead, today);
  }
  call_row(stageless, today + 60, "busy");

  const json all = overview({{"days", 7}});
  EXPECT_EQ(all["series"]["calls"][6], 5);
  EXPECT_EQ(all["series"]["messages"][6], 4);
  EXPECT_EQ(all["heatmap"], json::parse(R"([{"weekday": 1, "hour": 10, "calls": 5, "answered": 4}])"));
  const json r = overview({{"days", 7}, {"owner_id", agent_id}});
  EXPECT_EQ(r["series"]["calls"][6], 3);
  EXPECT_EQ(r["series"]["messages"][6], 2);
  EXPECT_EQ(r["heatmap"], json::parse(R"([{"weekday": 1, "hour": 10, "calls": 3, "answered": 2}])"));
  EXPECT_EQ(r["kpis"]["new_leads"]["value"], 1);  // the lead without a stage is left out
  EXPECT_EQ(r["leaderboard"], all["leaderboard"]);

  // The same reads side by side, as a large centre's are.
  set_rows_worth_threads(0);
  EXPECT_EQ(overview({{"days", 7}}), all);
  EXPECT_EQ(overview({{"days", 7}, {"owner_id", agent_id}}), r);
  set_rows_worth_threads(5000);
}

// An enrolment earns value × the months of its course when the course has a whole length of
// one month or more, else value × 1.
TEST_F(Overview, RevenueTakesTheMonthsOfTheLeadsCourse) {
  struct Case {
    const char* name;
    json course_id;  // filled below for the rows that exist
    int64_t revenue;
  };
  const int64_t nine = insert_row(db(), "courses", {{"name", "Year"}, {"duration_months", 9}});
  const int64_t zero = insert_row(db(), "courses", {{"name", "Taster"}, {"duration_months", 0}});
  const int64_t words = insert_row(db(), "courses", {{"name", "Odd"}, {"duration_months", "six"}});
  const std::vector<Case> cases = {
      {"nine months", nine, 900},          {"no length", zero, 100},    {"a length that is not a number", words, 100},
      {"a course that is gone", 777, 100}, {"no course", nullptr, 100},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const int64_t owner = 2000 + static_cast<int64_t>(i);
    enrolled_lead(kNow - 3 * kDay, kNow - kDay,
                  {{"owner_id", owner}, {"value", 100}, {"course_id", cases[i].course_id}});
    EXPECT_EQ(overview({{"days", 7}, {"owner_id", owner}})["kpis"]["revenue"]["value"], cases[i].revenue);
  }
}

TEST_F(Overview, StagePathsDecideTrialsEnrolmentsAndTheFunnel) {
  const int64_t evening = kTodayMidnight - 20 * 60;  // 23:40 local yesterday
  // Moved 30 minutes after arriving: the path starts in the trial stage, yesterday.
  lead_at(evening, "trial", {{"stage_changed_at", iso(evening + 30 * 60)}});
  // Moved 61 minutes after: it starts in the first stage and enters the trial today.
  lead_at(evening, "trial", {{"stage_changed_at", iso(evening + 61 * 60)}});
  // Named by display name in other capitals, and by id under `stage` when `to` names nothing.
  const int64_t named = lead_at(kNow - 5 * kDay, "trial");
  move(named, kNow - 4 * kDay, {{"to", "  TRIAL lesson "}});
  const int64_t by_id = lead_at(kNow - 5 * kDay, "trial");
  move(by_id, kNow - 3 * kDay, {{"to", "nowhere"}, {"stage", stage_ids["trial"]}});
  move(by_id, kNow - 2 * kDay, {{"to", "trial"}});  // already there: no step
  // Won twice: one enrolment, on the first time; created before the period.
  const int64_t twice = lead_at(kNow - 20 * kDay, "enrolled", {{"value", 100}});
  move(twice, kNow - 5 * kDay, {{"from", "trial"}, {"to", "enrolled"}});
  move(twice, kNow - 4 * kDay, {{"to", "trial"}});
  move(twice, kNow - 3 * kDay, {{"to", "enrolled"}});

  const json r = overview({{"days", 1}});
  EXPECT_EQ(r["kpis"]["trials"]["value"], 1);
  EXPECT_EQ(r["kpis"]["trials"]["previous"], 1);
  const json w = overview({{"days", 7}});
  EXPECT_EQ(w["kpis"]["trials"]["value"], 4);  // evening, evening, named, by_id; twice's trial step was in the past
  EXPECT_EQ(w["kpis"]["enrolled"]["value"], 1);
  EXPECT_EQ(w["kpis"]["enrolled"]["spark"], json::array({0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(w["kpis"]["revenue"]["value"], 100);
  // Cohort: the four leads created this week; twice arrived earlier.
  const json& funnel = w["funnel"];
  EXPECT_EQ(funnel[0]["reached"], 4);
  EXPECT_EQ(funnel[0]["conversion"], 100.0);
  EXPECT_EQ(funnel[3]["reached"], 4);  // trial
  EXPECT_EQ(funnel[4]["reached"], 0);  // enrolled
  EXPECT_EQ(funnel[3]["count"], 4);
  EXPECT_EQ(funnel[4]["count"], 1);
  EXPECT_EQ(funnel[4]["value"], 100);
  EXPECT_LE(w["kpis"]["conversion"]["value"].get<double>(), 100.0);
}

// Stage moves are read in place when their meta is a plain flat object, and parsed in full
// otherwise: both ways read a move the same, as JSON reads it.
TEST_F(Overview, EveryFormOfAStageMoveIsReadAsJsonReadsIt) {
  const std::string trial_id = std::to_string(stage_ids["trial"]);
  struct Case {
    std::string meta;
    bool counts;  // as a step into the trial stage
  };
  const std::vector<Case> cases = {
      {R"({"from":"new","to":"trial"})", true},
      {" {\n\t\"to\" : \"  TRIAL lesson \" , \"from\":null}\r\n", true},
      {R"({"to":)" + trial_id + "}", true},
      {R"({"to":"nowhere","to_key":true,"stage":)" + trial_id + "}", true},
      {R"({"to":"trial","to":"nowhere"})", false},  // the last of a name counts
      {R"({"to":"nowhere","to":"trial"})", true},
      {R"({"to":"tri\u0061l"})", true},
      {R"({"to":"trial","by":{"id":1}})", true},
      {R"({"to":"trial","note":"é"})", true},
      {R"({"to":)" + trial_id + ".0}", false},
      {R"({"to":-)" + trial_id + "}", false},
      {R"({"to":0)" + trial_id + "}", false},
      {R"({"to":"trial",})", false},
      {R"({"to":"trial"} x)", false},
      {R"({"to":"trial")", false},
      {R"(["trial"])", false},
      {R"({"stage_key":"trial","to":false})", true},
      {"{}", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.meta);
    TearDown();
    SetUp();
    const int64_t lead = lead_at(kNow - 5 * kDay, "lost");
    execute_sql(db(),
                "INSERT INTO activities (lead_id, user_id, kind, meta_json, created_at) VALUES (?1, ?2, 'stage', ?3, "
                "?4)",
                {lead, agent_id, c.meta, iso(kNow - 3 * kDay)});
    EXPECT_EQ(overview({{"days", 7}})["kpis"]["trials"]["value"], c.counts ? 1 : 0);
  }
}

// Each distinct meta text is resolved once and kept; past the number kept, the texts are
// still resolved, one by one.
TEST_F(Overview, StageMovesOfManyDistinctTextsAllCount) {
  const int64_t trial = stage_ids["trial"];
  execute_sql(db(),
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000) INSERT INTO leads "
              "(full_name, stage_id, created_at, updated_at, stage_changed_at) SELECT 'Lead ' || i, ?1, ?2, ?2, ?2 "
              "FROM n",
              {stage_ids["lost"], iso(kNow - 5 * kDay)});
  // Every lead moves into the trial stage by a text of its own, the last 500 by one shared text.
  execute_sql(db(),
              "INSERT INTO activities (lead_id, user_id, kind, meta_json, created_at) SELECT id, ?1, 'stage', CASE "
              "WHEN id <= 4500 THEN '{\"to\":' || ?2 || ',\"n\":' || id || '}' ELSE '{\"to\":\"trial\"}' END, ?3 "
              "FROM leads",
              {agent_id, trial, iso(kNow - 3 * kDay)});
  ASSERT_EQ(count("SELECT COUNT(DISTINCT meta_json) FROM activities WHERE kind = 'stage'"), 4501);
  EXPECT_EQ(overview({{"days", 7}})["kpis"]["trials"]["value"], 5000);
}

// The overview's reads of many rows walk a covering index in the order they ask for.
TEST_F(Overview, TheLargeReadsWalkTheirIndexesWithoutSorting) {
  const std::vector<std::pair<const char*, std::string>> reads = {
      {OVERVIEW_LEADS_SQL, "leads_report"},
      {OVERVIEW_STAGE_MOVES_SQL, "activities_stage_moves"},
      {OVERVIEW_CALLS_SQL, "calls_finished"},
      {OVERVIEW_FIRST_TOUCH_SQL[0], "messages_first_touch"},
      {OVERVIEW_FIRST_TOUCH_SQL[1], "activities_first_line"},
      {OVERVIEW_MESSAGES_SQL, "messages_sent"},
  };
  for (const auto& [sql, index] : reads) {
    const std::string plan = test::query_plan(db(), sql);
    EXPECT_NE(plan.find("USING COVERING INDEX " + index), std::string::npos) << plan << "\n  in: " << sql;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan << "\n  in: " << sql;
  }
}

TEST_F(Overview, FunnelReachAndDaysUseTheFurthestPointAndTheMeanRounded) {
  // Two stays in `contacted` of 2 and 2.5 days: the mean 2.25 is written 2.3.
  const int64_t start = kNow - 6 * kDay;
  const int64_t a = lead_at(start, "qualified");
  move(a, start + 3600, {{"from", "new"}, {"to", "contacted"}});
  move(a, start + 3600 + 2 * kDay, {{"from", "contacted"}, {"to", "qualified"}});
  const int64_t b = lead_at(start, "lost", {{"lost_reason", "Price"}});
  move(b, start + 3600, {{"from", "new"}, {"to", "contacted"}});
  move(b, start + 3600 + 2 * kDay + kDay / 2, {{"from", "contacted"}, {"to", "lost"}});
  // Won straight from `new`: above every open stage.
  const int64_t c = lead_at(start, "enrolled");
  move(c, start + 4 * kDay, {{"from", "new"}, {"to", "enrolled"}});

  const json f = overview({{"days", 7}})["funnel"];
  EXPECT_EQ(f[1]["avg_days"], 2.3);
  EXPECT_EQ(f[1]["reached"], 3);  // contacted: a, b, and c (won)
  EXPECT_EQ(f[2]["reached"], 2);  // qualified: a and c
  EXPECT_EQ(f[3]["reached"], 1);  // trial: c only
  EXPECT_EQ(f[3]["conversion"], 33.3);
  EXPECT_EQ(f[4]["reached"], 1);  // enrolled: c's path holds it
  EXPECT_EQ(f[5]["reached"], 1);  // lost: b
  // A won stage: from arrival to the win, 4 days. Qualified has no finished stay: days so far.
  EXPECT_EQ(f[4]["avg_days"], 4.0);
  EXPECT_EQ(f[2]["avg_days"], 4.0);  // 5,700 minutes so far, 3.96 days
}

TEST_F(Overview, HeatmapCountsOutboundCallsByLocalWeekdayAndHour) {
  const int64_t lead = lead_at(kNow - 10 * kDay, "contacted", {{"owner_id", agent_id}});
  const int64_t monday = kTodayMidnight - kDay;           // 00:00 local, Monday 7 December
  call_row(lead, monday + 9 * 3600, "interested");        // 09:00
  call_row(lead, monday + 9 * 3600 - 60, "interested");   // 08:59: too early
  call_row(lead, monday + 21 * 3600 - 60, "no_answer");   // 20:59: hour 20, not answered
  call_row(lead, monday + 21 * 3600, "interested");       // 21:00: too late
  call_row(lead, monday - kDay + 12 * 3600, "callback");  // Sunday noon: weekday 6
  call_row(lead, kTodayMidnight + 10 * 3600, "busy");
  call_row(lead, kTodayMidnight + 10 * 3600 + 60, "trial_booked");
  call_row(lead, kTodayMidnight + 10 * 3600 + 120, "interested", "in");  // inbound: never counted
  const json r = overview({{"days", 7}});
  EXPECT_EQ(r["heatmap"], json::parse(R"([
    {"weekday": 0, "hour": 9, "calls": 1, "answered": 1},
    {"weekday": 0, "hour": 20, "calls": 1, "answered": 0},
    {"weekday": 1, "hour": 10, "calls": 2, "answered": 1},
    {"weekday": 6, "hour": 12, "calls": 1, "answered": 1}])"));
  EXPECT_EQ(r["leaderboard"][0]["calls"], 7);  // every outbound call, whatever its hour
  EXPECT_EQ(r["series"]["calls"][6], 3);       // any direction counts by day
}

TEST_F(Overview, LeaderboardIgnoresTheOwnerFilterAndSortsByScoreThenEnrolments) {
  sign_in_as("bek", "agent");
  const int64_t bek_id = user_id("bek");
  sign_in_as("old", "agent");
  execute_sql(db(), "UPDATE users SET active = 0 WHERE username = 'old'");
  // Aziz owns two leads of the week, none enrolled; Bek owns one, enrolled.
  const int64_t a = lead_at(kNow - kDay, "new", {{"owner_id", agent_id}, {"source_id", source_id}});
  lead_at(kNow - kDay, "new", {{"owner_id", agent_id}});
  enrolled_lead(kNow - 2 * kDay, kNow - kDay, {{"owner_id", bek_id}});
  // Bek rings Aziz's lead twelve times; a call coming in is not his.
  for (int i = 0; i < 12; ++i) call_row(a, kNow - 3600 + i, "no_answer", "out", bek_id);
  call_row(a, kNow - 60, "interested", "in", bek_id);

  const json all = overview({{"days", 7}});
  ASSERT_EQ(all["leaderboard"].size(), 2u);  // leadership and inactive agents never appear
  // Bek's score: results 0.25 (an enrolment, no lead handled), quality 0.2, response 0.09, follow-ups 0.1,
  // activity 0.1 × 0.9 (the most calls of the week: 13, the one coming in counts). Aziz has only the neutral terms.
  EXPECT_EQ(all["leaderboard"][0], json({{"user_id", bek_id},
                                         {"name", "bek Person"},
                                         {"enrolled", 1},
                                         {"calls", 12},
                                         {"conversion", 100.0},
                                         {"score", 73},
                                         {"grade", "B"}}));
  EXPECT_EQ(all["leaderboard"][1]["user_id"], agent_id);
  EXPECT_EQ(all["leaderboard"][1]["score"], 39);
  EXPECT_EQ(all["leaderboard"][1]["calls"], 0);
  EXPECT_EQ(all["leaderboard"][1]["conversion"], 0.0);

  const json mine = overview({{"days", 7}, {"owner_id", agent_id}});
  EXPECT_EQ(mine["leaderboard"], all["leaderboard"]);
  EXPECT_EQ(mine["kpis"]["new_leads"]["value"], 2);
  EXPECT_EQ(mine["kpis"]["enrolled"]["value"], 0);
  EXPECT_EQ(mine["series"]["calls"][6], 13);  // calls on Aziz's lead, whoever made them
  EXPECT_EQ(mine["sources"][0]["leads"], 1);

  // An owner without leads: every figure of the report is zero, the leaderboard stays.
  const json nobody = overview({{"days", 7}, {"owner_id", -4}});
  for (auto& [k, kpi] : nobody["kpis"].items()) EXPECT_EQ(kpi["value"], 0) << k;
  for (const json& row : nobody["funnel"]) EXPECT_EQ(row["count"], 0);
  EXPECT_EQ(nobody["heatmap"], json::array());
  EXPECT_EQ(nobody["series"]["calls"][6], 0);
  EXPECT_EQ(nobody["leaderboard"], all["leaderboard"]);
  // Anything but an integer means the whole desk.
  EXPECT_EQ(overview({{"days", 7}, {"owner_id", "2"}})["kpis"], all["kpis"]);
}

TEST_F(Overview, LostReasonsCountLeadsClosedInThePeriod) {
  const int64_t created = kNow - 30 * kDay;
  for (const char* reason : {"Price", "Price", "price", "   "})
    lead_at(created, "lost", {{"lost_reason", reason}, {"stage_changed_at", iso(kNow - 2 * kDay)}});
  lead_at(created, "lost", {{"stage_changed_at", iso(kNow - 2 * kDay)}});  // no reason at all
  lead_at(created, "lost", {{"lost_reason", "Distance"}, {"stage_changed_at", iso(kNow - 20 * kDay)}});  // earlier
  EXPECT_EQ(overview({{"days", 7}})["lost_reasons"],
            json::parse(R"([{"reason": "No reason given", "count": 2}, {"reason": "Price", "count": 2},
                            {"reason": "price", "count": 1}])"));
}

TEST_F(Overview, ForecastAndPipelineWeighOpenLeadsByTheirStage) {
  execute_sql(db(), "UPDATE stages SET probability = 20 WHERE key = 'contacted'");
  execute_sql(db(), "UPDATE stages SET probability = 40 WHERE key = 'qualified'");
  execute_sql(db(), "UPDATE stages SET probability = 65 WHERE key = 'trial'");
  execute_sql(db(), "UPDATE stages SET probability = 100 WHERE key = 'enrolled'");
  stage_ids["negotiation"] = insert_row(
      db(), "stages",
      {{"key", "negotiation"}, {"name", "Negotiation"}, {"kind", "open"}, {"position", 4}, {"probability", 80}});
  const int64_t old = kNow - 20 * kDay;
  lead_at(old, "contacted", {{"value", 100000}});
  lead_at(old, "qualified", {{"value", 200000}});
  lead_at(old, "trial", {{"value", 300001}});
  lead_at(old, "trial", {{"value", 1}});
  lead_at(old, "negotiation", {{"value", 400000}});
  lead_at(old, "enrolled", {{"value", 5000000}});
  // Open until it was lost three days ago (16:53 local on 5 December).
  lead_at(old, "lost", {{"value", 7}, {"stage_changed_at", iso(kNow - 3 * kDay)}});
  lead_at(kNow - 3600, "new", {{"value", 1000}});

  const json r = overview({{"days", 7}});
  // 0.2 + 0.4 + 0.65 + 0.65 + 0.8 enrolments; 20,000 + 80,000 + 195,000.65 + 0.65 + 320,000 in fees.
  EXPECT_EQ(
      r["forecast"],
      json({{"expected_enrolments", 2.7}, {"expected_revenue", 615001}, {"best_case", 900002}, {"committed", 400000}}));
  const json& pipe = r["kpis"]["pipeline_value"];
  EXPECT_EQ(pipe["value"], 1001002);
  EXPECT_EQ(pipe["previous"], 1000009);
  EXPECT_EQ(pipe["spark"], json::array({1000009, 1000009, 1000009, 1000002, 1000002, 1000002, 1001002}));
}

// The sample centre's overview against the same figures counted by plain SQL.
class SampleOverview : public test::Workspace {};

TEST_F(SampleOverview, HeadlineFiguresSeriesFunnelAndBreakdownsMatchPlainSql) {
  seed_sample(db());
  const std::string token = sign_in_as("reporter", "admin");
  const json r = call("reports.overview", {{"days", 30}}, token);
  const std::string start = iso(kTodayMidnight - 29 * kDay), prev = iso(kTodayMidnight - 59 * kDay),
                    end = iso(kTodayMidnight + kDay);
  auto count = [&](const std::string& sql, const Params& p) { return query_int(db(), sql, p); };

  const int64_t new_now = count("SELECT COUNT(*) FROM leads WHERE created_at >= ?1 AND created_at < ?2", {start, end});
  ASSERT_GT(new_now, 0);
  EXPECT_EQ(r["kpis"]["new_leads"]["value"], new_now);
  EXPECT_EQ(r["kpis"]["new_leads"]["previous"],
            count("SELECT COUNT(*) FROM leads WHERE created_at >= ?1 AND created_at < ?2", {prev, start}));

  // Contacted: the earliest person's call, message or timeline line of each lead.
  const std::string touches =
      "WITH t AS (SELECT lead_id, started_at AS at FROM calls WHERE direction = 'out' AND outcome IS NOT NULL "
      "UNION ALL SELECT lead_id, COALESCE(sent_at, created_at) FROM messages WHERE direction = 'out' AND user_id IS "
      "NOT NULL AND automation_id IS NULL AND campaign_id IS NULL AND status NOT IN ('queued', 'failed') "
      "UNION ALL SELECT lead_id, created_at FROM activities WHERE user_id IS NOT NULL AND direction = 'out' AND kind "
      "IN ('call', 'sms', 'email', 'app')), f AS (SELECT t.lead_id, MIN(t.at) AS at FROM t JOIN leads l ON l.id = "
      "t.lead_id GROUP BY t.lead_id) SELECT COUNT(*) FROM f WHERE at >= ?1 AND at < ?2";
  const int64_t contacted = count(touches, {start, end});
  ASSERT_GT(contacted, 0);
  EXPECT_EQ(r["kpis"]["contacted"]["value"], contacted);

  int64_t calls = 0, messages = 0;
  for (const json& n : r["series"]["calls"]) calls += n.get<int64_t>();
  for (const json& n : r["series"]["messages"]) messages += n.get<int64_t>();
  EXPECT_EQ(calls,
            count("SELECT COUNT(*) FROM calls WHERE outcome IS NOT NULL AND started_at >= ?1 AND started_at < ?2",
                  {start, end}));
  EXPECT_EQ(messages, count("SELECT COUNT(*) FROM messages WHERE direction = 'out' AND status NOT IN ('queued', "
                            "'failed') AND COALESCE(sent_at, created_at) >= ?1 AND COALESCE(sent_at, created_at) < ?2",
                            {start, end}));
  ASSERT_GT(calls, 0);

  EXPECT_EQ(r["kpis"]["pipeline_value"]["value"],
            count("SELECT COALESCE(SUM(l.value), 0) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = "
                  "'open'",
                  {}));
  const auto stages = query_rows(db(),
                                 "SELECT s.key, (SELECT COUNT(*) FROM leads l WHERE l.stage_id = s.id) AS n, (SELECT "
                                 "COALESCE(SUM(value), 0) FROM leads l WHERE l.stage_id = s.id) AS v FROM stages s "
                                 "ORDER BY s.position, s.id");
  ASSERT_EQ(r["funnel"].size(), stages.size());
  for (size_t i = 0; i < stages.size(); ++i) {
    EXPECT_EQ(r["funnel"][i]["stage_key"], stages[i]["key"]);
    EXPECT_EQ(r["funnel"][i]["count"], stages[i]["n"]);
    EXPECT_EQ(r["funnel"][i]["value"], stages[i]["v"]);
  }
  EXPECT_EQ(r["funnel"][0]["reached"], new_now);
  EXPECT_EQ(r["forecast"]["committed"],
            count("SELECT COALESCE(SUM(l.value), 0) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.key = "
                  "'negotiation' AND s.kind = 'open'",
                  {}));
  EXPECT_EQ(r["forecast"]["expected_revenue"],
            count("SELECT CAST(ROUND(COALESCE(SUM(s.probability * l.value / 100.0), 0)) AS INTEGER) FROM leads l JOIN "
                  "stages s ON s.id = l.stage_id WHERE s.kind = 'open'",
                  {}));

  for (const json& src : r["sources"]) {
    if (src["source_id"] == 0) continue;
    EXPECT_EQ(src["leads"], count("SELECT COUNT(*) FROM leads WHERE source_id = ?3 AND created_at >= ?1 AND "
                                  "created_at < ?2",
                                  {start, end, json_to_int(src["source_id"])}))
        << src["name"];
    EXPECT_EQ(src["cost"], count("SELECT monthly_cost FROM sources WHERE id = ?1", {json_to_int(src["source_id"])}));
  }
  int64_t heat = 0;
  for (const json& cell : r["heatmap"]) heat += cell["calls"].get<int64_t>();
  EXPECT_EQ(heat, count("SELECT COUNT(*) FROM calls WHERE direction = 'out' AND outcome IS NOT NULL AND started_at >= "
                        "?1 AND CAST(strftime('%H', started_at, '+5 hours') AS INTEGER) BETWEEN 9 AND 20",
                        {start}));
  const auto agents = query_rows(db(),
                                 "SELECT u.id, (SELECT COUNT(*) FROM calls c WHERE c.user_id = u.id AND c.direction = "
                                 "'out' AND c.outcome IS NOT NULL AND c.started_at >= ?1) AS n FROM users u WHERE "
                                 "u.role = 'agent' AND u.active = 1 ORDER BY u.id",
                                 {start});
  ASSERT_EQ(r["leaderboard"].size(), agents.size());
  for (const json& a : agents) {
    bool found = false;
    for (const json& row : r["leaderboard"])
      if (row["user_id"] == a["id"]) {
        found = true;
        EXPECT_EQ(row["calls"], a["n"]);
      }
    EXPECT_TRUE(found) << a.dump();
  }
}

}  // namespace
}  // namespace crm
