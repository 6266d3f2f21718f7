// Lead scoring (every factor and override, the save that writes only a change, the daily
// pass), the lead's insight with its next best action, risk and best time, and ai.lead.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "db/lead_view.h"
#include "db/settings.h"
#include "desk_fixture.h"
#include "lib/loops.h"
#include "lib/startup.h"
#include "mentra/scoring/scoring.h"
#include "seed/seed.h"
#include "support/program.h"

namespace crm {
namespace {

constexpr int64_t kNow = test::kFixedNow;  // Tuesday 16:53 at UTC+5
constexpr int64_t kDay = 86400;

// Times in these tests are given as seconds back from the fixed moment, so each lead's age is
// exact and does not depend on when the test runs.
std::string ago(int64_t seconds) { return iso_from_epoch(kNow - seconds); }

// Adds to the desk what the scoring looks at: a late open stage and two sources that earn points.
class Scoring : public test::Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    // The stage's name appears in the factor's text, so "Negotiation" here is also what the
    // expected labels must say.
    stage_ids["negotiation"] = insert_row(
        db(), "stages", {{"key", "negotiation"}, {"name", "Negotiation"}, {"kind", "open"}, {"position", 5}});
    // The key says nothing about a referral; the points come from the words of the name, found in
    // spite of the capitals.
    referral_id = insert_row(db(), "sources", {{"key", "ref"}, {"name", "A FRIEND of the family"}});
    walk_in_id = insert_row(db(), "sources", {{"key", "street"}, {"name", "Walk-in"}});
  }

  int64_t lead_at(const std::string& stage, json fields = json::object()) {
    fields["stage_id"] = stage_ids[stage];
    return raw_lead(fields);
  }
  // The call is written without a review, which matters to the daily pass: an answered call in
  // this state keeps it due.
  void add_call(int64_t lead, const std::string& outcome, int64_t seconds_ago) {
    insert_row(db(), "calls",
               {{"lead_id", lead}, {"user_id", agent_id}, {"started_at", ago(seconds_ago)}, {"outcome", outcome}});
  }
  // Messages are seen by default, so that an unread one, which has rules of its own, has to be
  // asked for. Fields in `extra` overwrite the defaults.
  void add_message(int64_t lead, const std::string& direction, int64_t seconds_ago, json extra = json::object()) {
    json row = {{"lead_id", lead},
                {"channel", "sms"},
                {"direction", direction},
                {"body", "Hello"},
                {"created_at", ago(seconds_ago)},
                {"seen", 1}};
    for (auto& [k, v] : extra.items()) row[k] = v;
    insert_row(db(), "messages", row);
  }
  // Works the score out afresh from the lead's present data and stores nothing, so it can be held
  // against what a save or a pass has written.
  LeadScore score_of(int64_t id) { return lead_score(db(), lead_by_id(db(), id)); }
  json insight(int64_t id) { return call("ai.lead", {{"lead_id", id}}, agent); }

  int64_t referral_id = 0, walk_in_id = 0;
};

using Factors = std::vector<std::pair<std::string, int64_t>>;

// A list and not a map, so a comparison also checks the order in which the factors are given.
Factors factors_of(const LeadScore& s) {
  Factors out;
  for (const ScoreFactor& f : s.factors) out.emplace_back(f.label, f.points);
  return out;
}

// One table serves three ways of scoring: the calculation alone, the save of a single lead and the
// daily pass over all of them. A rule changed in one of them and not in the others shows up as a
// difference for the same case name.
TEST_F(Scoring, EachFactorAndOverrideGivesItsPointsAndTheDailyPassAgrees) {
  struct Case {
    std::string name;
    std::function<int64_t()> make;
    int64_t score;
    std::string temperature;
    Factors factors;
  };
  // The score is 45 plus the sum of the factors, with limits. "every good sign" adds 28 + 15 + 10
  // + 8 + 6 = 67, which makes 112 and is held at 99, so 100 is left to the enrolled. The
  // temperature follows the raw sum: 43 is hot, 0 is warm and -1 is cold.
  const std::vector<Case> cases = {
      {"do-not-contact wins over won, with an unread message",
       [&] {
         // The lead is enrolled and has written, yet one factor is left. The override replaces the
         // others instead of being added to them: 45 - 40 = 5, not 45 + 55 - 40.
         const int64_t id = lead_at("enrolled", {{"do_not_contact", 1}});
         add_message(id, "in", 3600, {{"seen", 0}});
         return id;
       },
       5,
       "cold",
       {{"Asked not to be contacted", -40}}},
      {"won", [&] { return lead_at("enrolled"); }, 100, "hot", {{"Enrolled", 55}}},
      {"lost with its reason",
       [&] {
         // The reason is put inside a sentence, so the label shows it with a small first letter.
         return lead_at("lost", {{"lost_reason", "Too expensive"}});
       },
       8,
       "cold",
       {{"Lost: too expensive", -37}}},
      {"lost without a reason",
       [&] {
         // An empty reason counts like none: the label ends without a colon, and the points stay
         // the same.
         return lead_at("lost", {{"lost_reason", ""}});
       },
       8,
       "cold",
       {{"Lost", -37}}},
      {"new today with nothing else", [&] { return lead_at("new"); }, 45, "warm", {}},
      {"every good sign, clamped at 99",
       [&] {
         // The lead is thirty days old, but yesterday's call is the newest contact, so age brings
         // no points off here.
         const int64_t id = lead_at("negotiation", {{"source_id", referral_id}, {"created_at", ago(30 * kDay)}});
         add_message(id, "in", 3 * kDay);
         add_call(id, "interested", kDay);
         return id;
       },
       99,
       "hot",
       {{"Reached the Negotiation stage", 28},
        {"Replied within the last week", 15},
        {"Sounded interested on a call", 10},
        {"Came by referral", 8},
        {"In touch within the last two days", 6}}},
      {"a raw sum of 43 is hot",
       [&] {
         // Four days back is within the week that earns the reply points but outside the two days
         // that earn "in touch", and too short for a silence. That leaves 28 + 15 = 43.
         const int64_t id = lead_at("negotiation", {{"created_at", ago(30 * kDay)}});
         add_message(id, "in", 4 * kDay);
         return id;
       },
       88,
       "hot",
       {{"Reached the Negotiation stage", 28}, {"Replied within the last week", 15}}},
      {"a raw sum of 0 is warm",
       [&] {
         // The factors cancel out exactly, 10 + 6 - 12 - 4 = 0, which tests the lower edge of
         // warm. "Price-list" counts because the word is looked for inside the tag.
         return lead_at("qualified",
                        {{"source_id", walk_in_id}, {"created_at", ago(10 * kDay)}, {"tags", {"Price-list"}}});
       },
       45,
       "warm",
       {{"Reached the Qualified stage", 10},
        {"Walked in to the centre", 6},
        {"No contact for 10 days", -12},
        {"Sensitive to the price", -4}}},
      {"a raw sum of -1 is cold",
       [&] {
         // One point below that edge: 5 + 6 - 12 = -1.
         return lead_at("contacted", {{"app_installed", 1}, {"created_at", ago(10 * kDay)}});
       },
       44,
       "cold",
       {{"Reached the Contacted stage", 5}, {"Has the Orrinvale app", 6}, {"No contact for 10 days", -12}}},
      {"silence of 14 days counts more",
       [&] {
         // The extra minute puts the lead just past fourteen days, where the deduction grows from
         // 12 to 22. A fee of 800000 earns the points; the next case has 799999 and does not.
         return lead_at("new", {{"created_at", ago(14 * kDay + 60)}, {"value", 800000}});
       },
       27,
       "cold",
       {{"No contact for 14 days", -22}, {"Asking about a higher-fee course", 4}}},
      {"three unanswered calls after an interested one",
       [&] {
         const int64_t id = lead_at("new", {{"created_at", ago(20 * kDay)}, {"value", 799999}});
         add_call(id, "interested", 5 * kDay);
         // The loop counts down, so the calls lie 4, 3 and 2 days back, after the interested one.
         // The run is counted from the newest call backwards. The interested call is also the last
         // contact, five days ago, so no silence is added.
         for (int i = 4; i >= 2; --i) add_call(id, "no_answer", i * kDay);
         return id;
       },
       45,
       "warm",
       {{"Sounded interested on a call", 10}, {"3 calls in a row went unanswered", -10}}},
      {"two unanswered calls give no factor, an answered one resets the run",
       [&] {
         // Five calls but no run of three: the two early misses are cut off by the answered call a
         // week ago, and two follow it. That answered call is also the last contact, which gives
         // the seven days of silence. The score is 45 + 8 - 12 = 41.
         const int64_t id = lead_at("new", {{"created_at", ago(20 * kDay)}, {"source_id", source_id}});
         add_call(id, "busy", 9 * kDay);
         add_call(id, "busy", 8 * kDay);
         add_call(id, "not_interested", 7 * kDay);
         add_call(id, "no_answer", 6 * kDay);
         add_call(id, "busy", 5 * kDay);
         return id;
       },
       41,
       "cold",
       {{"Answered a call", 8}, {"No contact for 7 days", -12}}},
      {"tags: containment for price, equality for vip",
       [&] {
         // "VIP" matches as a whole tag in spite of the capitals, while "vip client" does not. The
         // number among the tags must be passed over without an error.
         return lead_at("new", {{"tags", json::parse(R"(["Price-sensitive","VIP","vip client",3])")}});
       },
       46,
       "warm",
       {{"Sensitive to the price", -4}, {"A family the centre knows (VIP or sibling)", 5}}},
      {"a source that is a referral and a walk-in counts once",
       [&] {
         // Key and name fit both kinds of source. The referral wins and the walk-in's 6 points are
         // not added: 45 + 8 = 53.
         const int64_t src = insert_row(db(), "sources", {{"key", "walk_referral"}, {"name", "Walk-in by referral"}});
         return lead_at("new", {{"source_id", src}, {"tags", {"vip client"}}});
       },
       53,
       "warm",
       {{"Came by referral", 8}}},
  };
  // The ids are kept in the order of the cases, so that the second loop can match each lead with
  // its case again.
  std::vector<int64_t> ids;
  for (const Case& c : cases) {
    const int64_t id = c.make();
    ids.push_back(id);
    const LeadScore s = score_of(id);
    EXPECT_EQ(s.score, c.score) << c.name;
    EXPECT_EQ(s.temperature, c.temperature) << c.name;
    EXPECT_EQ(factors_of(s), c.factors) << c.name;
    // The save has to reach the same pair as the plain calculation above, and the row is read back
    // to see what was really stored.
    save_lead_score(db(), id);
    const json row = lead_row(id);
    EXPECT_EQ(row["score"], c.score) << c.name;
    EXPECT_EQ(row["temperature"], c.temperature) << c.name;
  }
  // The daily pass reads every lead at once and must come to the same pairs.
  execute_sql(db(), "UPDATE leads SET score = 50, temperature = 'warm'");
  // The stored pairs were just overwritten with one neutral value, so a right value below can only
  // come from this pass.
  daily_rescore(db());
  for (size_t i = 0; i < cases.size(); ++i) {
    const json row = lead_row(ids[i]);
    EXPECT_EQ(row["score"], cases[i].score) << "daily pass: " << cases[i].name;
    EXPECT_EQ(row["temperature"], cases[i].temperature) << "daily pass: " << cases[i].name;
  }
}

TEST_F(Scoring, DaysSinceContactFollowTheNewestContactOrTheCreation) {
  // Three possible times are in play: created 30 days ago, written to 12 days ago, last contact 9
  // days ago. The newest one counts, so the answer is 9.
  const int64_t id = lead_at("new", {{"created_at", ago(30 * kDay)}, {"last_contact_at", ago(9 * kDay)}});
  add_message(id, "out", 12 * kDay);
  add_call(id, "no_answer", kDay);  // not a contact
  EXPECT_EQ(score_of(id).days_since_contact, 9);
  // Ten seconds more than two days still gives 2, since whole days are counted and the rest is
  // dropped.
  add_call(id, "callback", 2 * kDay + 10);
  EXPECT_EQ(score_of(id).days_since_contact, 2);
  // A date that cannot be read must not make the lead look neglected, so it counts as today.
  EXPECT_EQ(score_of(lead_at("new", {{"created_at", "not a date"}})).days_since_contact, 0);
  // A time in the future, as from a clock that runs wrong, is held at 0 instead of giving -3.
  EXPECT_EQ(score_of(lead_at("new", {{"created_at", iso_from_epoch(kNow + 3 * kDay)}})).days_since_contact, 0);
}

TEST_F(Scoring, ASaveWritesOnlyAChangeAndNeverTouchesUpdatedAt) {
  // The time of the last change lies a day back, so that a save which touched it would be seen.
  // Rescoring is not an edit by a person.
  const int64_t id = lead_at("trial", {{"updated_at", ago(kDay)}});
  save_lead_score(db(), id);
  EXPECT_EQ(lead_row(id)["score"], 65);
  EXPECT_EQ(lead_row(id)["updated_at"], ago(kDay));
  // total_changes() counts the rows written on this connection since it was opened. Equal values
  // before and after the second save mean that it wrote nothing at all, not even the same values
  // again.
  const int64_t before = count("SELECT total_changes()");
  const LeadScore again = save_lead_score(db(), id);
  EXPECT_EQ(again.score, 65);
  EXPECT_EQ(count("SELECT total_changes()"), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  EXPECT_THROW(save_lead_score(db(), 999), ApiError);
}

TEST_F(Scoring, TheDailyPassRunsOncePerLocalDay) {
  const int64_t id = lead_at("trial");
  // 23:59 at UTC+5, still Tuesday the 8th there.
  const int64_t late = kNow + (7 * 3600 + 6 * 60);
  // Seven hours and six minutes after 16:53, a minute before local midnight. In UTC it is 18:59 on
  // the same date.
  set_test_clock(late);
  daily_rescore(db());
  EXPECT_EQ(get_setting(db(), "mentra_scored_on"), json("2026-12-08"));
  EXPECT_EQ(lead_row(id)["score"], 65);

  // A wrong score is planted as a marker: if it is still there, the pass did not run; if it is
  // replaced, it did.
  execute_sql(db(), "UPDATE leads SET score = 50 WHERE id = ?1", {id});
  daily_rescore(db());
  EXPECT_EQ(lead_row(id)["score"], 50) << "a second pass on the same local day does nothing";

  // A reviewed answered call changes nothing the same day; one still without a review runs the pass again.
  insert_row(db(), "calls",
             {{"lead_id", id},
              {"user_id", agent_id},
              {"started_at", ago(2 * kDay)},
              {"outcome", "callback"},
              {"ai", json::object()}});
  daily_rescore(db());
  EXPECT_EQ(lead_row(id)["score"], 50);
  // The difference from the call before is the missing review. An answered call without one makes
  // the pass due again on a day that is already noted.
  add_call(id, "callback", 3 * kDay);
  daily_rescore(db());
  // The sum is 45 + 20 + 8 + 6 = 79. The newest answered call is the one from two days back, which
  // still counts as being in touch.
  EXPECT_EQ(lead_row(id)["score"], 79) << "trial 20, an answered call 8, in touch 6";

  execute_sql(db(), "UPDATE leads SET score = 50 WHERE id = ?1", {id});
  // Gives each call a review, so that the pass below can run for one reason only, the new local
  // day.
  execute_sql(db(), "UPDATE calls SET ai_json = '{}'");
  // The local date has changed while the UTC date has not. A pass that went by UTC would take this
  // for the same day and leave the 50 in place.
  set_test_clock(late + 120);  // 00:01 on Wednesday at UTC+5, still the 8th in UTC
  daily_rescore(db());
  EXPECT_EQ(get_setting(db(), "mentra_scored_on"), json("2026-12-09"));
  EXPECT_EQ(lead_row(id)["score"], 79);
}

TEST_F(Scoring, APassInStepsNotesTheDayOnlyAtItsEnd) {
  // The leads are walked by rising id, so the order in which they are made here is the order in
  // which the steps reach them.
  const int64_t first = lead_at("trial"), second = lead_at("qualified"), third = lead_at("negotiation");
  // Reviewed already: an answered call without a review would keep the pass due.
  insert_row(db(), "calls",
             {{"lead_id", second},
              {"user_id", agent_id},
              {"started_at", ago(kDay)},
              {"outcome", "callback"},
              {"ai", json::object()}});
  // This call has no review either, but nobody answered it, so it does not keep the pass due.
  add_call(third, "no_answer", kDay);
  EXPECT_EQ(daily_rescore_due(db()), "2026-12-08");
  // A step takes up to two leads after the given id and returns the last id it scored, which is
  // where the next step goes on.
  EXPECT_EQ(daily_rescore_step(db(), "2026-12-08", BEFORE_FIRST_LEAD, 2), second);
  EXPECT_EQ(lead_row(first)["score"], 65);
  // 45 + 10 + 8 + 6 = 69.
  EXPECT_EQ(lead_row(second)["score"], 69) << "qualified 10, an answered call 8, in touch 6";
  EXPECT_EQ(lead_row(third)["score"], 50) << "not reached yet";
  // Broken off here (the program stopped): the next start finds the day still to do.
  EXPECT_EQ(daily_rescore_due(db()), "2026-12-08");
  // This step finds one lead although it may take two. Even so it returns an id and does not note
  // the day, as the check two lines on shows.
  EXPECT_EQ(daily_rescore_step(db(), "2026-12-08", second, 2), third);
  EXPECT_EQ(lead_row(third)["score"], 73) << "negotiation 28; one unanswered call is no contact";
  EXPECT_FALSE(get_setting(db(), "mentra_scored_on"));
  // The step that finds no lead is the one that ends the pass: it notes the day and returns
  // nothing. A stop at any earlier point therefore leaves the day to be done again.
  EXPECT_EQ(daily_rescore_step(db(), "2026-12-08", third, 2), std::nullopt);
  EXPECT_EQ(get_setting(db(), "mentra_scored_on"), json("2026-12-08"));
  EXPECT_EQ(daily_rescore_due(db()), std::nullopt);
}

// The day's pass on the tick thread writes a lead only where its pair changed, and then only
// the column that changed, so that the indexes of the other one are left alone.
TEST_F(Scoring, ARescoringWritesOnlyTheColumnsThatChanged) {
  std::vector<int64_t> ids;
  // Odd places are trial leads and even ones qualified, so place 3 should come to 45 + 20 = 65 and
  // place 8 to 45 + 10 = 55.
  for (int i = 0; i < 12; ++i) ids.push_back(lead_at(i % 2 ? "trial" : "qualified"));
  const int64_t won = lead_at("enrolled");
  // A first pass brings each lead to its right pair, so that later passes write only what the test
  // has changed.
  rescore_in_steps(*app, "2026-12-08", 5);
  // An UPDATE OF trigger fires when the column is named in the statement, even if the value stays
  // the same. So this log catches a write that sets both columns where one would do, which a
  // comparison of values could not. The triggers are temporary and live on this connection, the
  // one the steps must write through.
  db().exec_batch(
      "CREATE TEMP TABLE lead_writes (what TEXT);"
      "CREATE TEMP TRIGGER score_writes AFTER UPDATE OF score ON leads BEGIN INSERT INTO lead_writes VALUES "
      "('score'); END;"
      "CREATE TEMP TRIGGER temperature_writes AFTER UPDATE OF temperature ON leads BEGIN INSERT INTO lead_writes "
      "VALUES ('temperature'); END;");
  auto writes = [&](const char* what) {
    return count("SELECT COUNT(*) FROM lead_writes WHERE what = ?1", {std::string(what)});
  };
  // The log is emptied here, after the test has made its own changes and before the pass, so those
  // changes are not counted. The noted day is removed so that the pass is due again.
  auto rescore_again = [&] {
    execute_sql(db(), "DELETE FROM lead_writes");
    execute_sql(db(), "DELETE FROM settings WHERE key = 'mentra_scored_on'");
    rescore_in_steps(*app, "2026-12-08", 5);
    EXPECT_EQ(get_setting(db(), "mentra_scored_on"), json("2026-12-08"));
  };

  rescore_again();
  EXPECT_EQ(writes("score"), 0) << "nothing changed: no lead is written";
  EXPECT_EQ(writes("temperature"), 0);

  // Three leads are put wrong in three ways: this one in the score, the next in the temperature,
  // the last in both. That makes two writes for each column, where writing both columns each time
  // would make three.
  execute_sql(db(), "UPDATE leads SET score = 50 WHERE id = ?1", {ids[3]});
  execute_sql(db(), "UPDATE leads SET temperature = 'cold' WHERE id = ?1", {won});
  execute_sql(db(), "UPDATE leads SET score = 1, temperature = 'hot' WHERE id = ?1", {ids[8]});
  rescore_again();
  EXPECT_EQ(writes("score"), 2) << "the first and the third lead";
  EXPECT_EQ(writes("temperature"), 2) << "the won lead and the third";
  EXPECT_EQ(lead_row(ids[3])["score"], 65);
  EXPECT_EQ(lead_row(won)["temperature"], "hot");
  EXPECT_EQ(lead_row(ids[8])["score"], 55);
  EXPECT_EQ(lead_row(ids[8])["temperature"], "warm");
}

// The pass reads beside the desk before it writes. A write that comes between its reads and
// a step may change what a lead scores: the rest of the pass is then read again, under the
// lock, instead of writing what the reads found.
TEST_F(Scoring, AWriteBeforeAStepIsReadAgainByTheSteps) {
  // The three leads should score 65, 65 and 55 as they stand, so with 50 stored each of them is in
  // the plan.
  const int64_t first = lead_at("trial"), second = lead_at("trial"), third = lead_at("qualified");
  execute_sql(db(), "UPDATE leads SET score = 50");
  // Reads the changes to be made without writing them. The two writes below then fall between this
  // reading and the steps.
  std::optional<RescorePlan> plan = read_rescoring(*app);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->changes.size(), 3u);
  // Makes the plan out of date: it holds 65 for the second lead, which the call now lifts to 81.
  // Writing the plan as it was read would store the old figure and still note the day.
  add_call(second, "interested", kDay);
  execute_sql(db(), "UPDATE leads SET score = 50 WHERE id = ?1", {first});
  rescore_in_steps(*app, "2026-12-08", 1, std::move(plan));
  // Compares each stored score with one worked out now, so a figure from before the call would be
  // found on any of the three.
  for (const int64_t id : {first, second, third}) EXPECT_EQ(lead_row(id)["score"], score_of(id).score) << id;
  EXPECT_EQ(lead_row(second)["score"], 81) << "trial 20, interested 10, in touch 6";
  EXPECT_EQ(get_setting(db(), "mentra_scored_on"), json("2026-12-08"));
}

// A large centre's leads are read in ranges side by side, each on a connection of its own:
// together they score every lead as one walk does.
TEST_F(Scoring, ThePassReadInRangesScoresEveryLeadAsOneWalk) {
  std::vector<int64_t> ids;
  // Five stages against steps of three and four for the sources, messages and calls, so the eleven
  // leads differ in their mix of factors and a lead scored in another's place would be noticed.
  const char* stages[] = {"trial", "qualified", "negotiation", "new", "enrolled"};
  for (int i = 0; i < 11; ++i) {
    ids.push_back(lead_at(stages[i % 5], {{"source_id", i % 3 ? referral_id : walk_in_id}}));
    if (i % 4 == 0) add_call(ids.back(), "no_answer", kDay);
    if (i % 3 == 0) add_message(ids.back(), "in", 2 * kDay);
  }
  // Normally a small register is not worth several threads. The limit of 0 makes the split happen
  // with eleven leads.
  set_rows_worth_threads(0);
  const auto ranges = lead_ranges(db(), BEFORE_FIRST_LEAD, kRescoreParts);
  ASSERT_EQ(ranges.size(), kRescoreParts);
  EXPECT_EQ(ranges.front().first, BEFORE_FIRST_LEAD);
  // Each range starts at the id where the one before it ended. The lower end is left out and the
  // upper one belongs to the range, so no lead is read twice and none falls between two ranges.
  for (size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].first, ranges[i - 1].second);
  EXPECT_EQ(ranges.back().second, INT64_MAX) << "a lead added after the count is read too";
  EXPECT_EQ(ranges[0].second, ids[2]) << "eleven leads in ranges of three";

  execute_sql(db(), "UPDATE leads SET score = 50, temperature = 'warm'");
  const std::optional<RescorePlan> plan = read_rescoring(*app);
  // The limit is shared by the whole process, so it is put back before the ASSERT below, which
  // could leave the test early.
  set_rows_worth_threads(5000);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->changes.size(), ids.size());
  for (size_t i = 0; i < plan->changes.size(); ++i) {
    const LeadScore fresh = score_of(ids[i]);
    EXPECT_EQ(plan->changes[i].id, ids[i]);
    EXPECT_EQ(plan->changes[i].score.value_or(50), fresh.score) << i;
    EXPECT_EQ(plan->changes[i].temperature.value_or("warm"), fresh.temperature) << i;
  }
}

// The pass commits its steps without waiting for the disk and leaves the log to the writer's
// folder; after it, as after a step that failed, the writer has the same settings and the log
// is empty again.
TEST_F(Scoring, APassInStepsLeavesTheWritersSettingsAndEmptiesTheLog) {
  // Thirty leads in steps of four make the pass commit several times.
  for (int i = 0; i < 30; ++i) lead_at("trial");
  // Both settings are noted before the pass, because the pass changes how the writer commits and
  // has to put everything back.
  const int64_t synchronous = count("PRAGMA synchronous"), folding = count("PRAGMA wal_autocheckpoint");
  EXPECT_EQ(folding, 0) << "the writer's folder folds its log";
  const std::string log_file = dir + "/crm.db-wal";
  // The failing round has to come second, since the table it drops is not made again.
  for (const bool failing : {false, true}) {
    // The scoring reads the sources, so without this table a step fails. The call itself must not
    // throw: the test goes straight on to check the settings.
    if (failing) execute_sql(db(), "DROP TABLE sources");
    execute_sql(db(), "UPDATE leads SET score = 50");
    execute_sql(db(), "DELETE FROM settings WHERE key = 'mentra_scored_on'");
    rescore_in_steps(*app, "2026-12-08", 4);
    EXPECT_EQ(count("PRAGMA synchronous"), synchronous) << failing;
    EXPECT_EQ(count("PRAGMA wal_autocheckpoint"), folding) << failing;
    // A plain checkpoint leaves the log file at its size, so a length of 0 shows that it was
    // truncated as well.
    EXPECT_EQ(std::filesystem::file_size(log_file), 0u) << "the log was folded and emptied: " << failing;
    // After a good pass no trial lead is left at 50, as each comes to 65. After a failed one the
    // 30 planted scores are untouched, and the day is not noted, so the work is still due.
    EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE score = 50"), failing ? 30 : 0);
    EXPECT_EQ(get_setting(db(), "mentra_scored_on").has_value(), !failing);
  }
}

TEST_F(Scoring, AiLeadRefusesAMissingOrWrongLeadId) {
  EXPECT_EQ(call_error("ai.lead", json::object(), agent), "invalid: `lead_id` is required.");
  // The id must be a whole number: neither a text with digits in it nor a fraction is converted.
  EXPECT_EQ(call_error("ai.lead", {{"lead_id", "5"}}, agent), "invalid: `lead_id` is required.");
  EXPECT_EQ(call_error("ai.lead", {{"lead_id", 2.5}}, agent), "invalid: `lead_id` is required.");
  EXPECT_EQ(call_error("ai.lead", {{"lead_id", 999}}, agent), "not_found: That record no longer exists.");
  // Without a token the answer is about signing in and says nothing about whether the record
  // exists.
  EXPECT_EQ(call_error("ai.lead", {{"lead_id", 1}}), "unauthorized: Sign in to continue.");
  EXPECT_EQ(call_error("ai.nothing", json::object(), agent), "not_found: Unknown operation `ai.nothing`.");
}

// Follows the rule for the next step through three kinds of lead. The whole answer is compared,
// including the empty `template_id`, since a call or a task has no message to go with it.
TEST_F(Scoring, NextBestActionForANewAWonAndADoNotContactLead) {
  const int64_t fresh = lead_at("new", {{"full_name", "Dilnoza Karimova"},
                                        {"student_name", "Sardor"},
                                        {"student_age", 12},
                                        {"course_id", course_id},
                                        {"source_id", source_id}});
  const json a = insight(fresh);
  EXPECT_EQ(
      a["next_best_action"],
      (json{{"label", "Call Dilnoza"},
            {"detail", "Call within five minutes: a lead called in the first five minutes enrols far more often."},
            {"kind", "call"},
            {"template_id", nullptr}}));
  // The summary is put together from what the lead has: the course, the learner with age, the
  // source, the stage with its time, and the last contact or the lack of one.
  EXPECT_EQ(
      a["summary"],
      "Dilnoza is asking about IELTS preparation for Sardor, 12, and came through Instagram. In New enquiry since "
      "today; nobody has been in touch yet.");
  EXPECT_EQ(a["risk"], "low");
  EXPECT_EQ(a["lead_id"], fresh);
  EXPECT_EQ(a["score"], 45);
  // There is no call yet, neither for this lead nor in the centre, so this is the default window.
  EXPECT_EQ(a["best_time"], "Weekdays 18:00\u201320:00");
  // One unfinished attempt is a touch: the lead falls through to the plain first call.
  insert_row(db(), "calls", {{"lead_id", fresh}, {"user_id", agent_id}, {"started_at", ago(60)}});
  // The call inserted above has no outcome, yet it is enough to end the five-minute rule, which is
  // for leads nobody has tried.
  EXPECT_EQ(insight(fresh)["next_best_action"]["detail"],
            "Make the first call and find out the learner's level and goal.");

  const int64_t won = lead_at("enrolled", {{"full_name", "Olim"}, {"stage_changed_at", ago(2 * kDay)}});
  add_call(won, "enrolled", 2 * kDay);
  const json w = insight(won);
  EXPECT_EQ(w["next_best_action"]["label"], "Confirm the first lesson");
  EXPECT_EQ(w["next_best_action"]["kind"], "task");
  EXPECT_EQ(w["risk"], "low");
  EXPECT_EQ(w["summary"],
            "Olim has not chosen a course yet. Enrolled 2 days ago; the last call (2 days ago) ended with "
            "\u201cenrolled\u201d.");
  // An enrolled lead shows its one override as the reason: the answered call from two days ago
  // adds nothing to the list.
  EXPECT_EQ(w["reasons"], json::parse(R"([{"impact":55,"label":"Enrolled"}])"));

  // Everything here invites a message: a won lead with the app, a phone number and an unread
  // message of its own. The wish not to be contacted must come before all of that.
  const int64_t quiet = lead_at("enrolled", {{"do_not_contact", 1}, {"app_installed", 1}, {"phone", "+998901112233"}});
  add_message(quiet, "in", 600, {{"seen", 0}, {"channel", "app"}});
  const json q = insight(quiet);
  EXPECT_EQ(q["next_best_action"],
            (json{{"label", "Leave them be"},
                  {"detail", "They asked not to be contacted. Keep the record; do not call or write."},
                  {"kind", "task"},
                  {"template_id", nullptr}}));
  // Both channels could be used, but the wish leaves none, which also keeps other callers of this
  // function from picking one.
  EXPECT_EQ(preferred_channel(lead_by_id(db(), quiet)), std::nullopt);
}

TEST_F(Scoring, LostLeadsAreWonBackByTheirChannelsTemplateOrANote) {
  const int64_t lost = lead_at(
      "lost", {{"app_installed", 1}, {"lost_reason", "too expensive"}, {"stage_changed_at", ago(3 * kDay + 60)}});
  // The unread message does not change the advice: for a lost lead the win-back rule applies,
  // though the summary still mentions that the family wrote.
  add_message(lost, "in", 600, {{"seen", 0}, {"body", "Any discount?"}});
  json a = insight(lost);
  // No template exists yet, and without one there is no message to suggest, so the advice falls
  // back to a note.
  EXPECT_EQ(a["next_best_action"]["label"], "Leave a note");
  EXPECT_EQ(a["next_best_action"]["template_id"], nullptr);
  EXPECT_EQ(a["summary"],
            "Lead has not chosen a course yet. Lost 3 days ago (too expensive); they wrote today on SMS.");
  const int64_t rare = insert_row(db(), "templates",
                                  {{"name", "Rare"},
                                   {"channel", "app"},
                                   {"category", "win_back"},
                                   {"body", "b"},
                                   {"usage_count", 1},
                                   {"updated_at", now_iso()}});
  // The winner among the app templates, with 9 uses against 1.
  const int64_t used = insert_row(db(), "templates",
                                  {{"name", "We miss you"},
                                   {"channel", "app"},
                                   {"category", "win_back"},
                                   {"body", "b"},
                                   {"usage_count", 9},
                                   {"updated_at", now_iso()}});
  // Used far more often, 50 times, but for another channel. The lead has the app, so the channel
  // is settled first and the use is compared within it.
  insert_row(db(), "templates",
             {{"name", "SMS one"},
              {"channel", "sms"},
              {"category", "win_back"},
              {"body", "b"},
              {"usage_count", 50},
              {"updated_at", now_iso()}});
  ASSERT_NE(rare, used);
  a = insight(lost);
  EXPECT_EQ(
      a["next_best_action"],
      (json{{"label", "Send a win-back message"},
            {"detail",
             "A lost lead often returns when a new group opens. Template \u201cWe miss you\u201d, by the Orrinvale "
             "app."},
            {"kind", "app"},
            {"template_id", used}}));
}

TEST_F(Scoring, RiskAndTheRuleFollowSilenceAndUnansweredCalls) {
  // The rows separate silence from unanswered calls. Seven days of silence decide the advice even
  // after four missed calls; two misses change the advice but not the risk; three misses make the
  // risk high at three days of silence, where one miss leaves it medium.
  struct Case {
    int64_t silent_days;
    int unanswered;
    std::string risk;
    std::string label;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {7, 4, "high", "Call Lead", "No contact for 7 days: call before the interest is gone."},
      {2, 2, "low", "Call Lead", "Try again at the hours they answer."},
      {3, 3, "high", "Call Lead", "Try again at the hours they answer."},
      {3, 1, "medium", "Call Lead", "Call to qualify: the level, the goal and the schedule that suits them."},
  };
  for (const Case& c : cases) {
    // Without consent to SMS there is no channel for a message, so the advice stays with calls.
    // The extra minute keeps the silence safely past the full number of days.
    const int64_t id = lead_at(
        "contacted",
        {{"created_at", ago(40 * kDay)}, {"last_contact_at", ago(c.silent_days * kDay + 60)}, {"consent_sms", 0}});
    // The missed calls lie within the last hours, but an unanswered call is not a contact and does
    // not shorten the silence.
    for (int i = 0; i < c.unanswered; ++i) add_call(id, "no_answer", 3600 * (i + 1));
    const json a = insight(id);
    EXPECT_EQ(a["risk"], c.risk) << c.silent_days << "/" << c.unanswered;
    EXPECT_EQ(a["next_best_action"]["label"], c.label) << c.silent_days << "/" << c.unanswered;
    EXPECT_EQ(a["next_best_action"]["detail"], c.detail) << c.silent_days << "/" << c.unanswered;
  }
  // With a channel and a template the same rule suggests the message.
  insert_row(
      db(), "templates",
      {{"name", "Quick note"}, {"channel", "sms"}, {"category", "other"}, {"body", "b"}, {"updated_at", now_iso()}});
  // Now the lead has a phone number and does not refuse SMS, so after two missed calls the advice
  // changes from trying again to writing first. The template's category is "other": any category
  // will do when none fits better.
  const int64_t id = lead_at("contacted", {{"phone", "+998901234567"}, {"last_contact_at", ago(kDay)}});
  add_call(id, "busy", 600);
  add_call(id, "busy", 300);
  EXPECT_EQ(
      insight(id)["next_best_action"]["detail"],
      "2 calls in a row went unanswered; a short message first gets the next call picked up. Template \u201cQuick "
      "note\u201d, by SMS.");
  // A lost lead is never at risk, however long the silence.
  EXPECT_EQ(insight(lead_at("lost", {{"created_at", ago(60 * kDay)}}))["risk"], "low");
}

TEST_F(Scoring, BestTimeUsesTheLeadsOwnWindowThenTheCentresThenTheDefault) {
  const int64_t lead = lead_at("contacted");
  EXPECT_EQ(best_time_to_call(db(), lead), "Weekdays 18:00\u201320:00");
  // Without calls there is no best hour to give, and it is the caller that puts the default in its
  // place.
  EXPECT_EQ(best_hour(db(), std::nullopt), std::nullopt);

  // Saturday 2026-12-05 and weekdays 2026-12-01..03, at 10:10 local time (05:10Z).
  const int64_t sat = kNow - 3 * kDay - (11 * 3600 + 53 * 60) + 5 * 3600 + 10 * 60;
  // The Saturday above is worked out in steps: three days back from Tuesday 11:53 UTC, less 11:53
  // to reach midnight, plus 5:10, which is 10:10 local time.
  auto call_at = [&](int64_t id, int64_t t, const std::string& outcome) {
    insert_row(db(), "calls",
               {{"lead_id", id}, {"user_id", agent_id}, {"started_at", iso_from_epoch(t)}, {"outcome", outcome}});
  };
  // Three Saturdays, each a week apart; the next loop adds the Thursday, Wednesday and Tuesday
  // before the latest of them.
  for (int i = 0; i < 3; ++i) call_at(lead, sat - 7 * kDay * i, "interested");
  for (int i = 0; i < 3; ++i) call_at(lead, sat - (2 + i) * kDay, "callback");
  call_at(lead, sat + 8 * 3600, "no_answer");  // 18:10 on Saturday: unanswered never makes a window
  EXPECT_EQ(best_time_to_call(db(), lead), "Weekdays 09:00\u201311:00") << "3 of 6 on weekends is not more than half";
  // A fourth Saturday makes it 4 of 7, more than half, and the label turns to weekends. The hours
  // stay the same.
  call_at(lead, sat - 21 * kDay, "interested");
  EXPECT_EQ(best_time_to_call(db(), lead), "Weekends 09:00\u201311:00");
  const auto own = best_hour(db(), lead);
  ASSERT_TRUE(own);
  // The calls are at 10, and the windows are two hours long, so both 9 to 11 and 10 to 12 hold
  // them. The earlier one is taken.
  EXPECT_EQ(own->hour, 9u);
  EXPECT_EQ(own->window_calls, 7);
  EXPECT_EQ(own->rate_percent, 100);
  // 7 / 8 is 87.5 percent, rounded up. The missed evening call counts here but not in the window,
  // whose own rate stays at 100.
  EXPECT_EQ(own->overall_percent, 88);  // 7 of 8

  // A lead with no answered call takes the centre's window ("Weekdays" whatever the days).
  const int64_t other = lead_at("new");
  EXPECT_EQ(best_time_to_call(db(), other), "Weekdays 09:00\u201311:00");
  // One answered call at 19:10 local: the first window holding it starts at 18.
  const int64_t evening = lead_at("new");
  // Nine hours after 10:10, on the Friday. One answered call is enough for a lead's own window,
  // while the centre's needs a share of the calls.
  call_at(evening, sat - kDay + 9 * 3600, "callback");
  EXPECT_EQ(best_hour(db(), evening)->hour, 18u);
}

TEST_F(Scoring, TheCentresWindowNeedsATenthOfTheCallsAndPrefersTheEarlierOnATie) {
  const int64_t lead = lead_at("new");
  // Local hours at UTC+5: a call at h:30 local is (h - 5):30 UTC on 2026-12-07.
  const int64_t day = kNow - kDay - (11 * 3600 + 53 * 60);
  // The base is midnight UTC on 2026-12-07. For hour 9 this gives 04:30 UTC, which is 9:30 local,
  // so the numbers below can be read as local hours.
  auto call_at = [&](int hour, const std::string& outcome) {
    insert_row(db(), "calls",
               {{"lead_id", lead},
                {"user_id", agent_id},
                {"started_at", iso_from_epoch(day + (hour - 5) * 3600 + 1800)},
                {"outcome", outcome}});
  };
  // 25 calls: a window needs 3. Hours 9-10: 2 answered of 2, too few; hours 12-13: 3 of 3;
  // hours 15-16 and 16-17: 3 of 3 too, the same rate but later; 23:30 local never makes a window.
  call_at(9, "interested");
  call_at(9, "interested");
  // Two calls at 12 and one at 13, so just the window that starts at 12 holds all three.
  for (int i = 0; i < 3; ++i) call_at(i < 2 ? 12 : 13, "callback");
  // Three calls in one hour fill two windows, the one from 15 and the one from 16.
  for (int i = 0; i < 3; ++i) call_at(16, "callback");
  // These four are all answered, more than in any window below, so they would win if the last hour
  // of the day were allowed to start one.
  for (int i = 0; i < 4; ++i) call_at(23, "interested");
  // The unanswered calls bring the total to 2 + 3 + 3 + 4 + 13 = 25. A tenth of that is 2.5, which
  // is why two calls are too few and three are enough.
  for (int i = 0; i < 13; ++i) call_at(20, "no_answer");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM calls"), 25);
  const auto centre = best_hour(db(), std::nullopt);
  ASSERT_TRUE(centre);
  EXPECT_EQ(centre->hour, 12u);
  EXPECT_EQ(centre->window_calls, 3);
  EXPECT_EQ(centre->rate_percent, 100);
  EXPECT_EQ(centre->overall_percent, 48);  // 12 of 25
}

TEST_F(Scoring, TheLeadCardJoinsTheStoredScoreWithTheFreshInsight) {
  // The stored 50 is wrong on purpose: the right score would be 65 before the silence is counted,
  // so the card shows which of the two it uses.
  const int64_t id = lead_at("trial", {{"full_name", "Nodira"},
                                       {"value", 1200000},
                                       {"created_at", ago(12 * kDay)},
                                       {"stage_changed_at", ago(kDay)},
                                       {"score", 50}});
  json card = lead_card(db(), id);
  // A lead without history gives empty lists and not null, so a reader can walk through them
  // without a check.
  EXPECT_EQ(card["recent"], json::array());
  EXPECT_EQ(card["promised"], json::array());
  // Task 0 has no due time. The others fall at 12:05 local time, 4 hours and 48 minutes before the
  // fixed 16:53, on the following days, which gives the dates expected below.
  for (int i = 0; i < 9; ++i)
    insert_row(db(), "tasks",
               {{"lead_id", id},
                {"assignee_id", agent_id},
                {"title", "Task " + std::to_string(i)},
                {"due_at", i == 0 ? "" : iso_from_epoch(kNow - 4 * 3600 - 48 * 60 + i * kDay)},
                {"created_at", now_iso()}});
  // Due earlier than the dated ones, but already done, so it must not take a place among the
  // promises.
  insert_row(db(), "tasks",
             {{"lead_id", id},
              {"assignee_id", agent_id},
              {"title", "Done"},
              {"due_at", ago(9 * kDay)},
              {"done_at", now_iso()},
              {"created_at", now_iso()}});
  // No user and a text longer than the card allows: this is the entry for the empty name and the
  // shortened note.
  insert_row(db(), "activities",
             {{"lead_id", id},
              {"kind", "note"},
              {"title", "Note"},
              {"body", std::string(300, 'x')},
              {"created_at", ago(kDay)}});
  insert_row(db(), "activities",
             {{"lead_id", id},
              {"user_id", agent_id},
              {"kind", "note"},
              {"title", "Called"},
              {"body", "  two\n lines  "},
              {"created_at", ago(60)}});
  card = lead_card(db(), id);
  EXPECT_EQ(card["score"], 50) << "the stored score, not the fresh 65";
  EXPECT_EQ(card["next_best_action"], "Call Nodira");
  EXPECT_EQ(card["next_best_action_why"], "Call to confirm the trial lesson's day and time.");
  // The summary is asked for again through the function behind the advice, so the two cannot drift
  // apart.
  EXPECT_EQ(card["rules_summary"], next_best_action(db(), id)["summary"]);
  EXPECT_EQ(card["risk"], "high");  // twelve days without a contact
  EXPECT_EQ(card["monthly_fee"], "1 200 000 so'm");
  EXPECT_EQ(card["enquired"], "12 days ago");
  EXPECT_EQ(card["days_in_stage"], 1);
  EXPECT_EQ(card["link"], "/leads?lead=" + std::to_string(id));
  EXPECT_EQ(card["learner"], nullptr);
  // Nine tasks are open, and the card gives three: the one without a date first, with a null due
  // time, then the nearest by date.
  EXPECT_EQ(card["promised"], json::parse(R"([{"due":null,"what":"Task 0"},{"due":"9 Dec 12:05","what":"Task 1"},)"
                                          R"({"due":"10 Dec 12:05","what":"Task 2"}])"));
  // Newest first. The note's line break and extra blanks are folded into single spaces.
  EXPECT_EQ(card["recent"][0],
            (json{{"when", "today"}, {"who", "aziz Person"}, {"what", "Called"}, {"note", "two lines"}}));
  EXPECT_EQ(card["recent"][1]["who"], nullptr);
  // The note is cut to 160 characters, the last of which is the ellipsis.
  EXPECT_EQ(card["recent"][1]["note"], std::string(159, 'x') + "\u2026");
  EXPECT_THROW(lead_card(db(), 999), ApiError);
}

}  // namespace
}  // namespace crm

namespace crm {
namespace {

// The sample centre scored by its daily pass, as the desk shows it after start-up.
TEST(SampleScores, TheDailyPassAgreesWithEachLeadsOwnScoreAndTheFiguresHoldTogether) {
  // There is no fixture here to set the clock, so the test sets it before the sample is made and
  // has to release it itself at the end.
  set_test_clock(kNow);
  const std::string dir = test::make_temp_dir();
  {
    // The inner block closes the database before the folder is removed.
    App app;
    app.db = open_workspace(dir);
    seed_sample(app.db);
    daily_rescore(app.db);
    Db& db = app.db;
    EXPECT_EQ(get_setting(db, "mentra_scored_on"), json("2026-12-08"));
    // Counts the leads whose stored pair is not what a fresh calculation gives. It is used after
    // the pass in one go and again after the pass in steps.
    auto disagreeing = [&] {
      int64_t disagree = 0;
      for (const json& row : query_rows(db, "SELECT id, score, temperature FROM leads")) {
        const LeadScore s = lead_score(db, lead_by_id(db, row["id"].get<int64_t>()));
        if (s.score != row["score"] || s.temperature != row["temperature"]) ++disagree;
      }
      return disagree;
    };
    EXPECT_EQ(disagreeing(), 0);
    // The same pass a few leads at a time, as start-up leaves it to the tick thread.
    execute_sql(db, "UPDATE leads SET score = 50, temperature = 'warm'");
    execute_sql(db, "DELETE FROM settings WHERE key = 'mentra_scored_on'");
    int64_t steps = 0;
    // Each step returns the id from which the next one goes on, and the loop ends with the step
    // that finds nothing. The counter goes up after that step too, since the increment runs before
    // the condition is tested.
    for (std::optional<int64_t> after = BEFORE_FIRST_LEAD; after; ++steps) {
      EXPECT_FALSE(get_setting(db, "mentra_scored_on")) << "noted before the last step";
      after = daily_rescore_step(db, "2026-12-08", *after, 37);
    }
    // Full and partly filled steps, rounded up, plus the empty one at the end: 74 leads take 2 + 1
    // = 3 steps, and 75 take 4.
    EXPECT_EQ(steps, (query_int(db, "SELECT COUNT(*) FROM leads") + 36) / 37 + 1);
    EXPECT_EQ(get_setting(db, "mentra_scored_on"), json("2026-12-08"));
    EXPECT_EQ(disagreeing(), 0);
    auto count = [&](const std::string& sql) { return query_int(db, sql); };
    // The overrides leave one possible pair for an enrolled lead and, in the check after this one,
    // one for a lost lead, whatever else the sample holds about them.
    EXPECT_EQ(count("SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'won' AND "
                    "(score != 100 OR temperature != 'hot')"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'lost' AND "
                    "(score != 8 OR temperature != 'cold')"),
              0);
    // Open leads spread over the three temperatures, and the register's hot view has leads to show.
    for (const char* t : {"hot", "warm", "cold"})
      EXPECT_GT(count(std::string("SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = "
                                  "'open' AND temperature = '") +
                      t + "'"),
                0)
          << t;
    // The lower limit is part of the rule too: however many deductions come together, a score does
    // not fall below 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE score NOT BETWEEN 1 AND 100"), 0);
  }
  std::filesystem::remove_all(dir);
  // Later tests in the same process would otherwise go on living at the fixed moment.
  set_test_clock(std::nullopt);
}

// The program on the first start of a day: the banner comes first, then the tick thread
// scores every lead and notes the day, as the pass before the desk opened used to.
TEST(SampleScores, TheProgramScoresANewDayOnItsTickThreadAfterTheBanner) {
  const std::string dir = test::make_temp_dir();
  {
    // This connection is closed at the end of the block, before the program opens the same file.
    Db db = open_workspace(dir);
    seed_sample(db);
    // Makes the file look like the first start of a day: neutral pairs in each lead and no noted
    // day.
    db.exec_batch(
        "UPDATE leads SET score = 50, temperature = 'warm'; DELETE FROM settings WHERE key = 'mentra_scored_on';");
  }
  auto program = support::start_bridge_program(CRM_BINARY, dir, dir + "/program.stderr");
  // A second connection to the file the program is working on; the test learns of the pass only
  // through what it commits there.
  Db db = Db::open(dir + "/crm.db");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits for the noted day, which the pass writes last, so once it is there the scores are
  // complete. If it never comes, the loop gives up after 30 seconds and the next check fails.
  while (!get_setting(db, "mentra_scored_on") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(get_setting(db, "mentra_scored_on"), json(local_today()));
  int64_t disagree = 0;
  for (const json& row : query_rows(db, "SELECT id, score, temperature FROM leads")) {
    // The scores were written by the program and are worked out again here in the test's own
    // process, against the real clock in both.
    const LeadScore s = lead_score(db, lead_by_id(db, row["id"].get<int64_t>()));
    if (s.score != row["score"] || s.temperature != row["temperature"]) ++disagree;
  }
  EXPECT_EQ(disagree, 0);
  // Shows that the program really rescored the leads and did not just note the day over the
  // planted values.
  EXPECT_GT(query_int(db, "SELECT COUNT(*) FROM leads WHERE score <> 50"), 0);
  // Ends the program before its folder is removed from under it.
  program.reset();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace crm
