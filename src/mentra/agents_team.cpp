// The staff's report for leadership, and ai.team that serves it.
#include <algorithm>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"
#include "mentra/agents.h"
#include "mentra/agents_parts.h"
#include "mentra/detail/phrases.h"
#include "mentra/review.h"
#include "mentra/review_text.h"
#include "mentra/scoring.h"

namespace crm {

using review::round_whole;

namespace {

// Gives the short name used in running text and titles; the id, not this name, is what tells
// agents apart below.
std::string first_name(const AgentMetrics& m) { return first_word(std::string(text_or_empty(m.user, "full_name"))); }

std::string grade_of(int64_t score) { return grade_letter(static_cast<double>(score)); }

// Builds the one shape that all items of the insights list share. The route is where the labelled
// action leads.
json insight(const std::string& id, const std::string& tone, const std::string& title, const std::string& detail,
             const std::string& metric, const std::string& label, const std::string& route) {
  return {{"id", id},         {"tone", tone},     {"title", title},
          {"detail", detail}, {"metric", metric}, {"action", {{"label", label}, {"route", route}}}};
}

std::string team_route(const AgentMetrics& m) { return "/team/" + std::to_string(rounded_member(m.user, "id")); }

}  // namespace

json team_report(Db& db, int64_t days) {
  // Clamped before anything uses it, so the window, the agents' figures and the wording all speak
  // of the same number of days.
  days = std::clamp<int64_t>(days, 1, 365);
  const std::string since = days_ago(days), until = now_iso();
  // The three counts below share these bounds. The start is included and the end is not, so a row
  // stamped exactly at until is left out.
  const Params window = {since, until};

  // The centre's best hour and the period's totals are read beside the team's figures, once: the
  // cards, the leader's and laggard's texts and the best-hour item all use the hour.
  CentreHours centre;
  // These readers write into locals through references and fill them only when run. They are
  // handed to active_agents, so centre and the three counters must not be used before that call,
  // and must stay in scope until it returns.
  std::vector<std::function<void(Db&)>> also = centre.reads();
  int64_t new_leads = 0, all_calls = 0, messages = 0;
  also.push_back([&](Db& r) {
    // Uses the Db passed to the reader, not the outer one; the other two readers do the same.
    new_leads = query_int(r, "SELECT COUNT(*) FROM leads WHERE created_at >= ?1 AND created_at < ?2", window);
  });
  also.push_back([&](Db& r) {
    // Counts the calls of the whole centre that have an outcome. The summary quotes agent_calls
    // instead, the sum over the listed agents, so the two numbers can differ.
    all_calls = query_int(
        r, "SELECT COUNT(*) FROM calls WHERE outcome IS NOT NULL AND started_at >= ?1 AND started_at < ?2", window);
  });
  also.push_back([&](Db& r) {
    messages = query_int(
        r, "SELECT COUNT(*) FROM messages WHERE direction = 'out' AND created_at >= ?1 AND created_at < ?2", window);
  });
  const std::vector<AgentMetrics> agents = active_agents(db, days, also);
  // Read only now, after active_agents has been given the centre's readers.
  const std::optional<BestHour> best = centre.best();
  const std::string hours = calling_hours_text(best);
  json cards = json::array();
  // The hours text is passed along so that it is worked out once for all cards.
  for (const AgentMetrics& m : agents) cards.push_back(agent_card(db, m, agents, days, false, hours));

  int64_t handled = 0, enrolled = 0, revenue = 0, overdue = 0, agent_calls = 0;
  double score_sum = 0;
  std::vector<int64_t> responses;
  for (const AgentMetrics& m : agents) {
    handled += m.leads_handled;
    enrolled += m.enrolled;
    revenue = money_plus(revenue, m.revenue);
    overdue += m.tasks_overdue;
    agent_calls += m.calls;
    score_sum += static_cast<double>(m.score);
    // Agents without a measured response are left out, since their figure would pull the median
    // down.
    if (m.responses_measured > 0) responses.push_back(m.response_minutes);
  }
  std::sort(responses.begin(), responses.end());
  int64_t median = 0;
  if (!responses.empty()) {
    const size_t n = responses.size();
    // This is a median of the agents' medians, in which each agent counts once. An even count
    // averages the middle two in whole numbers, so 6 and 9 give 7.
    median = n % 2 == 1 ? responses[n / 2] : (responses[n / 2 - 1] + responses[n / 2]) / 2;
  }
  // Taking the larger count keeps the percentage at 100 or below: 5 enrolments from 4 handled
  // leads give 100%, not 125%. When both are zero the conversion is 0.
  const int64_t base = std::max(handled, enrolled);
  const int64_t conversion =
      base >= 1 ? round_whole(100.0 * static_cast<double>(enrolled) / static_cast<double>(base)) : 0;
  const int64_t team_score = agents.empty() ? 0 : round_whole(score_sum / static_cast<double>(agents.size()));
  const std::string team_grade = grade_of(team_score);

  json totals = {{"leads", new_leads}, {"calls", all_calls},         {"messages", messages},    {"enrolled", enrolled},
                 {"revenue", revenue}, {"response_minutes", median}, {"conversion", conversion}};

  std::string summary;
  // The order of the pushes below matters, because anything beyond six items is cut from the end.
  json insights = json::array();
  if (agents.empty()) {
    summary = "No agents are active yet, so there is nothing to grade for the last " + std::to_string(days) + " days.";
  } else {
    // Relies on active_agents returning the best agent first and the weakest last. With a single
    // agent both names refer to the same person, which is why the laggard's texts below ask for at
    // least two.
    const AgentMetrics& leader = agents.front();
    const AgentMetrics& laggard = agents.back();
    // Both item lists need names of their own, since the picks and the gap below are pointers into
    // them.
    const std::vector<TextItem> leader_items = agent_texts(db, leader, agents, hours);
    const std::vector<TextItem> laggard_items = agent_texts(db, laggard, agents, hours);
    const PickedItems leader_picked = pick_items(leader_items);
    const PickedItems laggard_picked = pick_items(laggard_items);
    const std::vector<const TextItem*>& strong = leader_picked.strong;
    const std::vector<const TextItem*>& weak = laggard_picked.weak;

    const std::string praise = strong.empty() ? "The highest score on the team" : strong.front()->strength;
    const AgentMetrics* slowest = nullptr;
    // On equal minutes the agent later in the list is taken.
    for (const AgentMetrics& m : agents)
      if (m.responses_measured > 0 && (!slowest || m.response_minutes >= slowest->response_minutes)) slowest = &m;
    // A slowest median of 10 minutes or less is not worth an item. Clearing the pointer also
    // switches off the special case for the gap.
    if (slowest && slowest->response_minutes < 11) slowest = nullptr;
    const TextItem* gap = nullptr;
    if (!weak.empty()) {
      gap = weak.front();
      // When the laggard is also the slowest, the response item already covers that point, so
      // coaching moves to the next weakness. If there is no other, gap keeps the first one.
      if (slowest && rounded_member(slowest->user, "id") == rounded_member(laggard.user, "id"))
        for (const TextItem* t : weak)
          if (t->title != "First call within five minutes") {
            gap = t;
            break;
          }
    }
    // Always the first weakness, even when gap has moved on, so the summary and the coaching item
    // may name different subjects.
    const std::string leak = weak.empty() ? "" : weak.front()->improvement;

    summary = "The team scores " + std::to_string(team_score) + " (" + team_grade + ") over the last " +
              std::to_string(days) + " days: " + count_noun(agent_calls, "call", "calls") + ", " +
              count_noun(enrolled, "enrolment", "enrolments") + " from " + count_noun(handled, "lead", "leads") +
              " handled (" + std::to_string(conversion) + "%), and a median first response of " + minutes_text(median) +
              ". " + first_name(leader) + " leads on " + std::to_string(leader.score) + " (" + grade_of(leader.score) +
              "): " + lowercase_first(praise) + ".";
    // Left out for a team of one, who would otherwise be praised and blamed in the same paragraph.
    if (agents.size() >= 2 && !leak.empty())
      summary += " The leak is with " + first_name(laggard) + " (" + std::to_string(laggard.score) + ", " +
                 grade_of(laggard.score) + "): " + lowercase_first(leak) + ".";

    std::string praise_detail = praise + ".";
    if (!strong.empty()) {
      // Quotes up to two strengths, while the summary quotes only the first.
      praise_detail = strong[0]->strength + ".";
      if (strong.size() >= 2) praise_detail += " " + strong[1]->strength + ".";
    }
    insights.push_back(insight("praise", "success", "Praise " + first_name(leader), praise_detail,
                               grade_of(leader.score), "Open the report", team_route(leader)));

    if (gap && agents.size() >= 2)
      insights.push_back(insight("coach", laggard.score < 58 ? "danger" : "warning",
                                 first_name(laggard) + " needs coaching: " + lowercase_first(gap->title),
                                 gap->improvement + ". " + gap->detail, grade_of(laggard.score), "Open the report",
                                 team_route(laggard)));

    if (slowest) {
      int64_t target = 5;
      // Falls back to 5 minutes, as the agents' own texts do.
      if (const auto v = as_whole(effective_setting(db, "first_response_minutes"))) target = *v;
      insights.push_back(insight("response", "warning", first_name(*slowest) + " is the slowest to a new lead",
                                 "A median of " + minutes_text(slowest->response_minutes) +
                                     " to the first call, against " + minutes_text(median) +
                                     " for the team. The target is " + std::to_string(target) + " minutes.",
                                 minutes_text(slowest->response_minutes), "Open the call queue", "/calls"));
    }

    if (overdue > 0) {
      // Starting from the first agent is harmless as the loop compares that one too; ties go to
      // the later agent.
      const AgentMetrics* most = &agents.front();
      for (const AgentMetrics& m : agents)
        if (m.tasks_overdue >= most->tasks_overdue) most = &m;
      // The tone follows the team's total, not the share of the agent named in the detail.
      insights.push_back(insight("overdue", overdue >= 5 ? "danger" : "warning",
                                 count_noun(overdue, "follow-up is", "follow-ups are") + " overdue",
                                 std::to_string(most->tasks_overdue) + " of them are " + first_name(*most) +
                                     "'s. A promised call that is not made is the quickest way to lose a family.",
                                 std::to_string(overdue), "Open follow-ups", "/tasks"));
    }

    const AgentMetrics* candidate = nullptr;
    // Finds the biggest gain over the previous score. The first pass always sets the pointer, and
    // this branch has at least one agent, so it can be read after the loop.
    for (const AgentMetrics& m : agents)
      if (!candidate || m.score - m.previous_score >= candidate->score - candidate->previous_score) candidate = &m;
    const int64_t rise = candidate->score - candidate->previous_score;
    const int64_t cid = rounded_member(candidate->user, "id");
    // The leader and the laggard are excluded after the search, not during it: if one of them
    // gained most, no item appears and the runner-up is not tried.
    if (rise >= 3 && cid != rounded_member(leader.user, "id") && cid != rounded_member(laggard.user, "id"))
      insights.push_back(insight("improved", "success", first_name(*candidate) + " is improving",
                                 "Up " + std::to_string(rise) + " points on the " + std::to_string(days) +
                                     " days before, now at " + std::to_string(candidate->score) + " (" +
                                     grade_of(candidate->score) + ").",
                                 "+" + std::to_string(rise), "Open the report", team_route(*candidate)));
  }

  // Stands outside the branch above, so the advice on hours appears even when no agent is active.
  if (best)
    insights.push_back(
        insight("best-hour", "primary", "Families answer best at " + hour_window_text(static_cast<int>(best->hour)),
                std::to_string(best->rate_percent) + "% of calls are answered then, against " +
                    std::to_string(best->overall_percent) + "% across the day. Plan the calling blocks there.",
                std::to_string(best->rate_percent) + "%", "Open calls", "/calls"));
  while (insights.size() > 6) insights.erase(insights.size() - 1);

  // The clock is read again for generated_at, so it can be slightly later than the end of the
  // window.
  return {{"days", days},
          {"generated_at", now_iso()},
          {"summary", summary},
          {"team_score", team_score},
          {"team_grade", team_grade},
          {"totals", std::move(totals)},
          {"agents", std::move(cards)},
          {"insights", std::move(insights)}};
}

// Thirty days is only the default for a missing argument; team_report does the clamping.
json ai_team_op(OpContext& ctx, const json& args) { return team_report(ctx.db, arg_int(args, "days").value_or(30)); }

}  // namespace crm
