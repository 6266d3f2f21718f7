// The analyst's stories, each for leadership (the widest view), and ai.insights through the
// router, on the sample and the largest grown workspace. A section of crm_desk_bench.
#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>

#include "lib/router.h"
#include "mentra/stories/stories.h"
#include "mentra/viewer.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

json stories_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    Workspace* ws = s.ws;
    const bool sample = s.sample;
    const std::string& label = s.label;
    Db& db = ws->app->db;
    const double goal_us = sample ? 5000 : 200000;
    const std::string goal = sample ? "< 5 ms" : "< 200 ms";
    const int runs = sample ? 200 : 10;
    std::cerr << "bench: stories on " << label << std::endl;
    const Viewer leader{query_int(db, "SELECT id FROM users WHERE role = 'admin' ORDER BY id LIMIT 1"), true};
    // Each story as an operation runs it: under the lock, in a transaction of its own.
    const auto as_op = [&](std::function<void()> fn) {
      return [&db, ws, fn] {
        std::lock_guard<std::mutex> lock(ws->app->db_mutex);
        Savepoint sp(db);
        fn();
        sp.commit();
      };
    };
    std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"`story_desk_now`", [&] { story_desk_now(db, leader); }},
        {"`story_today`", [&] { story_today(db, leader); }},
        {"`story_hot_leads`", [&] { story_hot_leads(db, leader); }},
        {"`story_funnel`", [&] { story_funnel(db, leader); }},
        {"`story_sources`", [&] { story_sources(db); }},
        {"`story_forecast`", [&] { story_forecast(db); }},
        {"`who_to_call_first`", [&] { who_to_call_first(db, leader); }},
        {"`lost_answer`", [&] { lost_answer(db, leader); }},
        // As the analyst asks them: the agents' figures first (for a card with the centre's calling
        // hours read beside them), then the story.
        {"`story_first_response` with `active_agents` (30 days)",
         [&] { story_first_response(db, leader, active_agents(db, 30)); }},
        {"`story_team` (30 days)", [&] { story_team(db, 30); }},
        {"`story_agent_card` of the best agent with `active_agents` (30 days)",
         [&] {
           const TeamAndHours team = active_agents_and_hours(db, 30);
           if (!team.agents.empty()) story_agent_card(db, team.agents.front(), team, 30, false);
         }},
        {"`ai.insights` through the router",
         [&] {
           OpAnswer a = dispatch_op(*ws->app, "ai.insights", json::object(), ws->token);
           if (!a.ok) throw std::runtime_error(a.error);
         }},
    };
    for (size_t i = 0; i + 1 < cases.size(); ++i) cases[i].second = as_op(cases[i].second);
    for (const auto& [name, fn] : cases) {
      // At scale a report card has a goal of its own, half the other stories'.
      const bool card = !sample && name.rfind("`story_agent_card`", 0) == 0;
      try {
        const std::vector<double> samples = repeat(runs, fn);
        rows.push_back(
            figure(name + ", leadership", label, samples, card ? "< 100 ms" : goal, card ? 100000 : goal_us));
      } catch (const std::exception& e) {
        rows.push_back({{"figure", name}, {"ws", label}, {"error", e.what()}});
      }
    }
  }
  return rows;
}

const int registered = add_bench_section("stories", stories_section);

}  // namespace
}  // namespace crm::bench
