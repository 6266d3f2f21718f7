// The desk answering beside a long read: auth.me sent while reports.overview of 366 days runs
// on another thread, on each grown workspace, beside auth.me on the idle workspace as its floor.
// A section of crm_desk_bench; crm_readers_bench runs it alone.
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "lib/router.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

constexpr int kOverviews = 5;  // overviews run while auth.me is timed

// Turns a refused request into an exception, so it can't pass for a fast answer among the samples.
void answered(Workspace& ws, const std::string& op, const json& args) {
  const OpAnswer a = dispatch_op(*ws.app, op, args, ws.token);
  if (!a.ok) throw std::runtime_error(op + ": " + a.error);
}

json auth_me_beside_overview(const SectionScale& s) {
  Workspace& ws = *s.ws;
  std::cerr << "bench: auth.me while reports.overview 366 d runs on " << s.label << std::endl;
  auto me = [&ws] { answered(ws, "auth.me", json::object()); };
  // The floor is measured before the second thread exists, so no overview disturbs it.
  const std::vector<double> alone = repeat(50, me);
  std::atomic<int> done{0};
  std::atomic<bool> started{false};
  // An exception leaving a thread's function ends the program, so it is carried over here and
  // rethrown after the join.
  std::exception_ptr failure;
  std::thread overview([&] {
    try {
      for (int i = 0; i < kOverviews; ++i) {
        // Set before the request: set after it, the first overview would be over before the timing
        // began.
        started = true;
        answered(ws, "reports.overview", {{"days", 366}});
        ++done;
      }
    } catch (...) {
      failure = std::current_exception();
      // Without this the timing loop would wait forever for overviews that will not come.
      done = kOverviews;
    }
  });
  while (!started) std::this_thread::yield();
  std::vector<double> beside;
  // `done` is tested between requests, so the last sample may outlast the last overview. The 2 ms
  // pause keeps auth.me from running back to back.
  while (done < kOverviews) {
    const auto t0 = std::chrono::steady_clock::now();
    me();
    beside.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  overview.join();
  if (failure) std::rethrow_exception(failure);
  // The floor values stand beside the measured ones to show how much of the time the overview
  // adds; `ok` looks at the p95 beside the overview, 20,000 µs being 20 ms.
  return {{"figure", "`auth.me` while `reports.overview` 366 d runs"},
          {"ws", s.label},
          {"n", beside.size()},
          {"p50_us", quantile(beside, 0.5)},
          {"p95_us", quantile(beside, 0.95)},
          {"floor", "`auth.me` on the idle workspace"},
          {"floor_p50_us", quantile(alone, 0.5)},
          {"floor_p95_us", quantile(alone, 0.95)},
          {"goal", "p95 < 20 ms"},
          {"ok", quantile(beside, 0.95) < 20000}};
}

json readers_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    // The sample is skipped; the comparison is for the grown workspaces.
    if (s.sample) continue;
    try {
      rows.push_back(auth_me_beside_overview(s));
    } catch (const std::exception& e) {
      // A failure on one workspace becomes its error row, and the loop goes on to the next.
      rows.push_back(
          {{"figure", "`auth.me` while `reports.overview` 366 d runs"}, {"ws", s.label}, {"error", e.what()}});
    }
  }
  return rows;
}

const int registered = add_bench_section("readers", readers_section);

}  // namespace
}  // namespace crm::bench
