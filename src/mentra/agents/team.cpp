// The staff's report for leadership, and ai.team that serves it.
#include <algorithm>
#include <optional>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"
#include "mentra/agents/agents.h"
#include "mentra/agents/detail/parts.h"
#include "mentra/detail/phrases.h"
#include "mentra/review/review.h"
#include "mentra/scoring/scoring.h"

namespace crm {

using review::round_whole;

namespace {

// Writes the team report: every active agent's card, the totals, a summary in words and up to six
// insights. team_report reads the agents' figures together with the centre's best hour and three
// counts, and the rest is derived from that one list of agents. Its order carries meaning: the
// first agent is treated as the leader and the last as the laggard. team_figures sums the list,
// Standouts picks whom to name and why, and team_summary and agent_insights turn both into text.
// Standouts needs at least one agent, so an empty team takes a separate path.
std::string first_name(const AgentMetrics& m) { return first_word(std::string(text_or_empty(m.user, "full_name"))); }

std::string grade_of(int64_t score) { return grade_letter(static_cast<double>(score)); }

// Gives each insight the same members; label and route are nested under "action", the button's
// text and the page it opens.
json insight(const std::string& id, const std::string& tone, const std::string& title, const std::string& detail,
             const std::string& metric, const std::string& label, const std::string& route) {
  return {{"id", id},         {"tone", tone},     {"title", title},
          {"detail", detail}, {"metric", metric}, {"action", {{"label", label}, {"route", route}}}};
}

std::string team_route(const AgentMetrics& m) { return "/team/" + std::to_string(rounded_member(m.user, "id")); }

// What the team did over the period, summed over its active agents.
struct TeamFigures {
  int64_t handled = 0, enrolled = 0, revenue = 0, overdue = 0, calls = 0;
  int64_t median_response = 0;  // minutes to the first call, over the agents measured
  int64_t conversion = 0;       // percent of the leads handled that enrolled
  int64_t score = 0;            // the agents' mean score
};

// Adds up the agents' figures and derives the median response, the conversion and the mean score.
// An empty list gives zeros throughout.
TeamFigures team_figures(const std::vector<AgentMetrics>& agents) {
  TeamFigures t;
  double score_sum = 0;
  std::vector<int64_t> responses;
  for (const AgentMetrics& m : agents) {
    t.handled += m.leads_handled;
    t.enrolled += m.enrolled;
    t.revenue = money_plus(t.revenue, m.revenue);
    t.overdue += m.tasks_overdue;
    t.calls += m.calls;
    score_sum += static_cast<double>(m.score);
    // An agent with no measured response is left out, so their response_minutes does not distort
    // the median.
    if (m.responses_measured > 0) responses.push_back(m.response_minutes);
  }
  std::sort(responses.begin(), responses.end());
  if (!responses.empty()) {
    const size_t n = responses.size();
    // With an even count, the two middle values are averaged in whole minutes, dropping any half:
    // 3, 4, 7 and 20 give (4 + 7) / 2 = 5.
    t.median_response = n % 2 == 1 ? responses[n / 2] : (responses[n / 2 - 1] + responses[n / 2]) / 2;
  }
  // More enrolments than leads handled can be counted in a period. Dividing by the larger of the
  // two keeps the rate at 100 percent or below: 6 enrolled from 4 handled gives 100, not 150.
  const int64_t base = std::max(t.handled, t.enrolled);
  t.conversion = base >= 1 ? round_whole(100.0 * static_cast<double>(t.enrolled) / static_cast<double>(base)) : 0;
  // A plain mean over the agents: each counts the same, however many calls or leads they had.
  t.score = agents.empty() ? 0 : round_whole(score_sum / static_cast<double>(agents.size()));
  return t;
}

// Whom the report names: the leader with their strong items, the laggard (last) with their weak
// ones, and the slowest to a new lead when over ten minutes. Not copied: the picks point into
// the items.
struct Standouts {
  // Needs a non-empty list, as front() and back() are taken at once. The list must also outlive
  // this object, which keeps references and a pointer into it.
  Standouts(Db& db, const std::vector<AgentMetrics>& agents, const std::string& hours)
      : leader(agents.front()),
        laggard(agents.back()),
        leader_items(agent_texts(db, leader, agents, hours)),
        laggard_items(agent_texts(db, laggard, agents, hours)),
        strong(pick_items(leader_items).strong),
        weak(pick_items(laggard_items).weak) {
    // On equal minutes the later agent in the list is taken, because the test is >=. Agents
    // without a measured response are passed over.
    for (const AgentMetrics& m : agents)
      if (m.responses_measured > 0 && (!slowest || m.response_minutes >= slowest->response_minutes)) slowest = &m;
    // Minutes are whole, so below 11 means ten or less: such a time is not worth naming, and no
    // response insight is made.
    if (slowest && slowest->response_minutes < 11) slowest = nullptr;
    // Without a weak item, gap stays null and no coaching insight is written.
    if (weak.empty()) return;
    // The laggard's gap to coach: not the first call again when the response insight names them.
    gap = weak.front();
    // When the slowest agent is also the laggard, gap moves to the first weak item on another
    // subject. If the first call is the only weak item, gap stays on it.
    if (slowest && rounded_member(slowest->user, "id") == rounded_member(laggard.user, "id"))
      for (const TextItem* t : weak)
        if (t->title != "First call within five minutes") {
          gap = t;
          break;
        }
  }
  Standouts(const Standouts&) = delete;
  Standouts& operator=(const Standouts&) = delete;

  std::string praise() const { return strong.empty() ? "The highest score on the team" : strong.front()->strength; }
  std::string leak() const { return weak.empty() ? "" : weak.front()->improvement; }

  // Members are initialised in the order they are declared here, not in the order of the
  // constructor's list. The items must stay below the two agents and above strong and weak, which
  // are picked from them.
  const AgentMetrics& leader;
  const AgentMetrics& laggard;
  const std::vector<TextItem> leader_items, laggard_items;
  const std::vector<const TextItem*> strong, weak;
  const AgentMetrics* slowest = nullptr;
  const TextItem* gap = nullptr;
};

// The sentence on the laggard is added only with two agents or more, since a lone agent is leader
// and laggard at once, and only when there is a weak item to quote.
std::string team_summary(const Standouts& s, const TeamFigures& t, size_t agents, int64_t days) {
  std::string summary = "The team scores " + std::to_string(t.score) + " (" + grade_of(t.score) + ") over the last " +
                        std::to_string(days) + " days: " + count_noun(t.calls, "call", "calls") + ", " +
                        count_noun(t.enrolled, "enrolment", "enrolments") + " from " +
                        count_noun(t.handled, "lead", "leads") + " handled (" + std::to_string(t.conversion) +
                        "%), and a median first response of " + minutes_text(t.median_response) + ". " +
                        first_name(s.leader) + " leads on " + std::to_string(s.leader.score) + " (" +
                        grade_of(s.leader.score) + "): " + lowercase_first(s.praise()) + ".";
  if (const std::string leak = s.leak(); agents >= 2 && !leak.empty())
    summary += " The leak is with " + first_name(s.laggard) + " (" + std::to_string(s.laggard.score) + ", " +
               grade_of(s.laggard.score) + "): " + lowercase_first(leak) + ".";
  return summary;
}

// The agent whose score rose most on the period before, when by three points or more and
// neither the leader nor the laggard.
std::optional<json> improved_insight(const Standouts& s, const std::vector<AgentMetrics>& agents, int64_t days) {
  // Set by the first pass of the loop, so it is non-null from then on; the list must not be empty.
  const AgentMetrics* candidate = nullptr;
  // Compares the change in score, not the score: a move from 50 to 57 beats one from 80 to 84.
  // Among equal changes the later agent in the list is taken.
  for (const AgentMetrics& m : agents)
    if (!candidate || m.score - m.previous_score >= candidate->score - candidate->previous_score) candidate = &m;
  const int64_t rise = candidate->score - candidate->previous_score;
  const int64_t cid = rounded_member(candidate->user, "id");
  // Only the single largest rise is considered. If it belongs to the leader or the laggard, who
  // have insights of their own, the next largest is not tried.
  if (rise < 3 || cid == rounded_member(s.leader.user, "id") || cid == rounded_member(s.laggard.user, "id"))
    return std::nullopt;
  return insight("improved", "success", first_name(*candidate) + " is improving",
                 "Up " + std::to_string(rise) + " points on the " + std::to_string(days) + " days before, now at " +
                     std::to_string(candidate->score) + " (" + grade_of(candidate->score) + ").",
                 "+" + std::to_string(rise), "Open the report", team_route(*candidate));
}

// The insights on the agents: praise, coaching, the slowest response, overdue follow-ups and
// the one improving, in that order.
json agent_insights(Db& db, const Standouts& s, const std::vector<AgentMetrics>& agents, const TeamFigures& t,
                    int64_t days) {
  json insights = json::array();
  std::string praise_detail = s.praise() + ".";
  // A second strong item, when there is one, becomes a second sentence of the praise.
  if (s.strong.size() >= 2) praise_detail += " " + s.strong[1]->strength + ".";
  insights.push_back(insight("praise", "success", "Praise " + first_name(s.leader), praise_detail,
                             grade_of(s.leader.score), "Open the report", team_route(s.leader)));

  // With a single agent, the same person would be both praised and sent for coaching, so at least
  // two are required. The tone turns from warning to danger below a score of 58.
  if (s.gap && agents.size() >= 2)
    insights.push_back(insight("coach", s.laggard.score < 58 ? "danger" : "warning",
                               first_name(s.laggard) + " needs coaching: " + lowercase_first(s.gap->title),
                               s.gap->improvement + ". " + s.gap->detail, grade_of(s.laggard.score), "Open the report",
                               team_route(s.laggard)));

  if (s.slowest) {
    // Five minutes is the target unless the setting holds a value that reads as a whole number.
    int64_t target = 5;
    if (const auto v = as_whole(effective_setting(db, "first_response_minutes"))) target = *v;
    insights.push_back(insight("response", "warning", first_name(*s.slowest) + " is the slowest to a new lead",
                               "A median of " + minutes_text(s.slowest->response_minutes) +
                                   " to the first call, against " + minutes_text(t.median_response) +
                                   " for the team. The target is " + std::to_string(target) + " minutes.",
                               minutes_text(s.slowest->response_minutes), "Open the call queue", "/calls"));
  }

  if (t.overdue > 0) {
    // Starts from the first agent and moves on ties as well, so among equals the later one in the
    // list is named. The total is above zero here, so the agent named has at least one overdue
    // task unless the figures cancel out.
    const AgentMetrics* most = &agents.front();
    for (const AgentMetrics& m : agents)
      if (m.tasks_overdue >= most->tasks_overdue) most = &m;
    insights.push_back(insight("overdue", t.overdue >= 5 ? "danger" : "warning",
                               count_noun(t.overdue, "follow-up is", "follow-ups are") + " overdue",
                               std::to_string(most->tasks_overdue) + " of them are " + first_name(*most) +
                                   "'s. A promised call that is not made is the quickest way to lose a family.",
                               std::to_string(t.overdue), "Open follow-ups", "/tasks"));
  }

  // No value means that no rise qualified, and the list simply ends with the insight before.
  if (std::optional<json> improved = improved_insight(s, agents, days)) insights.push_back(std::move(*improved));
  return insights;
}

}  // namespace

json team_report(Db& db, int64_t days) {
  // Clamped here as well as by the caller of a single card, so whoever asks for the report gets
  // between 1 and 365 days.
  days = std::clamp<int64_t>(days, 1, 365);
  // Both ends are taken once, so the three counts below share the same window: the start is
  // included and the end is not.
  const std::string since = days_ago(days), until = now_iso();
  const Params window = {since, until};

  // The centre's best hour and the period's totals are read beside the team's figures, once: the
  // cards, the leader's and laggard's texts and the best-hour item all use the hour.
  CentreHours centre;
  std::vector<std::function<void(Db&)>> also = centre.reads();
  // The functions below write to these variables by reference, each to its own. They hold their
  // counts only after active_agents has returned.
  int64_t new_leads = 0, all_calls = 0, messages = 0;
  also.push_back([&](Db& r) {
    new_leads = query_int(r, "SELECT COUNT(*) FROM leads WHERE created_at >= ?1 AND created_at < ?2", window);
  });
  // Counts every call with an outcome, whoever made it. The number of calls in the summary is
  // instead the sum over the active agents, so the two can differ.
  also.push_back([&](Db& r) {
    all_calls = query_int(
        r, "SELECT COUNT(*) FROM calls WHERE outcome IS NOT NULL AND started_at >= ?1 AND started_at < ?2", window);
  });
  also.push_back([&](Db& r) {
    messages = query_int(
        r, "SELECT COUNT(*) FROM messages WHERE direction = 'out' AND created_at >= ?1 AND created_at < ?2", window);
  });
  // Runs the collected reads with its own, so centre.best() and the three counts are used only
  // below this line.
  const std::vector<AgentMetrics> agents = active_agents(db, days, also);
  const std::optional<BestHour> best = centre.best();
  const std::string hours = calling_hours_text(best);
  json cards = json::array();
  // The cards keep the order of agents. The calling hours are passed in, so they are not read
  // again for each card, and the call lists are left out.
  for (const AgentMetrics& m : agents) cards.push_back(agent_card(db, m, agents, days, false, hours));

  const TeamFigures team = team_figures(agents);
  // Joins two sources: leads, calls and messages are the centre's counts from the database, while
  // the other four members come from the active agents' figures.
  json totals = {{"leads", new_leads},           {"calls", all_calls},      {"messages", messages},
                 {"enrolled", team.enrolled},    {"revenue", team.revenue}, {"response_minutes", team.median_response},
                 {"conversion", team.conversion}};

  std::string summary;
  json insights = json::array();
  // Standouts takes the first and last agent, so it may be built only when there is one.
  if (agents.empty()) {
    summary = "No agents are active yet, so there is nothing to grade for the last " + std::to_string(days) + " days.";
  } else {
    const Standouts standouts(db, agents, hours);
    summary = team_summary(standouts, team, agents.size(), days);
    insights = agent_insights(db, standouts, agents, team, days);
  }

  // Does not depend on the agents, so an empty team can still get this insight. It is added last:
  // with the five that agent_insights can give it makes six, the limit held by the loop after it.
  if (best)
    insights.push_back(
        insight("best-hour", "primary", "Families answer best at " + hour_window_text(static_cast<int>(best->hour)),
                std::to_string(best->rate_percent) + "% of calls are answered then, against " +
                    std::to_string(best->overall_percent) + "% across the day. Plan the calling blocks there.",
                std::to_string(best->rate_percent) + "%", "Open calls", "/calls"));
  while (insights.size() > 6) insights.erase(insights.size() - 1);

  return {{"days", days},
          {"generated_at", now_iso()},
          {"summary", summary},
          {"team_score", team.score},
          {"team_grade", grade_of(team.score)},
          {"totals", std::move(totals)},
          {"agents", std::move(cards)},
          {"insights", std::move(insights)}};
}

// Asks for 30 days when none are given; team_report applies the limits.
json ai_team_op(OpContext& ctx, const json& args) { return team_report(ctx.db, arg_int(args, "days").value_or(30)); }

}  // namespace crm
