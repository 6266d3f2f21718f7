// A person's poll and change beside a 20,000-row leads.import on the sample: the poll reads beside
// the import, and the change (a note on a lead) waits for the lock at most one of the import's
// steps. The figures are the longest single poll and change of each run (p50 and p95 over the
// runs), with the goal of 200 ms.
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "lib/router.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 2;
// The figure names below spell out "20,000-row" as plain text, so they have to change together
// with this number.
constexpr int64_t kRows = 20000;
// The page's event feed asks about this often; the poll here is closer together, to find the worst.
constexpr std::chrono::milliseconds kPollEvery{20};

// One run's result. The importer thread writes import_ms and the polling thread writes the other
// fields; the struct is returned after the join, when both are finished.
struct Run {
  double longest_poll_us = 0, longest_change_us = 0;
  double import_ms = 0;
  int polls = 0;
};

// Runs the import on a second thread and, until it ends, sends a poll and then a note in turn from
// this one, keeping the longest time of each kind.
Run one_run(Workspace& ws, const json& sheet) {
  const std::optional<std::string> token = ws.token;
  // Taken before the import starts and never moved on, so each poll asks from the same point and
  // covers whatever events the import has added since. The lambda's end releases the lock before
  // the importer needs it.
  const int64_t after = [&] {
    std::lock_guard<std::mutex> lock(ws.app->db_mutex);
    return query_int(ws.app->db, "SELECT COALESCE(MAX(seq), 0) FROM events");
  }();
  std::atomic<bool> done{false};
  Run run;
  OpAnswer imported;
  const auto t0 = Clock::now();
  std::thread importer([&] {
    imported = dispatch_op(*ws.app, "leads.import", {{"rows", sheet}}, token);
    run.import_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    // Set last, after the answer and the time are stored. The loop tests it between rounds, so the
    // last poll and note may run past the import's end.
    done = true;
  });
  while (!done) {
    const auto p0 = Clock::now();
    const OpAnswer polled = dispatch_op(*ws.app, "events.since", {{"seq", after}}, token);
    const double us = std::chrono::duration<double, std::micro>(Clock::now() - p0).count();
    if (!polled.ok) {
      // Join before throwing: destroying a joinable std::thread ends the program, and the importer
      // still writes to this function's locals.
      importer.join();
      throw std::runtime_error("events.since: " + polled.error);
    }
    run.longest_poll_us = std::max(run.longest_poll_us, us);
    const auto c0 = Clock::now();
    const OpAnswer noted =
        dispatch_op(*ws.app, "leads.note", {{"id", 1}, {"body", "Called back about the timetable"}}, token);
    const double change_us = std::chrono::duration<double, std::micro>(Clock::now() - c0).count();
    if (!noted.ok) {
      importer.join();
      throw std::runtime_error("leads.note: " + noted.error);
    }
    run.longest_change_us = std::max(run.longest_change_us, change_us);
    ++run.polls;
    // The pause follows both requests, so polls start at least 20 ms apart plus the time the two
    // took.
    std::this_thread::sleep_for(kPollEvery);
  }
  importer.join();
  // `imported` belongs to the importer thread until the join above.
  if (!imported.ok) throw std::runtime_error("leads.import: " + imported.error);
  return run;
}

json import_poll_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    if (!s.sample) continue;
    std::cerr << "bench: a poll beside a " << kRows << "-row import on " << s.label << std::endl;
    try {
      const json courses = ids_of(s.ws->app->db, "courses");
      const json sources = ids_of(s.ws->app->db, "sources");
      std::vector<double> longest, longest_change;
      json runs = json::array();
      for (int r = 0; r < kRuns; ++r) {
        auto ws = fresh_copy(*s.ws, "import-poll");
        // A new copy for each run, so the second import doesn't meet the first one's rows. The
        // starting number moves by kRows too: 3000000, then 3020000.
        const Run run = one_run(*ws, import_sheet(kRows, 3000000 + r * kRows, courses, sources));
        longest.push_back(run.longest_poll_us);
        longest_change.push_back(run.longest_change_us);
        runs.push_back({{"longest_poll_us", run.longest_poll_us},
                        {"longest_change_us", run.longest_change_us},
                        {"import_ms", run.import_ms},
                        {"polls", run.polls}});
      }
      // Both rows carry the same `runs` detail. They are built after all runs have succeeded, so a
      // failing run leaves just the error row below.
      for (const auto& [figure, waits] :
           {std::pair<const char*, const std::vector<double>*>{
                "the longest wait of a poller beside a 20,000-row import", &longest},
            {"the longest wait of a change beside a 20,000-row import", &longest_change}}) {
        rows.push_back({{"figure", figure},
                        {"ws", s.label},
                        {"n", waits->size()},
                        {"p50_us", quantile(*waits, 0.5)},
                        {"p95_us", quantile(*waits, 0.95)},
                        {"goal", "< 200 ms"},
                        {"ok", quantile(*waits, 0.95) < 200000.0},
                        {"runs", runs}});
        std::cerr << "bench: " << rows.back().dump() << std::endl;
      }
    } catch (const std::exception& e) {
      rows.push_back({{"figure", "a poller beside a 20,000-row import"}, {"ws", s.label}, {"error", e.what()}});
    }
  }
  return rows;
}

// Initialising this constant is what registers the section, as the program starts.
const int registered = add_bench_section("import_poll", import_poll_section);

}  // namespace
}  // namespace crm::bench
