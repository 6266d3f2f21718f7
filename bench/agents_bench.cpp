// Agent figures as leadership and a manager open them: ai.team over 30 and 365 days and
// ai.agent for one manager, through the router, on the sample and at 100,000 leads.
// Built into crm_desk_bench as its "agents" section, and on its own as crm_agents_bench.
#include <chrono>
#include <iostream>
#include <optional>

#include "lib/router.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Each call as the desk's figures take it: dispatch_op and its answer, a value or the text
// written for the page, which is not parsed back into values here.
std::vector<double> time_op(Workspace& ws, const std::string& op, const json& args, int runs) {
  call_or_throw(ws, op, args);  // warm the statement cache
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    OpAnswer a = dispatch_op(*ws.app, op, args, ws.token);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!a.ok) throw std::runtime_error(op + ": " + a.error);
  }
  return samples;
}

json agents_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    Workspace* ws = s.ws;
    const bool sample = s.sample;
    const std::string& label = s.label;
    Db& db = ws->app->db;
    std::cerr << "bench: agent figures on " << label << std::endl;
    try {
      // The manager with the most finished calls of the last 30 days.
      const int64_t manager = query_int(db,
                                        "SELECT u.id FROM users u LEFT JOIN calls c ON c.user_id = u.id AND "
                                        "c.outcome IS NOT NULL WHERE u.role = 'agent' AND u.active = 1 "
                                        "GROUP BY u.id ORDER BY COUNT(c.id) DESC, u.id LIMIT 1");
      const int runs = sample ? 60 : 8;
      rows.push_back(figure("`ai.team`, 30 days", label, time_op(*ws, "ai.team", {{"days", 30}}, runs),
                            sample ? "< 20 ms" : "< 1 s", sample ? 20000.0 : 1e6));
      rows.push_back(figure("`ai.team`, 365 days", label, time_op(*ws, "ai.team", {{"days", 365}}, runs),
                            sample ? "< 20 ms" : "< 1 s", sample ? 20000.0 : 1e6));
      rows.push_back(figure("`ai.agent`, one manager, 30 days", label,
                            time_op(*ws, "ai.agent", {{"user_id", manager}, {"days", 30}}, runs * 3),
                            sample ? "< 5 ms" : "< 200 ms", sample ? 5000.0 : 200000.0));
    } catch (const std::exception& e) {
      rows.push_back({{"figure", "agent figures"}, {"ws", label}, {"error", e.what()}});
    }
  }
  return rows;
}

const int registered = add_bench_section("agents", agents_section);

}  // namespace
}  // namespace crm::bench

#ifdef CRM_AGENTS_BENCH_MAIN
// crm_agents_bench [--leads=N]: this section alone, on the sample and on a workspace grown to N
// leads (100,000; 0 for the sample only). Prints the rows as JSON.
int main(int argc, char** argv) {
  using namespace crm::bench;
  use_bench_clock();
  int64_t target = 100000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--leads=", 0) == 0) target = std::stoll(a.substr(8));
  }
  try {
    std::vector<std::unique_ptr<Workspace>> owned;
    std::vector<std::pair<std::string, Workspace*>> by_scale;
    owned.push_back(sample_workspace("agents-sample"));
    by_scale.emplace_back("sample", owned.back().get());
    if (target > 0) {
      std::cerr << "bench: growing a workspace to " << target << " leads" << std::endl;
      owned.push_back(grown_workspace(target, "agents-" + std::to_string(target)));
      by_scale.emplace_back(std::to_string(target), owned.back().get());
    }
    std::cout << agents_section(by_scale).dump(2) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
#endif
