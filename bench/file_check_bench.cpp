// Start-up's check of the workspace file's pages (quick_check), on the sample and at 100,000
// leads: how long the whole check takes, beside the time start-up gives it (kFileCheckTime)
// before it opens the desk anyway, and how long it takes with that budget.
#include <chrono>
#include <iostream>

#include "lib/startup.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

json file_check_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  const double budget_us = std::chrono::duration<double, std::micro>(kFileCheckTime).count();
  for (const SectionScale& s : section_scales(workspaces)) {
    std::cerr << "bench: the file check on " << s.label << std::endl;
    try {
      std::vector<double> us;
      std::string outcome;
      for (int i = 0; i < 5; ++i) {
        std::lock_guard<std::mutex> lock(s.ws->app->db_mutex);
        const auto t0 = Clock::now();
        const FileCheck check = quick_check(s.ws->app->db, std::chrono::minutes(10));
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        if (check != FileCheck::Sound) throw std::runtime_error("the file check did not find the file sound");
      }
      rows.push_back({{"figure", "start-up's file check (`PRAGMA quick_check`), whole"},
                      {"ws", s.label},
                      {"n", us.size()},
                      {"p50_us", quantile(us, 0.5)},
                      {"p95_us", quantile(us, 0.95)},
                      // Not a goal: past kFileCheckTime start-up opens the desk with the check unfinished.
                      {"goal", "whole within " + std::to_string(kFileCheckTime.count()) +
                                   " ms: " + (quantile(us, 0.95) < budget_us ? "yes" : "no, start-up checks a part")}});
      std::cerr << "bench: " << rows.back().dump() << std::endl;
      // As start-up runs it: SQLite's walk of the pages is one step, so this shows that the
      // budget reaches into it. The interrupt comes within a millisecond or so of the budget.
      std::vector<double> bounded;
      for (int i = 0; i < 5; ++i) {
        std::lock_guard<std::mutex> lock(s.ws->app->db_mutex);
        const auto t0 = Clock::now();
        if (quick_check(s.ws->app->db, kFileCheckTime) == FileCheck::Damaged)
          throw std::runtime_error("the file check found the file damaged");
        bounded.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      const double limit_us = budget_us + 20000;
      rows.push_back(
          figure("start-up's file check as start-up runs it, in its " + std::to_string(kFileCheckTime.count()) + " ms",
                 s.label, bounded, "< " + std::to_string(int(limit_us / 1000)) + " ms", limit_us));
    } catch (const std::exception& e) {
      rows.push_back({{"figure", "start-up's file check"}, {"ws", s.label}, {"error", e.what()}});
    }
  }
  return rows;
}

const int registered = add_bench_section("file_check", file_check_section);

}  // namespace
}  // namespace crm::bench
