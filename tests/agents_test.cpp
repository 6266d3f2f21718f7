// Agent figures, the score, the texts of a report card, the card and the staff's report, through
// the core: a small team worked out by hand, the clamps and refusals of ai.agent and ai.team,
// the card's shape, an idle manager, and the leaderboard against the cards on the sample centre.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "db/clock.h"
#include "db/members.h"
#include "desk_fixture.h"
#include "lib/router.h"
#include "mentra/agents/agents.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/detail/phrases.h"
#include "mentra/review/review.h"
#include "mentra/scoring/scoring.h"
#include "mentra/stories/stories.h"
#include "seed/seed.h"

namespace crm {
namespace {

constexpr int64_t kNow = test::kFixedNow;  // 2026-12-08T11:53:00Z, 16:53 at UTC+5
constexpr int64_t kDay = 86400;
constexpr int64_t kMin = 60;

std::string iso(int64_t t) { return iso_from_epoch(t); }

json review_doc(int64_t score, const json& marks, const json& facts) {
  json rubric = json::array();
  for (auto& [key, mark] : marks.items()) rubric.push_back({{"key", key}, {"score", mark}});
  return {{"score", score}, {"rubric", rubric}, {"facts", facts}, {"source", "local"}};
}

class Agents : public test::Desk {
 protected:
  int64_t call_row(int64_t lead, int64_t user, int64_t started, const std::string& outcome, int64_t seconds,
                   std::optional<json> review = std::nullopt, int64_t steps_total = 0,
                   json steps_done = json::array()) {
    json row = {{"lead_id", lead},         {"user_id", user},
                {"direction", "out"},      {"started_at", iso(started)},
                {"duration_sec", seconds}, {"steps_total", steps_total},
                {"steps_done", steps_done}};
    if (!outcome.empty()) row["outcome"] = outcome;
    if (review) row["ai"] = *review;
    return insert_row(db(), "calls", row);
  }
  void message_row(int64_t lead, std::optional<int64_t> user, int64_t at, const std::string& direction = "out") {
    json row = {{"lead_id", lead}, {"channel", "sms"}, {"direction", direction},
                {"body", "Salom"}, {"status", "sent"}, {"created_at", iso(at)}};
    if (user) row["user_id"] = *user;
    insert_row(db(), "messages", row);
  }
  void task_row(int64_t user, int64_t due, std::optional<int64_t> done) {
    json row = {{"assignee_id", user}, {"title", "Call back"}, {"due_at", iso(due)}, {"created_at", iso(due - kDay)}};
    if (done) row["done_at"] = iso(*done);
    insert_row(db(), "tasks", row);
  }
  int64_t lead_at(int64_t owner, int64_t created, const std::string& stage, json more = json::object()) {
    more["owner_id"] = owner;
    more["created_at"] = iso(created);
    more["stage_id"] = stage_ids[stage];
    if (!more.contains("stage_changed_at")) more["stage_changed_at"] = iso(created);
    return raw_lead(more);
  }
  json card(int64_t user, const json& more = json::object(), const std::string& token = "") {
    json args = more;
    args["user_id"] = user;
    return call("ai.agent", args, token.empty() ? admin : token);
  }
};

// Aziz and Bek over the 30 days before 8 December, every figure worked out by hand.
class SmallTeam : public Agents {
 protected:
  void SetUp() override {
    Agents::SetUp();
    bek_token = sign_in_as("bek", "agent");
    bek_id = user_id("bek");
    execute_sql(db(), "UPDATE users SET full_name = 'Aziz Karimov', daily_call_goal = 2 WHERE id = ?1", {agent_id});
    execute_sql(db(), "UPDATE users SET full_name = 'Bek Tursunov' WHERE id = ?1", {bek_id});

    // Aziz's leads: enrolled two days ago, one in progress, one untouched, one from before the period.
    l1 = lead_at(agent_id, kNow - 10 * kDay, "enrolled",
                 {{"value", 900000}, {"course_id", course_id}, {"stage_changed_at", iso(kNow - 2 * kDay)}});
    l2 = lead_at(agent_id, kNow - 5 * kDay, "contacted");
    lead_at(agent_id, kNow - 3 * kDay, "new");
    const int64_t l4 = lead_at(agent_id, kNow - 40 * kDay, "contacted");
    // Reached 4 minutes after it came in; 3 of 4 script steps, discovery skipped.
    call_row(
        l1, agent_id, kNow - 10 * kDay + 4 * kMin, "interested", 300,
        review_doc(
            80,
            {{"greeting", 8},
             {"discovery", 6},
             {"value", 7},
             {"objections", 5},
             {"closing", 9},
             {"script", 8},
             {"tone", 7}},
            {{"ask_done", 1}, {"ask_total", 2}, {"price_first", false}, {"agent_words", 300}, {"client_words", 200}}),
        4, json::array({1, 2, 3}));
    // Written to 10 minutes after it came in, called 10 minutes later: price first, half the script.
    message_row(l2, agent_id, kNow - 5 * kDay + 10 * kMin);
    call_row(
        l2, agent_id, kNow - 5 * kDay + 20 * kMin, "trial_booked", 240,
        review_doc(
            70, {{"closing", 6}, {"discovery", 8}},
            {{"ask_done", 2}, {"ask_total", 2}, {"price_first", true}, {"agent_words", 100}, {"client_words", 100}}),
        4, json::array({1, 2}));
    call_row(l2, agent_id, kNow - 4 * kDay, "no_answer", 0);
    call_row(l2, agent_id, kNow - 4 * kDay + kMin, "", 0);  // never finished: counts nowhere
    message_row(l4, agent_id, kNow - kDay);
    message_row(l4, std::nullopt, kNow - kDay + kMin, "in");
    insert_row(db(), "activities",
               {{"lead_id", l1},
                {"user_id", agent_id},
                {"kind", "note"},
                {"title", "Note"},
                {"created_at", iso(kNow - 9 * kDay)}});
    task_row(agent_id, kNow - 2 * kDay, kNow - kDay);        // closed in the period
    task_row(agent_id, kNow - 3600, std::nullopt);           // overdue
    task_row(agent_id, kNow + kDay, std::nullopt);           // not due yet
    task_row(agent_id, kNow - 41 * kDay, kNow - 40 * kDay);  // closed before the period

    // Bek: one lead, rung four times without an answer, the first 30 minutes after it came in.
    const int64_t lb = lead_at(bek_id, kNow - 20 * kDay, "contacted");
    for (int i = 0; i < 4; ++i) call_row(lb, bek_id, kNow - 20 * kDay + (30 + i) * kMin, "no_answer", 0);
    // Bek's activity on Aziz's lead: not a lead Bek handles.
    insert_row(
        db(), "activities",
        {{"lead_id", l2}, {"user_id", bek_id}, {"kind", "sms"}, {"title", "SMS"}, {"created_at", iso(kNow - kDay)}});
  }

  std::string bek_token;
  int64_t bek_id = 0, l1 = 0, l2 = 0;
};

TEST_F(SmallTeam, EveryFigureOfOneCardWorkedOutByHand) {
  const json c = card(agent_id);
  EXPECT_EQ(c["metrics"], json({{"leads_handled", 3},     // l1, l2 and l4; the untouched lead is not handled
                                {"calls", 3},             // the unfinished call is left out
                                {"talk_minutes", 9},      // 540 s
                                {"avg_call_sec", 270},    // answered calls only
                                {"answered_rate", 67},    // 2 of 3
                                {"messages", 2},          // outbound only
                                {"response_minutes", 7},  // median of 4 and 10
                                {"conversion", 33},
                                {"enrolled", 1},
                                {"revenue", 5400000},  // 900,000 times the course's 6 months
                                {"tasks_done", 1},
                                {"tasks_overdue", 1},
                                {"script_adherence", 63},  // 75% and 50%, halves away from zero
                                {"avg_call_score", 75}}));
  // R 0.1445 + S 0.25 + Q 0.3 + F 0.0875 + A 0.1 × 0.9 × 3/4 = 0.8495.
  EXPECT_EQ(c["score"], 85);
  EXPECT_EQ(c["grade"], "A");
  EXPECT_EQ(c["rank"], 1);
  // Nothing in the 30 days before: the trend's last ten days (74) against its first ten (80).
  EXPECT_EQ(c["delta"], -6);
  std::vector<int64_t> trend(24, 80);
  trend.insert(trend.end(), 6, 70);
  EXPECT_EQ(c["trend"], json(trend));

  const std::pair<double, const char*> rubric[] = {
      {4.0, "Often starts without saying who is calling and why."},
      {7.0, "Asks about the learner on most calls, but not every question."},
      {3.5, "The price tends to come before what the family gets."},
      {2.5, "Objections are often left unanswered."},
      {7.5, "Agrees a next step on most calls."},
      {4.0, "Large parts of the script are skipped."},
      {3.5, "Does most of the talking; the client is not heard."}};
  ASSERT_EQ(c["rubric"].size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(c["rubric"][i]["score"], rubric[i].first) << i;
    EXPECT_EQ(c["rubric"][i]["comment"], rubric[i].second) << i;
  }

  EXPECT_EQ(c["strengths"], json({"Reaches a new lead in 7 min, the fastest on the team",
                                  "Keeps calls balanced: clients do 43% of the talking",
                                  "Ends calls with an agreed next step (7.5/10 on closing)"}));
  EXPECT_EQ(c["improvements"], json({"Leaves objections unanswered (2.5/10 on objections)", "1 follow-up is overdue",
                                     "Made 3 calls; the team averages 4"}));
  ASSERT_EQ(c["coaching"].size(), 3u);
  EXPECT_EQ(c["coaching"][0]["title"], "Practise the price objection");
  EXPECT_EQ(c["coaching"][1]["detail"],
            "1 follow-up is past due. Close or reschedule them today, then end each day by setting tomorrow's first "
            "three calls.");
  EXPECT_EQ(c["coaching"][2]["detail"],
            "Block two calling hours when families answer best (16:00\u201318:00) and work the queue from the top.");
  EXPECT_EQ(c["summary"],
            "Aziz scores 85 (A), 1st of 2 on the team, down 6 points on the 30 days before. Reaches a new lead in 7 "
            "min, the fastest on the team. The gap to close: leaves objections unanswered (2.5/10 on objections).");

  std::vector<int64_t> hours(24, 0);
  hours[16] = 2;  // 11:57Z and 11:53Z are 16:57 and 16:53 at UTC+5
  hours[17] = 1;
  EXPECT_EQ(c["hours"], json(hours));
  ASSERT_EQ(c["best_calls"].size(), 2u);  // both reviewed calls; none left to flag
  EXPECT_EQ(c["best_calls"][0]["ai"]["score"], 80);
  EXPECT_EQ(c["best_calls"][0]["lead_name"], "Lead");
  EXPECT_EQ(c["best_calls"][1]["user_name"], "Aziz Karimov");
  EXPECT_EQ(c["flagged_calls"], json::array());
  EXPECT_FALSE(c["user"].contains("password_hash"));
}

// ai.agent goes out as written text: the same bytes as its value's dump(), with the call lists
// among the card's members in key order and a stored review that is not in dump()'s form (here
// indented) written as dump() writes it. For a card of the team and for one outside it.
TEST_F(SmallTeam, TheCardGoesOutAsTheTextOfItsValue) {
  for (const json& row : query_rows(db(), "SELECT id, ai_json FROM calls WHERE ai_json IS NOT NULL"))
    execute_sql(db(), "UPDATE calls SET ai_json = ?1 WHERE id = ?2", {row["ai"].dump(2), row["id"].get<int64_t>()});
  for (const int64_t id : {agent_id, admin_id}) {
    OpAnswer a = dispatch_op(*app, "ai.agent", {{"user_id", id}}, admin);
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.data.is_written());
    const std::string text = std::move(a.data).text();
    const json value = json::parse(text);
    EXPECT_EQ(text, value.dump()) << id;
    EXPECT_EQ(value["best_calls"].size(), id == agent_id ? 2u : 0u) << id;
    EXPECT_EQ(value["hours"].size(), 24u) << id;
  }
}

TEST_F(SmallTeam, TheTeamReportWorkedOutByHand) {
  const json r = call("ai.team", json::object(), admin);
  EXPECT_EQ(r["days"], 30);
  EXPECT_EQ(r["team_score"], 66);  // (85 + 47) / 2
  EXPECT_EQ(r["team_grade"], "C");
  EXPECT_EQ(r["totals"], json({{"leads", 4},
                               {"calls", 7},
                               {"messages", 2},
                               {"enrolled", 1},
                               {"revenue", 5400000},
                               {"response_minutes", 18},  // Aziz 7, Bek 30
                               {"conversion", 25}}));     // 1 of 4 handled
  ASSERT_EQ(r["agents"].size(), 2u);
  EXPECT_EQ(r["agents"][0]["user"]["id"], agent_id);
  EXPECT_EQ(r["agents"][1]["score"], 47);
  EXPECT_EQ(r["agents"][1]["rank"], 2);
  // The team's cards carry no call lists; otherwise they are the agent's own card.
  json own = card(agent_id);
  for (const char* key : {"best_calls", "flagged_calls", "hours"}) {
    EXPECT_FALSE(r["agents"][0].contains(key)) << key;
    own.erase(key);
  }
  EXPECT_EQ(r["agents"][0], own);

  EXPECT_EQ(r["summary"],
            "The team scores 66 (C) over the last 30 days: 7 calls, 1 enrolment from 4 leads handled (25%), and a "
            "median first response of 18 min. Aziz leads on 85 (A): reaches a new lead in 7 min, the fastest on the "
            "team. The leak is with Bek (47, D): takes 30 min to reach a new lead; the team's median is 18 min and the "
            "target is 5 min.");
  const json& in = r["insights"];
  ASSERT_EQ(in.size(), 5u);
  EXPECT_EQ(in[0], json({{"id", "praise"},
                         {"tone", "success"},
                         {"title", "Praise Aziz"},
                         {"detail",
                          "Reaches a new lead in 7 min, the fastest on the team. Keeps calls balanced: clients do 43% "
                          "of the talking."},
                         {"metric", "A"},
                         {"action", {{"label", "Open the report"}, {"route", "/team/" + std::to_string(agent_id)}}}}));
  // The laggard is also the slowest, but the first response is its only weak item.
  EXPECT_EQ(in[1]["id"], "coach");
  EXPECT_EQ(in[1]["tone"], "danger");
  EXPECT_EQ(in[1]["title"], "Bek needs coaching: first call within five minutes");
  EXPECT_EQ(in[1]["action"]["route"], "/team/" + std::to_string(bek_id));
  EXPECT_EQ(in[2]["title"], "Bek is the slowest to a new lead");
  EXPECT_EQ(in[2]["detail"],
            "A median of 30 min to the first call, against 18 min for the team. The target is 5 minutes.");
  EXPECT_EQ(in[2]["metric"], "30 min");
  EXPECT_EQ(in[3]["title"], "1 follow-up is overdue");
  EXPECT_EQ(in[3]["tone"], "warning");
  EXPECT_EQ(in[3]["detail"],
            "1 of them are Aziz's. A promised call that is not made is the quickest way to lose a family.");
  EXPECT_EQ(in[4]["id"], "best-hour");
  EXPECT_EQ(in[4]["title"], "Families answer best at 16:00\u201318:00");
  EXPECT_EQ(in[4]["metric"], "29%");  // 2 of the 7 calls, all of them in the window
}

TEST_F(SmallTeam, TheLeaderboardShowsTheScoreAndGradeOfEachCard) {
  for (int days : {7, 30, 90}) {
    const json overview = call("reports.overview", {{"days", days}}, admin);
    ASSERT_EQ(overview["leaderboard"].size(), 2u);
    for (const json& row : overview["leaderboard"]) {
      const json c = card(row["user_id"].get<int64_t>(), {{"days", days}});
      EXPECT_EQ(row["score"], c["score"]) << days;
      EXPECT_EQ(row["grade"], c["grade"]) << days;
    }
  }
}

TEST_F(Agents, DaysAreClampedTheSameWayByBothOperations) {
  const std::pair<json, int64_t> cases[] = {
      {json(), 30}, {0, 1},      {-5, 1},   {1, 1},    {7, 7},           {365, 365},
      {400, 365},   {1000, 365}, {"7", 30}, {7.5, 30}, {json(1e20), 30}, {json(18446744073709551615ull), 30}};
  for (const auto& [days, expected] : cases) {
    json args = json::object();
    if (!days.is_null()) args["days"] = days;
    EXPECT_EQ(call("ai.team", args, admin)["days"], expected) << days.dump();
    args["user_id"] = agent_id;
    const json c = call("ai.agent", args, agent);
    EXPECT_EQ(c["days"], expected) << days.dump();
    EXPECT_EQ(c["trend"].size(), size_t(expected)) << days.dump();
  }
}

TEST_F(Agents, WhoMayOpenACardAndTheTeam) {
  const std::string bek = sign_in_as("bek", "agent");
  const std::string own_only = "forbidden: You can open your own report card; the team's are for leadership.";
  struct Case {
    const char* what;
    const char* op;
    json args;
    std::string token;
    std::string error;
  };
  const Case cases[] = {
      {"an agent opening another's card", "ai.agent", {{"user_id", agent_id}}, bek, own_only},
      {"an agent opening leadership's card", "ai.agent", {{"user_id", admin_id}}, agent, own_only},
      {"the team by a manager", "ai.team", json::object(), agent,
       "forbidden: Only the centre's leadership can do this."},
      {"no user_id", "ai.agent", json::object(), admin, "invalid: `user_id` is required."},
      {"user_id as text",
       "ai.agent",
       {{"user_id", std::to_string(agent_id)}},
       agent,
       "invalid: `user_id` is required."},
      {"user_id with a fraction", "ai.agent", {{"user_id", 2.5}}, admin, "invalid: `user_id` is required."},
      {"a user nobody has", "ai.agent", {{"user_id", 9999}}, admin, "not_found: That record no longer exists."},
      {"no session", "ai.team", json::object(), "", "unauthorized: Sign in to continue."},
  };
  for (const Case& c : cases)
    EXPECT_EQ(call_error(c.op, c.args, c.token.empty() ? std::optional<std::string>() : c.token), c.error) << c.what;

  // Own card, and leadership's card of anyone: an agent, or leadership itself outside the list.
  EXPECT_EQ(card(agent_id, {}, agent)["user"]["id"], agent_id);
  EXPECT_EQ(card(agent_id)["user"]["id"], agent_id);
  const json leader = card(admin_id, {}, admin);
  EXPECT_EQ(leader["user"]["role"], "admin");
  EXPECT_GE(leader["rank"].get<int64_t>(), 1);
}

TEST_F(Agents, ANewManagerWithNothingToGrade) {
  sign_in_as("nodira", "agent");
  const int64_t nodira = user_id("nodira");
  // Aziz has one call, so the new manager is measured beside someone.
  const int64_t lead = lead_at(agent_id, kNow - kDay, "contacted");
  call_row(lead, agent_id, kNow - kDay + kMin, "interested", 120);

  const json c = card(nodira);
  EXPECT_EQ(c["summary"],
            "nodira has no calls, messages or leads in the last 30 days, so there is nothing to grade yet.");
  EXPECT_EQ(c["strengths"], json::array());
  EXPECT_EQ(c["improvements"], json::array());
  EXPECT_EQ(c["coaching"], json::array());
  // R 0.09 + Q 0.2 + F 0.1: nothing else.
  EXPECT_EQ(c["score"], 39);
  EXPECT_EQ(c["grade"], "F");
  EXPECT_EQ(c["delta"], 0);
  EXPECT_EQ(c["rank"], 2);
  for (const json& row : c["rubric"]) {
    EXPECT_EQ(row["score"], 0.0);
    EXPECT_EQ(row["comment"], "No reviewed calls in this period.");
  }
  EXPECT_EQ(c["best_calls"], json::array());
  EXPECT_EQ(c["hours"], json(std::vector<int64_t>(24, 0)));

  // Still a card of the team's report, as its laggard.
  const json r = call("ai.team", json::object(), admin);
  ASSERT_EQ(r["agents"].size(), 2u);
  EXPECT_EQ(r["agents"][1]["summary"], c["summary"]);
}

// Rubric means over reviews of unusual shape: one longer than the house rubric, one with entries
// that are not objects or lack a key or a numeric score (those add 0, under the empty key).
TEST_F(Agents, RubricMeansOfLongAndOddRubrics) {
  const int64_t lead = lead_at(agent_id, kNow - 3 * kDay, "contacted");
  json longer = json::array();
  const char* keys[] = {"greeting", "discovery", "value", "objections", "closing", "script", "tone", "extra"};
  for (int i = 0; i < 8; ++i) longer.push_back({{"key", keys[i]}, {"label", "L"}, {"comment", "C"}, {"score", i + 1}});
  call_row(lead, agent_id, kNow - 2 * kDay, "interested", 60, json{{"score", 70}, {"rubric", longer}});
  const json odd = json::array(
      {{{"key", "greeting"}, {"score", 4.5}}, 5, {{"score", 3}}, {{"key", "closing"}, {"score", "9"}}, {{"key", 7}}});
  call_row(lead, agent_id, kNow - kDay, "", 0, json{{"score", 50}, {"rubric", odd}});

  const AgentMetrics m = agent_metrics(db(), query_row(db(), "SELECT * FROM users WHERE id = ?1", {agent_id}), 30);
  EXPECT_EQ(m.reviews_read, 2);
  EXPECT_EQ(m.rubric, (std::map<std::string, double>{{"", 1.5},
                                                     {"greeting", 2.75},
                                                     {"discovery", 1},
                                                     {"value", 1.5},
                                                     {"objections", 2},
                                                     {"closing", 2.5},
                                                     {"script", 3},
                                                     {"tone", 3.5},
                                                     {"extra", 4}}));
}

// The pass reads the review's figures from an index of their own: documents in every odd form
// must come out as reading each whole document did, and a document that does not parse must
// neither stop the call being stored nor add anything but the review itself.
TEST_F(Agents, ReviewFiguresOfOddDocumentsAsTheWholeDocumentReadsThem) {
  const int64_t lead = lead_at(agent_id, kNow - 20 * kDay, "contacted");
  const json facts = {
      {"ask_done", 1}, {"ask_total", 2}, {"price_first", true}, {"agent_words", 30}, {"client_words", 20}};
  const std::vector<json> docs = {
      json{{"score", 80}, {"facts", facts}, {"rubric", json::array({{{"key", "greeting"}, {"score", 8}}})}},
      json{{"score", 72.5},
           {"facts", {{"ask_done", 1.5}, {"ask_total", 1}, {"price_first", 1}, {"agent_words", 10.5}}},
           {"rubric", json::array({{{"key", "tone"}, {"score", 6.5}}, {{"key", "greeting"}, {"score", true}}})}},
      json{{"score", "90"}, {"facts", json::array({1, 2})}, {"rubric", "none"}},
      json{{"score", true}, {"facts", {{"ask_done", "0"}, {"ask_total", true}, {"price_first", "true"}}}},
      json{{"score", nullptr}, {"facts", {{"agent_words", -4}, {"client_words", 1e3}}}},
      json::array({1, 2}),
      json("just text"),
  };
  for (size_t i = 0; i < docs.size(); ++i)
    call_row(lead, agent_id, kNow - static_cast<int64_t>(10 + i) * kDay, i % 2 ? "interested" : "", 60, docs[i]);
  const int64_t broken = call_row(lead, agent_id, kNow - 2 * kDay, "callback", 60);
  ASSERT_NO_THROW(execute_sql(db(), "UPDATE calls SET ai_json = '{\"score\": 5' WHERE id = ?1", {broken}));

  // The figures as reading each whole document gives them.
  int64_t skipped = 0, price_first = 0, agent_words = 0, client_words = 0;
  std::map<std::string, double> sums;
  for (const json& doc : docs) {
    const json& f = doc.is_object() && doc.contains("facts") ? doc["facts"] : json();
    if (rounded_member(f, "ask_done") < rounded_member(f, "ask_total")) ++skipped;
    if (is_true(f, "price_first")) ++price_first;
    agent_words += rounded_member(f, "agent_words");
    client_words += rounded_member(f, "client_words");
    if (doc.is_object() && doc.contains("rubric") && doc["rubric"].is_array())
      for (const json& e : doc["rubric"])
        sums[e.value("key", "")] += e.contains("score") && e["score"].is_number() ? e["score"].get<double>() : 0;
  }
  const int64_t read = static_cast<int64_t>(docs.size()) + 1;
  for (auto& [key, sum] : sums) sum /= static_cast<double>(read);

  const AgentMetrics m = agent_metrics(db(), query_row(db(), "SELECT * FROM users WHERE id = ?1", {agent_id}), 30);
  EXPECT_EQ(m.reviews_read, read);
  EXPECT_EQ(m.discovery_skipped, skipped);
  EXPECT_EQ(m.price_first, price_first);
  EXPECT_EQ(m.agent_words, agent_words);
  EXPECT_EQ(m.client_words, client_words);
  EXPECT_EQ(m.rubric, sums);
  EXPECT_EQ(skipped, 1);
  EXPECT_EQ(price_first, 1);
  EXPECT_EQ(agent_words, 37);
  EXPECT_EQ(client_words, 1020);
  // The day means: 80 eighteen days ago, 73 (72.5 rounded) then, the rest count as 0 down to the
  // broken document two days ago, carried to today.
  ASSERT_EQ(m.trend.size(), 30u);
  EXPECT_EQ(m.trend[29 - 10], 80);
  EXPECT_EQ(m.trend[29 - 11], 73);
  EXPECT_EQ(m.trend[29 - 12], 0);
  EXPECT_EQ(m.trend.back(), 0);
  // Four finished calls with a review: the ones that parse score 72.5 and true (1) as SQL reads them.
  EXPECT_EQ(m.reviewed, 4);
  EXPECT_EQ(m.avg_call_score, 37);
  EXPECT_NO_THROW(call("ai.team", {{"days", 30}}, admin));
}

// The card's best and flagged calls as the statement over whole call rows gives them, ordered
// by json_extract of each review's score (which fails on a review that does not parse).
std::pair<json, json> lists_of_whole_rows(Db& db, int64_t user, int64_t days) {
  const std::string sql =
      "SELECT c.*, l.full_name AS lead_name, l.phone AS lead_phone, u.full_name AS user_name, s.name AS script_name"
      " FROM calls c JOIN leads l ON l.id = c.lead_id LEFT JOIN users u ON u.id = c.user_id"
      " LEFT JOIN scripts s ON s.id = c.script_id WHERE c.user_id = ?1 AND c.ai_json IS NOT NULL"
      " AND c.started_at >= ?2 ORDER BY json_extract(c.ai_json, '$.score') ";
  json best = json::array(), flagged = json::array();
  for (json& row : query_rows(db, sql + "DESC, c.started_at DESC LIMIT 3", {user, days_ago(days)}))
    best.push_back(std::move(row));
  for (json& row : query_rows(db, sql + "ASC, c.started_at DESC LIMIT 3", {user, days_ago(days)})) {
    const bool listed = std::any_of(best.begin(), best.end(), [&](const json& b) { return b["id"] == row["id"]; });
    if (!listed) flagged.push_back(std::move(row));
  }
  return {best, flagged};
}

std::vector<json> ids_of(const json& rows) {
  std::vector<json> ids;
  for (const json& row : rows) ids.push_back(row["id"]);
  return ids;
}

TEST_F(Agents, BestAndFlaggedCallsInTheOrderOfTheirScores) {
  const int64_t lead = lead_at(agent_id, kNow - 20 * kDay, "contacted");
  const int64_t other = lead_at(agent_id, kNow - 20 * kDay, "contacted");
  // Equal scores at one start and at different starts, scores of every JSON type, documents
  // without a score, and calls outside the window or of another lead order.
  const std::vector<std::pair<int64_t, json>> calls = {
      {3, {{"score", 70}}},   {3, {{"score", 70}}},   {3, {{"score", 70}}},     {5, {{"score", 70}}},
      {5, {{"score", 72.5}}}, {6, {{"score", "90"}}}, {7, {{"score", true}}},   {7, {{"score", nullptr}}},
      {8, json::object()},    {8, {{"score", 10}}},   {9, json::array({1, 2})}, {9, {{"score", {{"n", 1}}}}},
      {9, {{"score", 10}}},   {40, {{"score", 99}}},  {2, {{"score", -1}}},
  };
  std::vector<int64_t> ids;
  for (size_t i = 0; i < calls.size(); ++i)
    ids.push_back(call_row(i % 3 ? lead : other, agent_id, kNow - calls[i].first * kDay, i % 4 ? "interested" : "", 60,
                           calls[i].second));
  for (const int64_t days : {1, 4, 7, 30, 365}) {
    const json c = card(agent_id, {{"days", days}});
    const auto [best, flagged] = lists_of_whole_rows(db(), agent_id, days);
    EXPECT_EQ(c["best_calls"], best) << days;
    EXPECT_EQ(c["flagged_calls"], flagged) << days;
  }
  // Text sorts above numbers (an object's score reads as its text), no score below every score.
  const json c = card(agent_id, {{"days", 30}});
  EXPECT_EQ(ids_of(c["best_calls"]), (std::vector<json>{ids[11], ids[5], ids[4]}));
  EXPECT_EQ(ids_of(c["flagged_calls"]), (std::vector<json>{ids[7], ids[8], ids[10]}));

  // A review that does not parse sorts as one without a score, and the card still answers: the
  // same lists as when that call's review is an empty document.
  const int64_t broken = ids[9];
  execute_sql(db(), "UPDATE calls SET ai_json = '{}' WHERE id = ?1", {broken});
  const auto [best, flagged] = lists_of_whole_rows(db(), agent_id, 30);
  ASSERT_EQ(ids_of(flagged), (std::vector<json>{ids[7], ids[8], broken}));  // equal starts: the table's order
  execute_sql(db(), "UPDATE calls SET ai_json = '{\"score\": 5' WHERE id = ?1", {broken});
  EXPECT_THROW(lists_of_whole_rows(db(), agent_id, 30), std::exception);
  const json after = card(agent_id, {{"days", 30}});
  EXPECT_EQ(ids_of(after["best_calls"]), ids_of(best));
  EXPECT_EQ(ids_of(after["flagged_calls"]), ids_of(flagged));
}

TEST_F(Agents, ACardsShape) {
  const int64_t lead = lead_at(agent_id, kNow - 3 * kDay, "contacted");
  for (int i = 0; i < 5; ++i)
    call_row(lead, agent_id, kNow - (i + 1) * 3600, "interested", 200,
             review_doc(50 + 10 * i, {{"closing", 4.96}, {"greeting", 7.96}}, json::object()));
  const json c = card(agent_id, {{"days", 7}});
  for (const char* key : {"best_calls", "coaching", "days", "delta", "flagged_calls", "grade", "hours", "improvements",
                          "metrics", "rank", "rubric", "score", "strengths", "summary", "trend", "user"})
    EXPECT_TRUE(c.contains(key)) << key;
  EXPECT_EQ(c.size(), 16u);
  EXPECT_EQ(c["hours"].size(), 24u);
  EXPECT_EQ(c["metrics"].size(), 14u);
  EXPECT_LE(c["coaching"].size(), 3u);
  EXPECT_EQ(c["grade"], grade_letter(c["score"].get<double>()));
  const char* keys[] = {"greeting", "discovery", "value", "objections", "closing", "script", "tone"};
  const char* labels[] = {"Greeting", "Discovery", "Value before price", "Objections",
                          "Closing",  "Script",    "Tone and balance"};
  ASSERT_EQ(c["rubric"].size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(c["rubric"][i]["key"], keys[i]);
    EXPECT_EQ(c["rubric"][i]["label"], labels[i]);
  }
  // 7.96 shows 8.0 but keeps the level of 7.96; a key no review has reads 0.
  EXPECT_EQ(c["rubric"][0]["score"], 8.0);
  EXPECT_EQ(c["rubric"][0]["comment"], "Opens properly on most calls; the client's name is not always used.");
  EXPECT_EQ(c["rubric"][2]["score"], 0.0);
  // Five reviewed calls: the three best, then the two lowest.
  ASSERT_EQ(c["best_calls"].size(), 3u);
  EXPECT_EQ(c["best_calls"][0]["ai"]["score"], 90);
  ASSERT_EQ(c["flagged_calls"].size(), 2u);
  EXPECT_EQ(c["flagged_calls"][0]["ai"]["score"], 50);
  EXPECT_EQ(c["flagged_calls"][1]["ai"]["score"], 60);
  // A closing mean of 4.96 shows 5.0 and is not below 5.
  bool closing = false;
  for (const json& s : c["improvements"])
    closing = closing || s == "Some calls end without an agreed next step (5.0/10 on closing)";
  EXPECT_TRUE(closing) << c["improvements"].dump();
}

// The sample centre: the leaderboard, the team's cards and each manager's own card agree.
class SampleAgents : public test::Workspace {};

TEST_F(SampleAgents, LeaderboardTeamAndOwnCardsAgree) {
  seed_sample(db());
  const std::string token = sign_in_as("reporter", "admin");
  const json team = call("ai.team", {{"days", 30}}, token);
  const json board = call("reports.overview", {{"days", 30}}, token)["leaderboard"];
  const json& cards = team["agents"];
  ASSERT_GE(cards.size(), 2u);
  ASSERT_EQ(board.size(), cards.size());
  EXPECT_LE(team["insights"].size(), 6u);
  EXPECT_EQ(
      team["totals"]["calls"],
      query_int(db(), "SELECT COUNT(*) FROM calls WHERE outcome IS NOT NULL AND started_at >= ?1 AND started_at < ?2",
                {days_ago(30), now_iso()}));
  for (size_t i = 0; i < cards.size(); ++i) {
    const json& c = cards[i];
    if (i > 0) {
      const json& before = cards[i - 1];
      EXPECT_TRUE(before["score"] > c["score"] ||
                  (before["score"] == c["score"] && before["user"]["id"] < c["user"]["id"]))
          << i;
    }
    const int64_t id = c["user"]["id"].get<int64_t>();
    // ai.agent reads the period before and the reviews for its own agent alone; the team report
    // reads them for everyone: the same card either way.
    for (const int64_t days : {1, 7, 30, 365}) {
      const json own = call("ai.agent", {{"user_id", id}, {"days", days}}, token);
      const json report = call("ai.team", {{"days", days}}, token);
      json in_team;
      for (const json& card : report["agents"])
        if (card["user"]["id"] == id) in_team = card;
      ASSERT_TRUE(in_team.is_object()) << id << " " << days;
      for (const auto& [key, value] : in_team.items()) EXPECT_EQ(own[key], value) << id << " " << key << " " << days;
    }
    bool on_board = false;
    for (const json& row : board) {
      if (row["user_id"] != id) continue;
      on_board = true;
      EXPECT_EQ(row["score"], c["score"]) << id;
      EXPECT_EQ(row["grade"], c["grade"]) << id;
    }
    EXPECT_TRUE(on_board) << id;
  }
}

// The team's figures are read for every agent at once; each must be what that agent's own
// reading gives, in both periods (the previous score rests on the period before), whether the
// reads run one after another or side by side.
TEST_F(SampleAgents, TeamFiguresEqualEachAgentsOwn) {
  seed_sample(db());
  auto figures = [](const AgentMetrics& m) {
    return json::array({m.leads_handled,
                        m.calls,
                        m.talk_minutes,
                        m.avg_call_sec,
                        m.answered_rate,
                        m.messages,
                        m.response_minutes,
                        m.responses_measured,
                        m.conversion,
                        m.enrolled,
                        m.revenue,
                        m.tasks_done,
                        m.tasks_overdue,
                        m.script_adherence,
                        m.avg_call_score,
                        m.reviewed,
                        m.score,
                        m.previous_score,
                        m.reviews_read,
                        m.discovery_skipped,
                        m.price_first,
                        m.agent_words,
                        m.client_words,
                        m.trend,
                        m.rubric});
  };
  bool earlier_calls = false;
  // Inside an operation's transaction, the reads of even this small team run side by side: the
  // same figures as read one after another, and the same calling hours.
  struct SideBySide {
    SideBySide() { set_rows_worth_threads(0); }
    ~SideBySide() { set_rows_worth_threads(5000); }
  };
  const auto hours = [](const std::optional<BestHour>& b) {
    return b ? json::array({b->hour, b->rate_percent, b->window_calls, b->overall_percent}) : json();
  };
  const json one_by_one = hours(best_hour(db(), std::nullopt));
  ASSERT_FALSE(one_by_one.is_null());
  std::map<int64_t, std::vector<AgentMetrics>> serial;
  for (const int64_t days : {7, 30, 365}) serial[days] = active_agents(db(), days);
  const SideBySide side_by_side;
  Savepoint sp(db());
  EXPECT_EQ(hours(best_hour(db(), std::nullopt)), one_by_one);
  for (const int64_t days : {7, 30, 365}) {
    const std::vector<AgentMetrics> team = active_agents(db(), days);
    ASSERT_EQ(team.size(), serial[days].size());
    for (size_t i = 0; i < team.size(); ++i) EXPECT_EQ(figures(team[i]), figures(serial[days][i])) << days;
    ASSERT_EQ(team.size(),
              static_cast<size_t>(query_int(db(), "SELECT COUNT(*) FROM users WHERE role = 'agent' AND active = 1")));
    int64_t calling = 0;
    for (const AgentMetrics& m : team) {
      const AgentMetrics alone = agent_metrics(db(), m.user, days);
      EXPECT_EQ(figures(m), figures(alone)) << m.user["id"].get<int64_t>() << " over " << days << " days";
      if (m.calls > 0) ++calling;
      if (agent_kpis(db(), m.user["id"].get<int64_t>(), days_ago(2 * days), days_ago(days)).calls > 0)
        earlier_calls = true;
    }
    EXPECT_GE(calling, 2) << days;  // several agents, so a figure given to the wrong one shows
  }
  EXPECT_TRUE(earlier_calls);
}

// A card's and the team report's own reads (the centre's calling hours, the card's call lists, the
// period's totals) run in the figures' batch: side by side they give what one after another gives.
TEST_F(SampleAgents, CardsAndTeamReportSideBySideEqualOneAfterAnother) {
  seed_sample(db());
  daily_rescore(db());  // reviews the answered calls, for the cards' call lists
  set_test_clock(now_seconds());
  const std::string token = sign_in_as("reporter", "admin");
  const std::vector<int64_t> ids =
      query_ints(db(), "SELECT id FROM users WHERE role = 'agent' AND active = 1 ORDER BY id");
  ASSERT_GE(ids.size(), 3u);
  std::map<std::pair<int64_t, int64_t>, json> serial;
  for (const int64_t days : {7, 30}) {
    serial[{0, days}] = call("ai.team", {{"days", days}}, token);
    for (const int64_t id : ids) serial[{id, days}] = call("ai.agent", {{"user_id", id}, {"days", days}}, token);
  }
  // The analyst's card stories, from a team read alone and then with the hours read beside it.
  std::map<int64_t, std::string> stories;
  {
    Savepoint sp(db());
    const std::vector<AgentMetrics> team = active_agents(db(), 30);
    for (const AgentMetrics& m : team)
      stories[m.user["id"].get<int64_t>()] = story_agent_card(db(), m, team, 30, false);
  }
  const std::optional<BestHour> best = best_hour(db(), std::nullopt);
  ASSERT_TRUE(best.has_value());
  set_rows_worth_threads(0);
  for (const auto& [key, one_by_one] : serial) {
    const auto& [id, days] = key;
    const json side_by_side =
        id == 0 ? call("ai.team", {{"days", days}}, token) : call("ai.agent", {{"user_id", id}, {"days", days}}, token);
    EXPECT_EQ(side_by_side, one_by_one) << id << " over " << days << " days";
  }
  {
    Savepoint sp(db());
    const TeamAndHours team = active_agents_and_hours(db(), 30);
    EXPECT_EQ(team.calling_hours, hour_window_text(static_cast<int>(best->hour)));
    EXPECT_EQ(team.agents.size(), stories.size());
    for (const AgentMetrics& m : team.agents)
      EXPECT_EQ(story_agent_card(db(), m, team, 30, false), stories[m.user["id"].get<int64_t>()]);
  }
  set_rows_worth_threads(5000);
  set_test_clock(std::nullopt);
  int64_t listed = 0, by_hour = 0;
  for (const auto& [key, card] : serial) {
    if (key.first == 0) continue;
    listed += static_cast<int64_t>(card["best_calls"].size() + card["flagged_calls"].size());
    for (const json& n : card["hours"]) by_hour += n.get<int64_t>();
  }
  EXPECT_GT(listed, 0);  // the card's own reads found something to compare
  EXPECT_GT(by_hour, 0);
  const json& team = serial[std::pair<int64_t, int64_t>{0, 30}];
  EXPECT_NE(team["insights"].dump().find("best-hour"), std::string::npos);
}

// The leaderboard's one reading of the team gives each agent what that agent's own score gives,
// for days inside and outside the range.
TEST_F(SampleAgents, ScoresOfTheWholeTeamEqualEachAgentsOwn) {
  seed_sample(db());
  const std::vector<int64_t> ids =
      query_ints(db(), "SELECT id FROM users WHERE role = 'agent' AND active = 1 ORDER BY id");
  ASSERT_GE(ids.size(), 3u);
  for (const int64_t days : {-5, 0, 1, 7, 30, 365, 400}) {
    const std::map<int64_t, AgentScore> scores = agent_scores(db(), days);
    ASSERT_EQ(scores.size(), ids.size()) << days;
    std::set<int64_t> distinct;
    for (const int64_t id : ids) {
      const AgentScore own = agent_score(db(), id, days);
      ASSERT_TRUE(scores.count(id)) << id;
      EXPECT_EQ(scores.at(id).score, own.score) << id << " over " << days << " days";
      EXPECT_EQ(scores.at(id).grade, own.grade) << id << " over " << days << " days";
      distinct.insert(own.score);
    }
    if (days >= 7) {
      EXPECT_GE(distinct.size(), 2u) << days;  // a score given to the wrong agent shows
    }
  }
}

// Leads handled and first responses as the plain statements over the touch rows give them,
// gathering every touch of the window and reading each call, message and activity row.
TEST_F(SampleAgents, LeadsHandledAndFirstResponsesAsTheTouchRowsGiveThem) {
  seed_sample(db());
  const std::string active = "SELECT id FROM users WHERE role = 'agent' AND active = 1";
  const std::string agents = "(" + active + ")";
  const std::string handled =
      "SELECT t.user_id AS id, COUNT(*) AS n FROM (SELECT user_id, lead_id FROM activities WHERE created_at >= ?1"
      " AND created_at < ?2 UNION SELECT user_id, lead_id FROM calls WHERE started_at >= ?1 AND started_at < ?2"
      " UNION SELECT user_id, lead_id FROM messages WHERE direction = 'out' AND created_at >= ?1"
      " AND created_at < ?2) t JOIN leads l ON l.id = t.lead_id AND l.owner_id = t.user_id WHERE t.user_id IN " +
      agents + " GROUP BY t.user_id";
  const std::string first =
      "SELECT l.owner_id AS id, l.created_at AS created_at, (SELECT MIN(at) FROM (SELECT started_at AS at FROM calls"
      " WHERE lead_id = l.id AND user_id = l.owner_id UNION ALL SELECT created_at FROM messages WHERE lead_id = l.id"
      " AND user_id = l.owner_id AND direction = 'out' UNION ALL SELECT created_at FROM activities WHERE lead_id ="
      " l.id AND user_id = l.owner_id AND kind IN ('call','sms','email','app'))) AS first_at FROM leads l WHERE"
      " l.owner_id IN " +
      agents + " AND l.created_at >= ?1 AND l.created_at < ?2";
  int64_t measured = 0, handled_total = 0;
  for (const int64_t days : {7, 30, 365}) {
    for (const auto& [from, to] :
         {std::pair{days_ago(days), now_iso()}, std::pair{days_ago(2 * days), days_ago(days)}}) {
      std::map<int64_t, int64_t> leads;
      for (const json& row : query_rows(db(), handled, {from, to})) leads[row["id"]] = row["n"];
      std::map<int64_t, std::vector<int64_t>> minutes;
      for (const json& row : query_rows(db(), first, {from, to})) {
        if (!row["first_at"].is_string()) continue;
        const int64_t waited = *parse_instant(row["first_at"]) - *parse_instant(row["created_at"]);
        minutes[row["id"]].push_back(std::max<int64_t>(waited / 60, 0));
      }
      for (const int64_t id : query_ints(db(), active)) {
        const AgentKpis k = agent_kpis(db(), id, from, to);
        std::vector<int64_t>& m = minutes[id];
        std::sort(m.begin(), m.end());
        const size_t n = m.size();
        const int64_t median = n == 0 ? 0 : n % 2 ? m[n / 2] : (m[n / 2 - 1] + m[n / 2]) / 2;
        EXPECT_EQ(k.leads_handled, leads[id]) << id << " from " << from;
        EXPECT_EQ(k.responses_measured, static_cast<int64_t>(n)) << id << " from " << from;
        EXPECT_EQ(k.response_minutes, median) << id << " from " << from;
        measured += static_cast<int64_t>(n);
        handled_total += leads[id];
      }
    }
  }
  EXPECT_GT(measured, 0);
  EXPECT_GT(handled_total, 0);
}

// The finished calls' figures as one aggregate statement over the call rows gives them, means
// that are not whole included.
TEST_F(SampleAgents, CallFiguresAsAnAggregateOfTheCallRowsGivesThem) {
  seed_sample(db());
  const std::string answered = "('interested','trial_booked','enrolled','callback','not_interested')";
  const std::string sql =
      "SELECT COUNT(*) AS calls, COALESCE(SUM(duration_sec), 0) AS seconds, COALESCE(SUM(CASE WHEN outcome IN " +
      answered + " THEN 1 ELSE 0 END), 0) AS answered, COALESCE(AVG(CASE WHEN outcome IN " + answered +
      " AND duration_sec > 0 THEN duration_sec END), 0) AS average, COALESCE(SUM(ai_json IS NOT NULL), 0) AS"
      " reviewed, COALESCE(AVG(CASE WHEN ai_json IS NOT NULL THEN json_extract(ai_json, '$.score') END), 0) AS"
      " quality, COALESCE(AVG(CASE WHEN ai_json IS NOT NULL AND steps_total > 0 THEN 100.0 *"
      " json_array_length(steps_done_json) / steps_total END), 0) AS adherence FROM (SELECT * FROM calls WHERE"
      " user_id = ?1 AND outcome IS NOT NULL AND started_at >= ?2 AND started_at < ?3 ORDER BY started_at, id)";
  int64_t reals = 0;
  for (const int64_t days : {7, 30, 365}) {
    for (const auto& [from, to] :
         {std::pair{days_ago(days), now_iso()}, std::pair{days_ago(2 * days), days_ago(days)}}) {
      for (const int64_t id : query_ints(db(), "SELECT id FROM users WHERE role = 'agent' AND active = 1")) {
        const json want = query_rows(db(), sql, {id, from, to}).at(0);
        const AgentKpis k = agent_kpis(db(), id, from, to);
        EXPECT_EQ(k.calls, want["calls"].get<int64_t>()) << id << " from " << from;
        EXPECT_EQ(k.talk_minutes, review::round_whole(want["seconds"].get<double>() / 60.0)) << id;
        if (k.calls > 0) {
          EXPECT_EQ(k.answered_rate, review::round_whole(want["answered"].get<double>() / k.calls * 100.0)) << id;
        }
        EXPECT_EQ(k.avg_call_sec, review::round_whole(want["average"].get<double>())) << id;
        EXPECT_EQ(k.reviewed, want["reviewed"].get<int64_t>()) << id;
        EXPECT_EQ(k.avg_call_score, review::round_whole(want["quality"].get<double>())) << id;
        EXPECT_EQ(k.script_adherence, review::round_whole(want["adherence"].get<double>())) << id;
        for (const char* mean : {"average", "quality", "adherence"}) {
          const double v = want[mean].get<double>();
          if (v != static_cast<double>(static_cast<int64_t>(v))) ++reals;  // a mean that is not whole
        }
      }
    }
  }
  EXPECT_GT(reals, 0);
}

// A window holds its first instant and not its last; a touch by someone else is not the
// owner's; any timeline entry of the owner is a touch, but only a call, SMS, e-mail or app
// message is a first contact. Each lead is touched once, so each edge shows in one window.
TEST_F(Agents, TouchesAtTheEdgesOfAWindow) {
  sign_in_as("bek", "agent");
  const int64_t colleague = user_id("bek");
  const int64_t at_start = lead_at(agent_id, kNow - 7 * kDay - kMin, "contacted");
  const int64_t at_end = lead_at(agent_id, kNow - 20 * kDay, "contacted");
  const int64_t noted = lead_at(agent_id, kNow - 3 * kDay, "contacted");
  const int64_t by_other = lead_at(agent_id, kNow - 2 * kDay, "contacted");
  const auto entry = [&](int64_t lead, int64_t user, const char* kind, int64_t at) {
    insert_row(db(), "activities",
               {{"lead_id", lead}, {"user_id", user}, {"kind", kind}, {"title", kind}, {"created_at", iso(at)}});
  };
  entry(at_start, agent_id, "sms", kNow - 7 * kDay);   // the first instant of the last 7 days
  call_row(at_end, agent_id, kNow - 7 * kDay, "", 0);  // the end of the 7 days before: after them
  entry(noted, agent_id, "note", kNow - 2 * kDay);     // a touch, not a contact
  entry(noted, agent_id, "email", kNow - 2 * kDay + 30 * kMin);
  entry(by_other, colleague, "call", kNow - kDay);
  message_row(by_other, colleague, kNow - kDay);

  const std::string now = iso(kNow), week = iso(kNow - 7 * kDay), fortnight = iso(kNow - 14 * kDay);
  const AgentKpis last = agent_kpis(db(), agent_id, week, now);
  EXPECT_EQ(last.leads_handled, 3);  // at_start, at_end (its call falls in the last 7 days) and noted
  // New in the window: noted (1 day 30 minutes to the e-mail) and by_other (untouched by its owner).
  EXPECT_EQ(last.responses_measured, 1);
  EXPECT_EQ(last.response_minutes, 24 * 60 + 30);
  const AgentKpis before = agent_kpis(db(), agent_id, fortnight, week);
  EXPECT_EQ(before.leads_handled, 0);
  EXPECT_EQ(before.responses_measured, 1);  // at_start came in a minute before the week: 1 minute to the SMS
  EXPECT_EQ(before.response_minutes, 1);
  const AgentKpis colleague_own = agent_kpis(db(), colleague, iso(kNow - 30 * kDay), now);
  EXPECT_EQ(colleague_own.leads_handled, 0);
  EXPECT_EQ(colleague_own.responses_measured, 0);
}

// A window of hours between two touches of one day holds none of them, though it starts
// after the day's first and ends before its last.
TEST_F(Agents, AWindowOfHoursBetweenTwoTouchesOfOneDay) {
  const int64_t day = (kNow - 5 * kDay) / kDay * kDay;
  const int64_t lead = lead_at(agent_id, kNow - 10 * kDay, "contacted");
  for (const int64_t hour : {9, 15})
    insert_row(db(), "activities",
               {{"lead_id", lead},
                {"user_id", agent_id},
                {"kind", "note"},
                {"title", "Note"},
                {"created_at", iso(day + hour * 3600)}});
  const struct {
    int64_t from, to, handled;
  } cases[] = {{10, 12, 0}, {8, 10, 1}, {14, 16, 1}, {9, 15, 1}, {10, 15, 0}, {15, 16, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(agent_kpis(db(), agent_id, iso(day + c.from * 3600), iso(day + c.to * 3600)).leads_handled, c.handled)
        << c.from << ":00 to " << c.to << ":00";
}

// The team's top count, which the activity part of the score compares with, takes in the finished
// calls of people outside the team (leadership, a former agent) window by window.
TEST_F(Agents, TheTopCountTakesInCallsOfPeopleOutsideTheTeam) {
  sign_in_as("bek", "agent");
  const int64_t former = user_id("bek");
  execute_sql(db(), "UPDATE users SET active = 0 WHERE id = ?1", {former});
  execute_sql(db(), "UPDATE users SET daily_call_goal = 0 WHERE id = ?1", {agent_id});
  const int64_t lead = lead_at(agent_id, kNow - 50 * kDay, "contacted");
  for (int i = 0; i < 2; ++i) call_row(lead, agent_id, kNow - (i + 1) * kDay, "no_answer", 0);
  for (int i = 0; i < 4; ++i) call_row(lead, admin_id, kNow - (i + 1) * kDay, "no_answer", 0);
  for (int i = 0; i < 3; ++i) call_row(lead, former, kNow - (i + 1) * kDay, "no_answer", 0);
  for (int i = 0; i < 9; ++i) {
    call_row(lead, former, kNow - 40 * kDay - i * kMin, "no_answer", 0);  // the 30 days before
    call_row(lead, admin_id, kNow - 2 * kDay - i * kMin, "", 0);          // never finished
  }

  const AgentKpis k = agent_kpis(db(), agent_id, iso(kNow - 30 * kDay), iso(kNow));
  ASSERT_EQ(k.calls, 2);
  const int64_t expected = agent_score_formula(k, 0, 30, 4);
  ASSERT_NE(expected, agent_score_formula(k, 0, 30, 2));
  ASSERT_NE(expected, agent_score_formula(k, 0, 30, 9));
  EXPECT_EQ(agent_score(db(), agent_id, 30).score, expected);
  const std::vector<AgentMetrics> team = active_agents(db(), 30);
  ASSERT_EQ(team.size(), 1u);
  EXPECT_EQ(team[0].score, expected);
}

// Answered calls and their average length as the plain aggregate reads them, whatever the
// outcome and the length hold: an outcome in another case or stored as bytes is not an answer,
// and a length is counted when SQLite finds it above zero.
TEST_F(Agents, AnsweredCallsOfOddOutcomesAndLengthsAsTheAggregateReadsThem) {
  const int64_t lead = lead_at(agent_id, kNow - 20 * kDay, "contacted");
  const struct {
    const char* outcome;  // SQL
    const char* seconds;  // SQL
  } odd[] = {
      {"'interested'", "45"},    {"'enrolled'", "'61'"},   {"'callback'", "30.5"}, {"'trial_booked'", "'long'"},
      {"'not_interested'", "0"}, {"'interested'", "-7"},   {"'Interested'", "90"}, {"CAST('interested' AS BLOB)", "90"},
      {"'no_answer'", "12"},     {"'enrolled'", "X'3132'"}};
  for (size_t i = 0; i < std::size(odd); ++i) {
    const int64_t call = call_row(lead, agent_id, kNow - static_cast<int64_t>(i + 1) * kDay, "no_answer", 0);
    execute_sql(db(),
                std::string("UPDATE calls SET outcome = ") + odd[i].outcome + ", duration_sec = " + odd[i].seconds +
                    " WHERE id = ?1",
                {call});
  }
  const std::string from = iso(kNow - 30 * kDay), to = iso(kNow);
  const json plain = query_row(
      db(),
      "SELECT COUNT(*) AS calls, CAST(ROUND(100.0 * SUM(CASE WHEN outcome IN " + std::string(ANSWERED_OUTCOMES) +
          " THEN 1 ELSE 0 END) / COUNT(*)) AS INTEGER) AS rate, CAST(ROUND(AVG(CASE WHEN outcome IN " +
          ANSWERED_OUTCOMES +
          " AND duration_sec > 0 THEN duration_sec END)) AS INTEGER) AS average FROM calls WHERE user_id = ?1 AND "
          "outcome IS NOT NULL AND started_at >= ?2 AND started_at < ?3",
      {agent_id, from, to});
  const AgentKpis k = agent_kpis(db(), agent_id, from, to);
  EXPECT_EQ(k.calls, 10);
  EXPECT_EQ(k.calls, plain["calls"].get<int64_t>());
  EXPECT_EQ(k.answered_rate, plain["rate"].get<int64_t>());
  EXPECT_EQ(k.avg_call_sec, plain["average"].get<int64_t>());
}

// Instants written out longer than the usual form (a fraction and an offset) still give the
// first contact: the earliest of the owner's, whichever index holds it.
TEST_F(Agents, FirstContactOfInstantsWrittenLong) {
  const auto long_form = [](int64_t t) {
    std::string text = iso(t);
    return text.substr(0, text.size() - 1) + ".123456789+00:00";
  };
  const int64_t created = kNow - 3 * kDay;
  const int64_t lead = lead_at(agent_id, created, "contacted");
  execute_sql(db(), "UPDATE leads SET created_at = ?1 WHERE id = ?2", {long_form(created), lead});
  insert_row(db(), "activities",
             {{"lead_id", lead},
              {"user_id", agent_id},
              {"kind", "email"},
              {"title", "email"},
              {"created_at", long_form(created + 40 * kMin)}});
  const int64_t call = call_row(lead, agent_id, created + 25 * kMin, "", 0);
  execute_sql(db(), "UPDATE calls SET started_at = ?1 WHERE id = ?2", {long_form(created + 25 * kMin), call});
  const AgentKpis k = agent_kpis(db(), agent_id, iso(kNow - 7 * kDay), iso(kNow));
  EXPECT_EQ(k.leads_handled, 1);
  EXPECT_EQ(k.responses_measured, 1);
  EXPECT_EQ(k.response_minutes, 25);
}

// The sentences and standings of single subjects, on figures set by hand (no calls: the default hours).
TEST_F(Agents, TextItemsOfSingleSubjects) {
  auto metrics = [](int64_t id, auto&& set) {
    AgentMetrics m;
    m.user = {{"id", id}, {"full_name", "Someone"}};
    set(m);
    return m;
  };
  auto item = [&](const AgentMetrics& m, const std::vector<AgentMetrics>& team, const std::string& title) {
    for (const TextItem& t : agent_texts(db(), m, team))
      if (t.title == title) return t;
    ADD_FAILURE() << "no item " << title;
    return TextItem{};
  };
  auto titles = [&](const AgentMetrics& m) {
    std::vector<std::string> out;
    for (const TextItem& t : agent_texts(db(), m, {m})) out.push_back(t.title);
    return out;
  };
  const std::string first = "First call within five minutes", talk = "Let the client talk",
                    follow = "Clear the overdue follow-ups", calls = "More conversations a day";

  // Without reviews, words, a measured response or three handled leads: follow-ups and calls only.
  EXPECT_EQ(titles(metrics(1, [](AgentMetrics& m) { m.leads_handled = 2, m.calls = 4; })),
            (std::vector<std::string>{follow, calls}));

  // 4 minutes against a faster colleague still stands at least 0.55; 45 minutes at most -0.55.
  const AgentMetrics fast = metrics(2, [](AgentMetrics& m) { m.responses_measured = 1, m.response_minutes = 2; });
  const AgentMetrics four = metrics(1, [](AgentMetrics& m) { m.responses_measured = 3, m.response_minutes = 4; });
  TextItem t = item(four, {fast, four}, first);
  EXPECT_GE(t.standing, 0.55);
  EXPECT_EQ(t.strength, "Reaches a new lead in 4 min (the team's median is 3 min)");
  EXPECT_EQ(item(fast, {fast, four}, first).strength, "Reaches a new lead in 2 min, the fastest on the team");
  const AgentMetrics slow = metrics(1, [](AgentMetrics& m) { m.responses_measured = 3, m.response_minutes = 45; });
  t = item(slow, {slow}, first);
  EXPECT_LE(t.standing, -0.55);
  EXPECT_EQ(t.improvement, "Takes 45 min to reach a new lead; the team's median is 45 min and the target is 5 min");
  // Alone on the team: never the fastest nor the most.
  const AgentMetrics alone =
      metrics(1, [](AgentMetrics& m) { m.responses_measured = 1, m.response_minutes = 3, m.calls = 1; });
  EXPECT_EQ(item(alone, {alone}, first).strength, "Reaches a new lead in 3 min (the team's median is 3 min)");
  EXPECT_EQ(item(alone, {alone}, calls).strength, "Made 1 call (0 min on the phone)");
  EXPECT_EQ(item(alone, {alone}, calls).detail,
            "Block two calling hours when families answer best (18:00–20:00) and work the queue from the top.");

  // Script coverage: 90% at least 0.4, 55% at most -0.6; discovery skipped on 2 of 6 reviews reads 3 of 10.
  const AgentMetrics covers = metrics(1, [](AgentMetrics& m) { m.reviews_read = 6, m.script_adherence = 90; });
  EXPECT_GE(item(covers, {covers}, "Ask before you tell").standing, 0.4);
  const AgentMetrics skips = metrics(1, [](AgentMetrics& m) {
    m.reviews_read = 6, m.script_adherence = 55, m.discovery_skipped = 2, m.price_first = 2;
    m.rubric["discovery"] = 8.04;
  });
  const std::vector<TextItem> items = agent_texts(db(), skips, {skips});
  ASSERT_EQ(items.size(), 7u);  // script, call score, closing, discovery, objections, follow-ups, calls
  EXPECT_LE(items[0].standing, -0.6);
  EXPECT_EQ(items[0].improvement,
            "Covers 55% of the script; the questions about level and goal are skipped in 3 of 10 calls");
  // Price first on 2 of 6 (3 × 2 ≥ 6) names the price whatever the discovery mark.
  EXPECT_EQ(items[3].improvement,
            "Names the price before asking about the learner in 2 of 6 calls (8.0/10 on discovery)");

  // The balance of talk.
  const std::tuple<int64_t, int64_t, double, std::string> shares[] = {
      {62, 38, -0.07 / 0.15, "Does 62% of the talking on calls; the client should have about half the words"},
      {35, 65, -0.3, "Says little on calls (35% of the words): families hear too little about the centre"},
      {50, 50, 0.45, "Says little on calls (50% of the words): families hear too little about the centre"}};
  for (const auto& [agent_words, client_words, standing, improvement] : shares) {
    const AgentMetrics m =
        metrics(1, [&](AgentMetrics& x) { x.agent_words = agent_words, x.client_words = client_words; });
    t = item(m, {m}, talk);
    EXPECT_NEAR(t.standing, standing, 1e-9) << agent_words;
    EXPECT_EQ(t.improvement, improvement) << agent_words;
  }

  // Overdue follow-ups: one stands about -0.068, six or more -1.
  t = item(metrics(1, [](AgentMetrics& m) { m.tasks_overdue = 1; }), {}, follow);
  EXPECT_NEAR(t.standing, -0.068, 0.001);
  EXPECT_EQ(t.improvement, "1 follow-up is overdue");
  EXPECT_EQ(item(metrics(1, [](AgentMetrics& m) { m.tasks_overdue = 9; }), {}, follow).standing, -1.0);
}

TEST(AgentScoreFormula, EachTermAtItsEdges) {
  struct Case {
    const char* what;
    AgentKpis k;
    int64_t goal, days, top;
    int64_t score;
  };
  auto kpis = [](auto&& set) {
    AgentKpis k;
    set(k);
    return k;
  };
  const Case cases[] = {
      {"nothing at all: R 0.09, Q 0.2, F 0.1", {}, 30, 30, 0, 39},
      {"five minutes gives the full response term",
       kpis([](AgentKpis& k) { k.responses_measured = 1, k.response_minutes = 5; }), 0, 30, 0, 45},
      {"59 minutes gives almost nothing", kpis([](AgentKpis& k) { k.responses_measured = 3, k.response_minutes = 59; }),
       0, 30, 0, 30},
      {"60 minutes gives nothing", kpis([](AgentKpis& k) { k.responses_measured = 3, k.response_minutes = 60; }), 0, 30,
       0, 30},
      {"an untouched lead's median means nothing", kpis([](AgentKpis& k) { k.response_minutes = 500; }), 0, 30, 0, 39},
      {"eight overdue take the follow-up term away", kpis([](AgentKpis& k) { k.tasks_overdue = 8; }), 0, 30, 0, 29},
      {"four overdue take half", kpis([](AgentKpis& k) { k.tasks_overdue = 4; }), 0, 30, 0, 34},
      {"30% conversion gives the full results term", kpis([](AgentKpis& k) { k.conversion = 30; }), 0, 30, 0, 64},
      {"15% gives half", kpis([](AgentKpis& k) { k.conversion = 15; }), 0, 30, 0, 52},
      {"reviewed calls replace the neutral quality", kpis([](AgentKpis& k) { k.reviewed = 2, k.avg_call_score = 90; }),
       0, 30, 0, 55},
      // a_goal = 100 / (180 / 7) / 5 ≈ 0.78 beats a_team = 0.9 × 100 / 150 = 0.6.
      {"the goal beats the team", kpis([](AgentKpis& k) { k.calls = 100; }), 5, 30, 150, 47},
      {"the team beats a far goal", kpis([](AgentKpis& k) { k.calls = 100; }), 50, 30, 150, 45},
      {"no goal: the team alone", kpis([](AgentKpis& k) { k.calls = 150; }), 0, 30, 150, 48},
      {"one day counts as a whole working day", kpis([](AgentKpis& k) { k.calls = 1; }), 1, 1, 0, 49},
      {"everything at its best, held to 100", kpis([](AgentKpis& k) {
         k.responses_measured = 1, k.response_minutes = 1, k.conversion = 100, k.reviewed = 1, k.avg_call_score = 100,
         k.calls = 500;
       }),
       1, 7, 100, 100},
  };
  for (const Case& c : cases) EXPECT_EQ(agent_score_formula(c.k, c.goal, c.days, c.top), c.score) << c.what;
}

TEST(PickItems, StrongAndWeakInTheirOrder) {
  auto item = [](const char* title, double standing, double weight) {
    TextItem t;
    t.title = title;
    t.standing = standing;
    t.weight = weight;
    return t;
  };
  const std::vector<TextItem> items = {item("first response", 0.55, 0.9), item("script", 0.4, 1.0),
                                       item("call score", -0.2, 0.5),     item("closing", -0.67, 0.75),
                                       item("talk", 0.04, 0.7),           item("follow-ups", 0.5, 0.6),
                                       item("calls", -0.3, 0.3),          item("conversion", 0.0, 0.85)};
  const PickedItems picked = pick_items(items);
  std::vector<std::string> strong, weak;
  for (const TextItem* t : picked.strong) strong.push_back(t->title);
  for (const TextItem* t : picked.weak) weak.push_back(t->title);
  EXPECT_EQ(strong, (std::vector<std::string>{"first response", "follow-ups", "script"}));
  EXPECT_EQ(weak, (std::vector<std::string>{"closing", "calls", "call score"}));
  // Equal keys keep the list's order; at most three of each.
  const std::vector<TextItem> ties = {item("a", -0.5, 0), item("b", -0.5, 0), item("c", -0.5, 0), item("d", -0.5, 0)};
  const PickedItems tied = pick_items(ties);
  ASSERT_EQ(tied.weak.size(), 3u);
  EXPECT_EQ(tied.weak[0]->title, "a");
  EXPECT_EQ(tied.weak[2]->title, "c");
  EXPECT_TRUE(tied.strong.empty());
}

}  // namespace
}  // namespace crm
