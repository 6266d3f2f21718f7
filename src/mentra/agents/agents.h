// An admissions manager measured over recent days: the figures, the score and Grade, the plain
// sentences of what goes well and what to work on, the report card and the staff's report.
// The leaderboard, the report card, the team report and the assistant's stories all read these.
// Everything runs on the caller's connection under the database lock it holds, only reads, and
// takes no lock of its own. A failing read throws its ApiError; no partial figures come back.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "db/answer.h"
#include "db/app.h"
#include "db/sql.h"

namespace crm {

// One agent's figures for one window [from, to).
struct AgentKpis {
  int64_t leads_handled = 0;  // own leads the agent touched in the window
  int64_t calls = 0;          // finished calls started in the window
  int64_t talk_minutes = 0;
  int64_t avg_call_sec = 0;        // answered calls longer than 0 s
  int64_t answered_rate = 0;       // percent of calls
  int64_t messages = 0;            // outbound
  int64_t response_minutes = 0;    // median from a new own lead to the first touch
  int64_t responses_measured = 0;  // new own leads that were touched
  int64_t conversion = 0;          // percent of leads_handled, at most 100
  int64_t enrolled = 0;
  int64_t revenue = 0;  // so'm: value times the course's months
  int64_t tasks_done = 0;
  int64_t tasks_overdue = 0;     // open and past due now, whatever the window
  int64_t script_adherence = 0;  // percent of script steps done on reviewed calls
  int64_t avg_call_score = 0;    // of reviewed calls
  int64_t reviewed = 0;
};

// One agent's figures for a period of `days` days ending now.
struct AgentMetrics : AgentKpis {
  std::vector<int64_t> trend;            // one mean call score per day, oldest first, gaps carried
  json user;                             // the users row, without password_hash from active_agents
  std::map<std::string, double> rubric;  // mean mark out of 10 per rubric key seen in the period
  int64_t score = 0;                     // 0..100
  int64_t previous_score = 0;            // the period before, or its estimate from the trend
  int64_t reviews_read = 0;              // reviewed calls started in the period, finished or not
  int64_t discovery_skipped = 0;
  int64_t price_first = 0;
  int64_t agent_words = 0;
  int64_t client_words = 0;
};

struct AgentScore {
  int64_t score = 0;  // 0 .. 100
  std::string grade;  // the one Grade scale of calls, agents and staff
};

// What a report card says about one subject.
struct TextItem {
  std::string strength;     // shown when picked as strong
  std::string improvement;  // shown when picked as weak
  std::string title;        // of the coaching item
  std::string detail;
  double standing = 0;  // -1..1: above 0 the agent does well
  double weight = 0;    // the subject's importance when picking
};

// Up to three strong and three weak items, pointing into the list they were picked from.
struct PickedItems {
  std::vector<const TextItem*> strong;
  std::vector<const TextItem*> weak;
};

// from and to are ISO-8601 UTC instants.
AgentKpis agent_kpis(Db& db, int64_t user_id, const std::string& from, const std::string& to);
// The score 0..100 from the figures, the daily call goal, the days and the team's top call count.
int64_t agent_score_formula(const AgentKpis& k, int64_t daily_goal, int64_t days, int64_t top_calls);

// `user` is the agent's users row; days 1..365 (callers clamp).
AgentMetrics agent_metrics(Db& db, const json& user, int64_t days);
// Every active agent, best score first, equal scores by user id. days 1..365.
std::vector<AgentMetrics> active_agents(Db& db, int64_t days);
// Any number of days, held to 1..365 here.
AgentScore agent_score(Db& db, int64_t user_id, int64_t days);
// What agent_score gives each active agent, by user id, with the team's figures read once.
std::map<int64_t, AgentScore> agent_scores(Db& db, int64_t days);

// The items of the ten subjects that apply to the agent, compared with the team list.
std::vector<TextItem> agent_texts(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team);
PickedItems pick_items(const std::vector<TextItem>& items);

// The level sentence of a rubric key for an average mark out of 10.
std::string rubric_levels(const std::string& key, double mark);
// One agent's report card; with_calls adds best_calls, flagged_calls and hours.
json agent_card(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& agents, int64_t days,
                bool with_calls);
// The period a team was read for, and what agent_in_full needs of it.
struct TeamPeriod {
  int64_t days = 0;
  std::string from, to, before;
  int64_t top_now = 0, top_before = 0;
  std::map<int64_t, AgentKpis> earlier;  // by user id: the leads handled and first responses before
  bool in_full = false;                  // every agent read as active_agents reads them
};
// The active agents as a card compares its agent with them: in the order of active_agents,
// with the figures and score of the period, but of the period before only the leads handled
// and of the reviews only their number (no previous score, trend, rubric or review facts;
// agent_in_full reads those for the card's agent), unless their reads run side by side, where
// all are read in full. And the centre's calling hours that the
// cards name ("09:00–11:00"), read beside the agents' figures (see run_reads).
struct TeamAndHours {
  std::vector<AgentMetrics> agents;
  std::string calling_hours;
  TeamPeriod period;
};
TeamAndHours active_agents_and_hours(Db& db, int64_t days);
// One of the team's agents as active_agents gives it.
AgentMetrics agent_in_full(Db& db, const AgentMetrics& agent, const TeamAndHours& team);
// The card with the calling hours already read.
json agent_card(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& agents, int64_t days,
                bool with_calls, const std::string& calling_hours);
// The staff's report for any number of days (held to 1..365), without coach texts.
json team_report(Db& db, int64_t days);

// ai.agent: one's own card, or anyone's for leadership; `finish` may change the card before its
// lists of calls are written in. ai.team: leadership only.
Answer ai_agent_op(OpContext& ctx, const json& args, const std::function<void(json&)>& finish = {});
json ai_team_op(OpContext& ctx, const json& args);

}  // namespace crm
