// The day report: its counters for an agent and for leadership, the lists with their caps
// and order, and the one tip with its thresholds and texts.
#include <gtest/gtest.h>

#include <sstream>

#include "db/clock.h"
#include "db/records.h"
#include "desk_fixture.h"
#include "statements.h"

namespace crm {
namespace {

constexpr int64_t kNow = test::kFixedNow;       // 2026-12-08T11:53:00Z, 16:53 at UTC+5
constexpr int64_t kTodayMidnight = 1796670000;  // 00:00 local, Tuesday 8 December
constexpr int64_t kHour = 3600;

std::string iso(int64_t t) { return iso_from_epoch(t); }

class Today : public test::Desk {
 protected:
  json today(const std::string& token) { return call("reports.today", json::object(), token); }

  int64_t call_row(int64_t user, int64_t started, int64_t seconds, const std::string& outcome = "interested",
                   const std::string& direction = "out") {
    json row = {{"lead_id", lead_for_calls()},
                {"user_id", user},
                {"direction", direction},
                {"started_at", iso(started)},
                {"duration_sec", seconds}};
    if (!outcome.empty()) row["outcome"] = outcome;
    return insert_row(db(), "calls", row);
  }
  int64_t lead_for_calls() {
    if (!calls_lead) calls_lead = raw_lead({{"full_name", "Called"}, {"stage_id", stage_ids["contacted"]}});
    return calls_lead;
  }
  int64_t task(int64_t assignee, int64_t due, std::optional<int64_t> lead = std::nullopt, bool done = false) {
    json row = {
        {"assignee_id", assignee}, {"title", "Ring back"}, {"due_at", iso(due)}, {"created_at", iso(kNow - 86400)}};
    if (lead) row["lead_id"] = *lead;
    if (done) row["done_at"] = iso(kNow - 60);
    return insert_row(db(), "tasks", row);
  }
  int64_t message(int64_t lead, int64_t at, const std::string& direction, const std::string& channel = "sms",
                  bool seen = false) {
    return insert_row(db(), "messages",
                      {{"lead_id", lead},
                       {"channel", channel},
                       {"direction", direction},
                       {"body", "Hi"},
                       {"status", direction == "in" ? "received" : "delivered"},
                       {"seen", seen},
                       {"created_at", iso(at)}});
  }

  int64_t calls_lead = 0;
};

TEST_F(Today, CallsAndTalkTimeCountTheLocalDay) {
  execute_sql(db(), "UPDATE users SET daily_call_goal = 40, monthly_enrol_goal = 6 WHERE id = ?1", {agent_id});
  for (int i = 0; i < 11; ++i) call_row(agent_id, kTodayMidnight + 9 * kHour + i * 600, 180);
  call_row(agent_id, kTodayMidnight + 15 * kHour, 150);  // 2,130 seconds in all: 35.5 minutes
  call_row(agent_id, kTodayMidnight - 30 * 60, 600);     // 23:30 local yesterday
  call_row(agent_id, kTodayMidnight + 10 * kHour, 600, "interested", "in");
  call_row(agent_id, kTodayMidnight + 11 * kHour, 600, "");  // not finished
  call_row(admin_id, kTodayMidnight + 12 * kHour, 90);

  const json mine = today(agent)["stats"];
  EXPECT_EQ(mine["calls_today"], 12);
  EXPECT_EQ(mine["call_goal"], 40);
  EXPECT_EQ(mine["talk_minutes"], 36);
  EXPECT_EQ(mine["enrol_goal"], 6);

  // Leadership: the whole desk's calls, and the goals of active agents only.
  sign_in_as("bek", "agent");  // goals 30 and 18 by default
  sign_in_as("old", "agent");
  execute_sql(db(), "UPDATE users SET active = 0, daily_call_goal = 99 WHERE username = 'old'");
  const json all = today(admin)["stats"];
  EXPECT_EQ(all["calls_today"], 13);
  EXPECT_EQ(all["talk_minutes"], 37);  // 2,220 seconds
  EXPECT_EQ(all["call_goal"], 70);
  EXPECT_EQ(all["enrol_goal"], 24);

  // An agent's goal below 1 counts as 0.
  execute_sql(db(), "UPDATE users SET daily_call_goal = -3 WHERE id = ?1", {agent_id});
  EXPECT_EQ(today(agent)["stats"]["call_goal"], 0);
  EXPECT_EQ(today(agent)["user"]["id"], agent_id);
}

TEST_F(Today, FollowUpsDueTodayAndOverdueAreTheAssigneesOwn) {
  const int64_t lead = raw_lead({{"full_name", "Dilnoza"}, {"phone", "+998901112233"}});
  const int64_t morning = task(agent_id, kTodayMidnight + 9 * kHour, lead);  // 09:00, still open at 16:53
  const int64_t evening = task(agent_id, kTodayMidnight + 20 * kHour);
  const int64_t yesterday = task(agent_id, kTodayMidnight - 2 * kHour);
  task(agent_id, kTodayMidnight + 25 * kHour);                     // tomorrow 01:00
  task(agent_id, kTodayMidnight + 8 * kHour, std::nullopt, true);  // done
  task(admin_id, kTodayMidnight + 8 * kHour);

  const json r = today(agent);
  EXPECT_EQ(r["stats"]["tasks_due"], 2);      // morning and evening
  EXPECT_EQ(r["stats"]["tasks_overdue"], 2);  // yesterday and morning
  ASSERT_EQ(r["tasks"].size(), 3u);
  EXPECT_EQ(r["tasks"][0]["id"], yesterday);
  EXPECT_EQ(r["tasks"][1]["id"], morning);
  EXPECT_EQ(r["tasks"][1]["lead_name"], "Dilnoza");
  EXPECT_EQ(r["tasks"][1]["lead_phone"], "+998901112233");
  EXPECT_EQ(r["tasks"][1]["assignee_name"], "aziz Person");
  EXPECT_EQ(r["tasks"][2]["id"], evening);
  EXPECT_TRUE(r["tasks"][2]["lead_name"].is_null());
  EXPECT_EQ(today(admin)["stats"]["tasks_overdue"], 3);

  for (int i = 0; i < 35; ++i) task(agent_id, kTodayMidnight - 3 * kHour);
  EXPECT_EQ(today(agent)["tasks"].size(), 30u);
}

TEST_F(Today, LeadCountersKeepTheAgentsOwnLeads) {
  const int64_t won = stage_ids["enrolled"];
  // 23:59 local on 30 November is last month; 00:10 local on 1 December is this month.
  raw_lead({{"stage_id", won}, {"owner_id", agent_id}, {"stage_changed_at", "2026-11-30T18:59:00Z"}});
  raw_lead({{"stage_id", won}, {"owner_id", agent_id}, {"stage_changed_at", "2026-11-30T19:10:00Z"}});
  raw_lead({{"stage_id", won}, {"owner_id", admin_id}, {"stage_changed_at", "2026-12-02T10:00:00Z"}});
  const int64_t own_new = raw_lead({{"owner_id", agent_id}, {"created_at", iso(kNow - 7200)}});
  const int64_t free_new = raw_lead({{"created_at", iso(kNow - 3600)}});
  raw_lead({{"owner_id", admin_id}});
  const int64_t hot = raw_lead({{"owner_id", agent_id}, {"stage_id", stage_ids["trial"]}, {"temperature", "hot"}});
  raw_lead({{"owner_id", agent_id}, {"stage_id", stage_ids["lost"]}, {"temperature", "hot"}});  // closed
  raw_lead({{"owner_id", admin_id}, {"stage_id", stage_ids["contacted"]}, {"temperature", "hot"}});
  raw_lead({{"owner_id", admin_id},  // won: closed too
            {"stage_id", won},
            {"temperature", "hot"},
            {"stage_changed_at", "2026-10-02T10:00:00Z"}});
  message(hot, kNow - 600, "in");
  message(hot, kNow - 500, "in");
  message(free_new, kNow - 500, "in");

  const json r = today(agent);
  EXPECT_EQ(r["stats"]["enrolled_month"], 1);
  EXPECT_EQ(r["stats"]["new_leads"], 1);  // the unassigned one is not counted ...
  ASSERT_EQ(r["new_leads"].size(), 2u);   // ... but is listed, newest first
  EXPECT_EQ(r["new_leads"][0]["id"], free_new);
  EXPECT_EQ(r["new_leads"][1]["id"], own_new);
  EXPECT_EQ(r["new_leads"][0]["stage_key"], "new");
  EXPECT_EQ(r["stats"]["hot_leads"], 1);
  EXPECT_EQ(r["stats"]["unread"], 2);  // per message, own leads only

  const json all = today(admin)["stats"];
  EXPECT_EQ(all["hot_leads"], 2);
  EXPECT_EQ(all["enrolled_month"], 2);
  EXPECT_EQ(all["new_leads"], 3);
  EXPECT_EQ(all["unread"], 3);
}

// A large centre's counts of leads seek their stages' part of an index. A centre's won
// leads are nearly all hot: the count of hot open leads must seek the open stages, not read
// every hot lead there is and drop the won ones. Nearly every lead ever enrolled is won: the
// month's enrolled are read by the time they moved, not every won lead.
TEST_F(Today, TheLeadCountsSeekTheirStages) {
  const struct {
    const char* marker;
    const char* plan;
    bool agent_too;  // else an agent's own leads are read by their owner
  } counts[] = {
      {"temperature = 'hot'", "AND stage_id=?)", true},
      {"s.kind = 'won'", "USING COVERING INDEX leads_stage_changed (stage_id=? AND stage_changed_at>?)", false},
  };
  for (const auto& c : counts) {
    SCOPED_TRACE(c.marker);
    int seen = 0;
    for (const std::string& token : {admin, agent}) {
      for (const std::string& sql : test::statements_run(db(), [&] { today(token); })) {
        if (sql.rfind("SELECT COUNT(*) FROM leads", 0) != 0 || sql.find(c.marker) == std::string::npos) continue;
        ++seen;
        if (token == agent && !c.agent_too) continue;
        const std::string plan = test::query_plan(db(), sql);
        EXPECT_NE(plan.find(c.plan), std::string::npos) << plan << "\n  in: " << sql;
      }
    }
    EXPECT_EQ(seen, 2);
  }
}

TEST_F(Today, WaitingListsEightLeadsByTheirNewestMessage) {
  std::vector<int64_t> leads;
  for (int i = 0; i < 9; ++i) {
    leads.push_back(raw_lead({{"full_name", "Family " + std::to_string(i)}, {"owner_id", agent_id}}));
    message(leads.back(), kNow - 3600 + i * 60, "in");
  }
  // The oldest family's newest message is the manager's own answer, the latest of all; an
  // older question is still unseen, on another channel.
  message(leads[0], kNow - 10, "out", "app");
  message(leads[0], kNow - 7200, "in", "sms", true);
  const int64_t quiet = raw_lead({{"owner_id", agent_id}});
  message(quiet, kNow - 5, "in", "sms", true);  // seen: not waiting

  const json w = today(agent)["waiting"];
  ASSERT_EQ(w.size(), 8u);
  EXPECT_EQ(w[0]["lead_id"], leads[0]);
  EXPECT_EQ(w[0]["last"]["direction"], "out");
  EXPECT_EQ(w[0]["unread"], 1);
  std::vector<std::string> channels = w[0]["channels"];
  std::sort(channels.begin(), channels.end());
  EXPECT_EQ(channels, (std::vector<std::string>{"app", "sms"}));
  EXPECT_EQ(w[0]["owner_name"], "aziz Person");
  EXPECT_EQ(w[0]["app_installed"], false);
  EXPECT_TRUE(w[0]["last"].contains("user_name"));
  EXPECT_FALSE(w[0].contains("last_id"));
  EXPECT_EQ(w[1]["lead_id"], leads[8]);
  EXPECT_EQ(w[7]["lead_id"], leads[2]);  // leads[1] is the ninth and is cut
  EXPECT_EQ(w[1]["channels"], json::array({"sms"}));
  EXPECT_EQ(today(admin)["waiting"].size(), 8u);
  // Another agent's families are not this agent's.
  EXPECT_EQ(today(sign_in_as("bek", "agent"))["waiting"], json::array());
}

// The waiting list is found from the desk's newest messages down; it must give what reading
// every lead with unseen messages and sorting them gives: ties by the lower lead id, each
// person's scope, a lead whose stage is gone left out, and a time that is not text.
TEST_F(Today, WaitingListMatchesReadingEveryLeadWithUnseenMessages) {
  auto whole_read = [&](std::optional<int64_t> owner) {
    std::vector<json> rows = query_rows(
        db(),
        "SELECT l.id AS lead_id, l.full_name AS lead_name, l.phone AS lead_phone, s.name AS stage_name, s.color AS "
        "stage_color, l.owner_id, u.full_name AS owner_name, l.app_installed, w.unread, (SELECT group_concat(DISTINCT "
        "x.channel) FROM messages x WHERE x.lead_id = l.id) AS channels, (SELECT x.id FROM messages x WHERE x.lead_id "
        "= l.id ORDER BY x.created_at DESC, x.id DESC LIMIT 1) AS last_id, (SELECT x.created_at FROM messages x WHERE "
        "x.lead_id = l.id ORDER BY x.created_at DESC, x.id DESC LIMIT 1) AS last_at FROM (SELECT lead_id, COUNT(*) "
        "AS unread FROM messages WHERE direction = 'in' AND seen = 0 GROUP BY lead_id) w JOIN leads l ON l.id = "
        "w.lead_id JOIN stages s ON s.id = l.stage_id LEFT JOIN users u ON u.id = l.owner_id WHERE ?1 IS NULL OR "
        "l.owner_id = ?1 ORDER BY l.id",
        {owner ? Param(*owner) : Param(nullptr)});
    std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
      const json& x = a["last_at"];
      const json& y = b["last_at"];
      if (x.is_string() != y.is_string()) return x.is_string();
      return x.is_string() && x.get<std::string>() > y.get<std::string>();
    });
    json kept = json::array();
    for (json& r : rows) {
      if (kept.size() == 8) break;
      r["last"] = query_row(db(),
                            "SELECT m.*, u.full_name AS user_name FROM messages m LEFT JOIN users u ON u.id = "
                            "m.user_id WHERE m.id = ?1",
                            {r["last_id"].get<int64_t>()});
      json channels = json::array();
      std::stringstream joined(r["channels"].get<std::string>());
      for (std::string c; std::getline(joined, c, ',');) channels.push_back(c);
      r["channels"] = channels;
      r.erase("last_id");
      r.erase("last_at");
      kept.push_back(r);
    }
    return kept;
  };
  const std::string bek = sign_in_as("bek", "agent");
  const int64_t bek_id = user_id("bek");
  std::vector<int64_t> leads;
  for (int i = 0; i < 14; ++i) {
    const json owner = i % 3 == 0 ? json(agent_id) : i % 3 == 1 ? json(bek_id) : json(nullptr);
    leads.push_back(raw_lead({{"full_name", "Family " + std::to_string(i)}, {"owner_id", owner}}));
    // Pairs of leads share their newest time; every lead has an unseen question.
    message(leads.back(), kNow - 3600 + (i / 2) * 60, "in", i % 2 ? "app" : "sms");
    message(leads.back(), kNow - 7200 - i, "in", "sms", true);
  }
  message(leads[0], kNow - 5, "out", "app");          // answered last, still waiting
  message(leads[5], kNow - 3600 + 60, "out", "sms");  // the same time as its pair's question
  const int64_t gone = raw_lead({{"stage_id", 999}});
  message(gone, kNow, "in");
  const int64_t quiet = raw_lead({});
  message(quiet, kNow - 1, "in", "sms", true);
  for (const auto& [token, owner] : std::vector<std::pair<std::string, std::optional<int64_t>>>{
           {admin, std::nullopt}, {agent, agent_id}, {bek, bek_id}}) {
    const json w = today(token)["waiting"];
    EXPECT_EQ(w, whole_read(owner)) << token;
    EXPECT_FALSE(w.empty());
  }
  // A time stored as something else than text: every lead is read.
  execute_sql(db(), "UPDATE messages SET created_at = x'01' WHERE lead_id = ?1 AND direction = 'out'", {leads[0]});
  const json w = today(admin)["waiting"];
  EXPECT_EQ(w, whole_read(std::nullopt));
  for (const json& row : w) EXPECT_NE(row["lead_id"], leads[0]);  // its newest time is unreadable: last
}

TEST_F(Today, RecentShowsTheLatestTimelineOfExistingLeads) {
  const int64_t lead = raw_lead({{"full_name", "Sardor"}});
  for (int i = 0; i < 14; ++i)
    add_activity_at(db(), lead, agent_id, "note", std::nullopt, "Note " + std::to_string(i), "", json::object(),
                    iso(kNow - 1000 + i));
  add_activity_at(db(), 9999, agent_id, "note", std::nullopt, "Gone", "", json::object(), iso(kNow));
  add_activity_at(db(), lead, admin_id, "note", std::nullopt, "Director", "", json::object(), iso(kNow));
  const json mine = today(agent)["recent"];
  ASSERT_EQ(mine.size(), 12u);
  EXPECT_EQ(mine[0]["title"], "Note 13");
  EXPECT_EQ(mine[0]["lead_name"], "Sardor");
  EXPECT_EQ(mine[0]["user_name"], "aziz Person");
  EXPECT_EQ(today(admin)["recent"][0]["title"], "Director");
}

TEST_F(Today, TipPicksOverdueFollowUpsThenTheWarmestLeadThenNothing) {
  EXPECT_TRUE(today(agent)["tip"].is_null());

  // A hot open lead: the warmest one the agent may call (own or unassigned, never do-not-contact).
  const int64_t warm = raw_lead(
      {{"full_name", "Zarina Karimova"}, {"stage_id", stage_ids["trial"]}, {"temperature", "hot"}, {"score", 77}});
  raw_lead({{"full_name", "Hotter"},
            {"stage_id", stage_ids["trial"]},
            {"temperature", "hot"},
            {"score", 95},
            {"do_not_contact", true}});
  raw_lead({{"full_name", "Someone else's"},
            {"stage_id", stage_ids["trial"]},
            {"temperature", "hot"},
            {"score", 99},
            {"owner_id", admin_id}});
  EXPECT_EQ(today(agent)["tip"],
            json({{"id", "call-first"},
                  {"tone", "primary"},
                  {"title", "Call Zarina Karimova first"},
                  {"detail", "The warmest lead you have: Trial lesson. Nobody has spoken to them yet."},
                  {"metric", "77"},
                  {"action", {{"label", "Open lead"}, {"route", "/leads?lead=" + std::to_string(warm)}}}}));
  execute_sql(db(), "UPDATE leads SET course_id = ?1, last_contact_at = ?2 WHERE id = ?3",
              {course_id, iso(kNow - 3 * kHour - 59), warm});
  EXPECT_EQ(today(agent)["tip"]["detail"],
            "The warmest lead you have: Trial lesson · IELTS preparation. Last contact 3 h ago.");

  // Overdue follow-ups come first.
  task(agent_id, kNow - 3 * kHour);
  EXPECT_EQ(today(agent)["tip"]["title"], "1 follow-up is overdue");
  EXPECT_EQ(today(agent)["tip"]["metric"], "1 follow-up");
  task(agent_id, kNow - 20 * 60);
  task(admin_id, kNow - 50 * kHour);  // not the agent's
  EXPECT_EQ(today(agent)["tip"],
            json({{"id", "overdue-follow-ups"},
                  {"tone", "warning"},
                  {"title", "2 follow-ups are overdue"},
                  {"detail", "The oldest is 3 h late. A promise kept late still beats a new call: clear these first."},
                  {"metric", "2 follow-ups"},
                  {"action", {{"label", "Open follow-ups"}, {"route", "/tasks"}}}}));
  EXPECT_EQ(today(admin)["tip"]["detail"],
            "The oldest is 2 days late. A promise kept late still beats a new call: clear these first.");
}

}  // namespace
}  // namespace crm
