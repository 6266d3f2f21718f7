// The local analyst's stories: Markdown answers written from the workspace's own figures,
// and the insight cards of the home screen and the assistant's page.
// Each runs on the caller's connection while the caller holds the database lock; they only
// read and keep nothing between calls. A failed query ends a story with its error (ApiError);
// nothing partial is returned. Stories taking a Viewer cover what that person may see.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"
#include "mentra/agents/agents.h"
#include "mentra/scoring/scoring.h"
#include "mentra/viewer.h"

namespace crm {

// The desk, the working day and the hot leads.
std::string story_desk_now(Db& db, const Viewer& viewer);
std::string story_today(Db& db, const Viewer& viewer);
std::string story_hot_leads(Db& db, const Viewer& viewer);

// Every stage with its leads, fees and late leads, the last 30 days and the narrowest place.
std::string story_funnel(Db& db, const Viewer& viewer);

// The staff's ranking from the team report, for leadership.
std::string story_team(Db& db, int64_t days);
// The same story written from a team report already at hand.
std::string team_story_text(const json& report, int64_t days);
// One agent's report card; `own` when it is the asker's own card.
std::string story_agent_card(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team, int64_t days,
                             bool own);
// The same for a team read with its calling hours (active_agents_and_hours).
std::string story_agent_card(Db& db, const AgentMetrics& agent, const TeamAndHours& team, int64_t days, bool own);
// One agent item of the team report as a ranked line.
std::string team_line(const json& item);
// The text elements of the member as "- " lines.
std::string bullet_list(const json& record, const std::string& key);
// Coaching items as "- **title**: detail" lines.
std::string coaching_lines(const json& coaching);
// The target, each measured agent's median time to the first call and the leads waiting
// longer now; `agents` are the active agents of the last 30 days, best score first.
std::string story_first_response(Db& db, const Viewer& viewer, const std::vector<AgentMetrics>& agents);

// One lead source over the last 90 days.
struct SourceFigures {
  std::string name;
  int64_t leads = 0;
  int64_t enrolled = 0;
  int64_t conversion_percent = 0;
  // Three months of the monthly cost per enrolment, cut down to whole thousands.
  std::optional<int64_t> cost_per_enrolment;
};

// The current month at UTC+5, for the whole centre.
struct ForecastFigures {
  int64_t enrolled_this_month = 0;
  double expected_enrolments = 0;  // stage probabilities of the open leads, summed, / 100
  int64_t team_goal = 0;           // monthly enrolment goals of the active agents
  int64_t expected_fees = 0;       // value × probability of the open leads, / 100
};

// In the order of the source names; sources without a lead in the window are left out.
std::vector<SourceFigures> sources_rows(Db& db);
ForecastFigures forecast_figures(Db& db);
std::string story_sources(Db& db);
std::string story_forecast(Db& db);

// The setting `first_response_minutes` when it is a whole number, else 5.
int64_t first_response_target(Db& db);

// A numbered list of at most eight leads to contact now, with the reason for each.
std::string who_to_call_first(Db& db, const Viewer& viewer);
// The lost leads of the last 90 days by reason, with advice for the six most frequent.
std::string lost_answer(Db& db, const Viewer& viewer);
// " Families answer best at …" for a best hour, else the fallback.
std::string best_hour_sentence(const std::optional<BestHour>& best, const std::string& fallback);
std::string lost_reason_line(const json& row, const std::string& best_hour_text, int64_t total);

// One card: a missing metric or action is JSON null.
struct CardAction {
  std::string label;
  std::string route;
};
json insight_card(const std::string& id, const std::string& tone, const std::string& title, const std::string& detail,
                  const std::optional<std::string>& metric, const std::optional<CardAction>& action);
// At most seven cards, danger first, then warning, success, primary and the rest; the same
// for every signed-in person.
json insight_cards(Db& db);

}  // namespace crm
