// ai.ask with three questions (the desk now, who to call first, the team) and ai.draft,
// through the router as leadership, on the sample and the largest grown workspace.
// A section of crm_desk_bench; crm_ask_bench runs it alone.
#include <chrono>
#include <functional>
#include <iostream>

#include "lib/router.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

json ask_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    Workspace& ws = *s.ws;
    const double goal_us = s.sample ? 10000 : 300000;
    const std::string goal = s.sample ? "< 10 ms" : "< 300 ms";
    const int runs = s.sample ? 100 : 8;
    std::cerr << "bench: ai.ask and ai.draft on " << s.label << std::endl;
    const int64_t lead_id = query_int(ws.app->db, "SELECT id FROM leads ORDER BY id LIMIT 1");
    auto op = [&](const std::string& name, const json& args) {
      return [&ws, name, args] {
        const OpAnswer a = dispatch_op(*ws.app, name, args, ws.token);
        if (!a.ok) throw std::runtime_error(a.error);
      };
    };
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"`ai.ask` \"What is happening at the desk now?\"",
         op("ai.ask", {{"text", "What is happening at the desk now?"}})},
        {"`ai.ask` \"Who should I call first?\"", op("ai.ask", {{"text", "Who should I call first?"}})},
        {"`ai.ask` \"How is the team doing?\"", op("ai.ask", {{"text", "How is the team doing?"}})},
        {"`ai.draft` (app, follow-up)",
         op("ai.draft", {{"lead_id", lead_id}, {"channel", "app"}, {"intent", "follow_up"}})},
    };
    for (const auto& [name, fn] : cases) {
      try {
        const std::vector<double> samples = repeat(runs, fn);
        rows.push_back(figure(name + ", leadership", s.label, samples, goal, goal_us));
      } catch (const std::exception& e) {
        rows.push_back({{"figure", name}, {"ws", s.label}, {"error", e.what()}});
      }
    }
  }
  return rows;
}

const int registered = add_bench_section("ask", ask_section);

}  // namespace
}  // namespace crm::bench
