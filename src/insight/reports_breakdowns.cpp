// The overview's breakdowns: sources with their cost, courses, the agents' leaderboard,
// lost reasons and the hours families answer the phone. One pass over the leads and calls
// already read by the overview, plus one read of sources, courses and agents.
#include <algorithm>
#include <iostream>
#include <map>
#include <unordered_map>

#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "insight/reports_parts.h"
#include "mentra/agents/agents.h"

namespace crm::reports {

namespace {

// Counts for one source, course or owner over the current period. Leads are counted by when they
// were created and enrolments by when they were won, so a lead from an earlier period can add an
// enrolment without adding a lead, and enrolled may exceed leads. Revenue stays 0 in the owners'
// tallies, as only sources and courses add it.
struct Tally {
  int64_t leads = 0;
  int64_t enrolled = 0;
  int64_t revenue = 0;
};

// Looks only at the first won step of the path: a lead that was won in an earlier period and won
// again in this one is not counted twice, and one that has since left the won stage still counts.
bool enrolled_in_period(const Period& p, const ReportLead& l) {
  return l.first_won && p.in_current(l.path[*l.first_won].entered_at);
}

// Stable order by a number descending, then a second one; rows without the number go last.
void sort_desc(json& rows, const char* first, const char* second) {
  // A missing or non-numeric value gives none, which the comparison below places after any number.
  auto key = [](const json& row, const char* k) -> std::optional<double> {
    auto it = row.find(k);
    if (it == row.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
  };
  std::vector<json> v(rows.begin(), rows.end());
  // Rows equal in both numbers keep the order they came in, which for the callers here is by id,
  // so the same data gives the same list each time.
  std::stable_sort(v.begin(), v.end(), [&](const json& a, const json& b) {
    for (const char* k : {first, second}) {
      const auto x = key(a, k), y = key(b, k);
      if (x.has_value() != y.has_value()) return x.has_value();
      if (x && *x != *y) return *x > *y;
    }
    return false;
  });
  rows = json(v);
}

// One row per source, joining its tally to its cost over the period. The leads without a source
// share one extra row, which is ranked among the others.
json source_rows(Db& db, const Period& p, std::unordered_map<int64_t, Tally>& tallies,
                 const std::optional<Tally>& unsourced) {
  json rows = json::array();
  for (const json& s : query_rows(db, "SELECT id, name, kind, monthly_cost, active FROM sources ORDER BY id")) {
    const std::optional<int64_t> id = as_whole(s["id"]);
    Tally t;
    if (id) {
      if (auto it = tallies.find(*id); it != tallies.end()) t = it->second;
    }
    const bool active = s["active"].is_boolean() && s["active"].get<bool>();
    // A retired source is listed only while it still has leads or enrolments in the period; an
    // active one is listed even with nothing to show.
    if (t.leads == 0 && t.enrolled == 0 && !active) continue;
    const int64_t monthly = clamp_money(as_whole(s["monthly_cost"]).value_or(0));
    // The monthly cost is spread over a 30-day month: 300 a month over 7 days gives 70.
    const int64_t cost = round_whole(static_cast<double>(monthly) * p.days / 30.0);
    // A cost of 0 would divide by zero, so such a source shows a return of 0. Otherwise it is the
    // gain over the cost in percent: revenue 150 on cost 100 gives 50.0.
    const double roi = cost < 1 ? 0.0
                                : to_tenths((static_cast<double>(t.revenue) - static_cast<double>(cost)) /
                                            static_cast<double>(cost) * 100.0);
    rows.push_back({{"source_id", s["id"]},
                    {"name", s["name"]},
                    {"kind", s["kind"]},
                    {"leads", t.leads},
                    {"enrolled", t.enrolled},
                    {"conversion", share_percent(t.enrolled, t.leads)},
                    {"cost", cost},
                    {"cost_per_lead", t.leads == 0 ? 0 : cost / t.leads},
                    {"cost_per_enrolment", t.enrolled == 0 ? 0 : cost / t.enrolled},
                    {"revenue", t.revenue},
                    {"roi", roi}});
  }
  // The tally exists once any lead without a source has passed the filter, even one from outside
  // the period, so its counts are checked before a row is added.
  if (unsourced && (unsourced->leads > 0 || unsourced->enrolled > 0))
    rows.push_back({{"source_id", 0},
                    {"name", "No source"},
                    {"kind", "other"},
                    {"leads", unsourced->leads},
                    {"enrolled", unsourced->enrolled},
                    {"conversion", share_percent(unsourced->enrolled, unsourced->leads)},
                    {"cost", 0},
                    {"cost_per_lead", 0},
                    {"cost_per_enrolment", 0},
                    {"revenue", unsourced->revenue},
                    {"roi", 0.0}});
  sort_desc(rows, "leads", "enrolled");
  return rows;
}

json course_rows(Db& db, std::unordered_map<int64_t, Tally>& tallies) {
  json rows = json::array();
  for (const json& c : query_rows(db, "SELECT id, name, active FROM courses ORDER BY id")) {
    const std::optional<int64_t> id = as_whole(c["id"]);
    Tally t;
    if (id) {
      if (auto it = tallies.find(*id); it != tallies.end()) t = it->second;
    }
    const bool active = c["active"].is_boolean() && c["active"].get<bool>();
    if (t.leads == 0 && t.enrolled == 0 && !active) continue;
    rows.push_back({{"course_id", c["id"]},
                    {"name", c["name"]},
                    {"leads", t.leads},
                    {"enrolled", t.enrolled},
                    {"revenue", t.revenue}});
  }
  sort_desc(rows, "leads", "enrolled");
  return rows;
}

json leaderboard_rows(Db& db, const Period& p, const std::unordered_map<int64_t, Tally>& owners,
                      const std::unordered_map<int64_t, int64_t>& agent_calls) {
  // Every agent's score from one reading of the team's figures; when that reading fails, no
  // agent has a score and each is left out.
  std::map<int64_t, AgentScore> scores;
  std::optional<std::string> failed;
  // Only the scores' failure is caught here: the leaderboard then comes out empty while the rest
  // of the report is still built.
  try {
    scores = agent_scores(db, p.days);
  } catch (const std::exception& e) {
    failed = e.what();
  }
  json rows = json::array();
  for (const json& u :
       query_rows(db, "SELECT id, full_name FROM users WHERE role = 'agent' AND active = 1 ORDER BY id")) {
    const std::optional<int64_t> id = as_whole(u["id"]);
    if (!id) continue;
    if (failed) {
      std::cerr << "[crm] agent score: " << *failed << std::endl;
      continue;
    }
    const AgentScore& score = scores.at(*id);  // the same agents, read under the same lock
    Tally t;
    if (auto it = owners.find(*id); it != owners.end()) t = it->second;
    auto calls = agent_calls.find(*id);
    rows.push_back({{"user_id", *id},
                    {"name", as_text(u["full_name"])},
                    {"enrolled", t.enrolled},
                    {"calls", calls == agent_calls.end() ? 0 : calls->second},
                    {"conversion", share_percent(t.enrolled, t.leads)},
                    {"score", score.score},
                    {"grade", score.grade}});
  }
  sort_desc(rows, "score", "enrolled");
  return rows;
}

}  // namespace

// Gathers all tallies in one pass over the leads and one over the calls, then turns them into
// rows. What feeds the leaderboard is counted before the owner filter is tested, so it compares
// the whole team even when the other breakdowns show one owner.
void add_breakdowns(Db& db, const Overview& o, json& reply) {
  const Period& p = o.period;
  std::unordered_map<int64_t, Tally> owners, sources, courses;
  std::optional<Tally> unsourced;
  std::map<std::string, int64_t> reasons;
  for (const ReportLead& l : o.leads) {
    // Added to the counts below as 1 or 0.
    const bool created = p.in_current(l.created_at);
    const bool enrolled = enrolled_in_period(p, l);
    if (l.owner_id) {
      Tally& t = owners[*l.owner_id];
      t.leads += created;
      t.enrolled += enrolled;
    }
    if (!l.passes_filter) continue;
    auto add = [&](Tally& t) {
      t.leads += created;
      if (enrolled) {
        ++t.enrolled;
        // A lead's value times its months: 200 over 6 months adds 1200.
        t.revenue = money_plus(t.revenue, money_times(l.value, l.months));
      }
    };
    // The tally for no source is created by the first lead that needs it.
    if (l.source_id) add(sources[*l.source_id]);
    else add(unsourced ? *unsourced : unsourced.emplace());
    if (l.course_id) add(courses[*l.course_id]);
    // Counts leads that are lost now and entered that stage in the period; the last step of the
    // path is the current stage. A lead that was lost and then reopened is left out.
    if (o.stages[l.stage].kind == "lost" && p.in_current(l.path.back().entered_at))
      ++reasons[l.lost_reason.value_or("No reason given")];
  }

  std::unordered_map<int64_t, int64_t> agent_calls;
  std::map<std::pair<int, int>, std::pair<int64_t, int64_t>> cells;  // (weekday, hour) -> calls, answered
  for (const ReportCall& c : o.calls) {
    if (c.outbound && c.user_id) ++agent_calls[*c.user_id];
    if (!c.passes_filter) continue;
    if (!c.outbound) continue;
    const int hour = local_hour_of(c.started_at);
    // Keeps calls started from 9:00 to 20:59 local time.
    if (hour < 9 || hour > 20) continue;
    // Shifts a week that starts on Sunday as 0: Monday 1 becomes 0 and Sunday 0 becomes 6.
    const int weekday = (local_weekday(c.started_at) + 6) % 7;  // Monday first
    auto& cell = cells[{weekday, hour}];
    ++cell.first;
    if (c.answered) ++cell.second;
  }

  reply["sources"] = source_rows(db, p, sources, unsourced);
  reply["courses"] = course_rows(db, courses);
  reply["leaderboard"] = leaderboard_rows(db, p, owners, agent_calls);
  TextCounts pairs = collect_text_counts(reasons);
  sort_text_counts(pairs);
  json lost = json::array();
  for (const auto& [reason, count] : pairs) lost.push_back({{"reason", reason}, {"count", count}});
  reply["lost_reasons"] = lost;
  json heatmap = json::array();
  // The map's order gives the cells by weekday, then hour; an hour without outbound calls has no
  // entry.
  for (const auto& [key, v] : cells)
    heatmap.push_back({{"weekday", key.first}, {"hour", key.second}, {"calls", v.first}, {"answered", v.second}});
  reply["heatmap"] = heatmap;
}

}  // namespace crm::reports
