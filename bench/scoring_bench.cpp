// Lead scoring: one lead's save, leads.get with its insight, and the daily pass over the
// sample and the largest grown workspace, with the start-up path of a new day beside it.
// Runs after the desk's benchmarks, as a section of crm_desk_bench.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "db/settings.h"
#include "lib/loops.h"
#include "lib/router.h"
#include "lib/startup.h"
#include "mentra/scoring/scoring.h"
#include "stats.h"
#include "sync/sync.h"
#include "workspace.h"
#include "workspace/workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

double micros(const std::function<void()>& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// A pass that finds every lead's pair changed (the first day after the scores went stale).
void stale_pass(Db& db) {
  execute_sql(db, "UPDATE leads SET score = 50, temperature = 'warm'");
  execute_sql(db, "DELETE FROM settings WHERE key = 'mentra_scored_on'");
}

// What this process has written so far: write_bytes (what the kernel counts as sent to
// storage, by whole cached pages) and wchar (what was handed to write calls).
struct Written {
  double storage = 0, calls = 0;
};
Written written_so_far() {
  Written w;
  std::ifstream io("/proc/self/io");
  std::string key;
  double value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") w.storage = value;
    if (key == "wchar:") w.calls = value;
  }
  return w;
}

// The day's rescoring as start-up leaves it to the tick thread, every lead's pair stale: its
// time beside the same pass with nothing to write, the longest `auth.me` answered meanwhile
// from another thread beside `auth.me` on the idle workspace, and what the process wrote.
json stepped_rescoring(Workspace& ws, const std::string& label, int runs, bool sample) {
  Db& db = ws.app->db;
  const std::optional<std::string> token = ws.token;
  auto me = [&] {
    const OpAnswer a = dispatch_op(*ws.app, "auth.me", json::object(), token);
    if (!a.ok) throw std::runtime_error("auth.me: " + a.error);
  };
  auto pass = [&] { rescore_in_steps(*ws.app, daily_rescore_due(db).value_or("")); };
  const std::vector<double> idle = repeat(50, me);
  std::vector<double> stepped, nothing, longest, storage, calls;
  for (int i = 0; i < runs; ++i) {
    stale_pass(db);
    db.exec_batch("PRAGMA wal_checkpoint(TRUNCATE);");
    std::atomic<bool> done{false};
    double worst = 0;
    std::exception_ptr failure;
    std::thread desk([&] {
      try {
        while (!done) {
          worst = std::max(worst, micros(me));
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      } catch (...) {
        failure = std::current_exception();
      }
    });
    const Written before = written_so_far();
    stepped.push_back(micros(pass));
    const Written after = written_so_far();
    done = true;
    desk.join();
    if (failure) std::rethrow_exception(failure);
    longest.push_back(worst);
    storage.push_back(after.storage - before.storage);
    calls.push_back(after.calls - before.calls);
    execute_sql(db, "DELETE FROM settings WHERE key = 'mentra_scored_on'");
    nothing.push_back(micros(pass));
  }
  json out = json::array();
  json time = figure("the day's rescoring in steps (tick thread), every lead's pair stale", label, stepped,
                     sample ? "" : "< 3 s", sample ? std::nullopt : std::optional<double>(3e6));
  time["floor"] = "the same pass with nothing to write";
  time["floor_p50_us"] = quantile(nothing, 0.5);
  time["floor_p95_us"] = quantile(nothing, 0.95);
  out.push_back(time);
  // The longest of every run is what the goal holds to.
  json wait = figure("longest wait of `auth.me` during it", label, longest, sample ? "" : "< 50 ms");
  if (!sample) wait["ok"] = quantile(longest, 1) < 50000;
  wait["floor"] = "`auth.me` on the idle workspace";
  wait["floor_p50_us"] = quantile(idle, 0.5);
  wait["floor_p95_us"] = quantile(idle, 0.95);
  out.push_back(wait);
  json bytes = {{"figure", "bytes written during it (write_bytes of /proc/self/io)"},
                {"ws", label},
                {"unit", "bytes"},
                {"n", storage.size()},
                {"p50", quantile(storage, 0.5)},
                {"p95", quantile(storage, 0.95)},
                {"goal", sample ? "" : "< 500 MB"}};
  if (!sample) bytes["ok"] = quantile(storage, 0.5) < 500e6;
  out.push_back(bytes);
  out.push_back({{"figure", "bytes handed to write calls during it (wchar of /proc/self/io)"},
                 {"ws", label},
                 {"unit", "bytes"},
                 {"n", calls.size()},
                 {"p50", quantile(calls, 0.5)},
                 {"p95", quantile(calls, 0.95)}});
  return out;
}

json scoring_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    Workspace* ws = s.ws;
    const bool sample = s.sample;
    const std::string& label = s.label;
    Db& db = ws->app->db;
    std::cerr << "bench: scoring on " << label << std::endl;
    try {
      const int64_t lead_id =
          query_int(db, "SELECT lead_id FROM activities GROUP BY lead_id ORDER BY COUNT(*) DESC, lead_id LIMIT 1");
      if (sample) {
        rows.push_back(figure("`save_lead_score` of lead " + std::to_string(lead_id) + ", nothing changed", label,
                              repeat(400, [&] { save_lead_score(db, lead_id); }), "< 300 µs", 300));
        const std::optional<std::string> token = ws->token;
        rows.push_back(figure("`leads.get` id " + std::to_string(lead_id) + " with its insight", label,
                              repeat(300,
                                     [&] {
                                       OpAnswer a = dispatch_op(*ws->app, "leads.get", {{"id", lead_id}}, token);
                                       if (!a.ok) throw std::runtime_error(a.error);
                                     }),
                              "< 1.5 ms", 1500));
      }
      // The call review fills every answered call's review in the first pass; until it does
      // (or where it left one out) each start would run the pass again, so the already-scored
      // figures are taken with every answered call reviewed.
      execute_sql(db, "UPDATE calls SET ai_json = '{}' WHERE ai_json IS NULL");
      const int runs = sample ? 20 : 5;
      std::vector<double> changed, unchanged, scored_day, new_day;
      for (int i = 0; i < runs; ++i) {
        stale_pass(db);
        changed.push_back(micros([&] { daily_rescore(db); }));
        execute_sql(db, "DELETE FROM settings WHERE key = 'mentra_scored_on'");
        unchanged.push_back(micros([&] { daily_rescore(db); }));
        scored_day.push_back(micros([&] { daily_rescore(db); }));
      }
      rows.push_back(figure("`daily_rescore`, every lead's pair stale", label, changed, sample ? "" : "< 3 s",
                            sample ? std::nullopt : std::optional<double>(3e6)));
      rows.push_back(figure("`daily_rescore`, nothing to write", label, unchanged, "", std::nullopt));
      rows.push_back(figure("`daily_rescore` on a day already scored", label, scored_day, "", std::nullopt));
      for (json& row : stepped_rescoring(*ws, label, runs, sample)) rows.push_back(std::move(row));
      // The start-up path in the process up to the desk opening (open, upgrade, the calls'
      // review, workspace state) without spawning the program or listening: on a new day with
      // stale pairs, whose rescoring then goes to the tick thread, and on a day already scored.
      ws->app->db.exec_batch("PRAGMA wal_checkpoint(TRUNCATE);");
      auto start_up = [&] {
        App app;
        app.data_dir = ws->dir;
        open_app_workspace(app);
      };
      for (int i = 0; i < (sample ? 10 : 3); ++i) {
        stale_pass(db);
        new_day.push_back(micros(start_up));
      }
      rows.push_back(figure("start-up path in process, first start of a day", label, new_day,
                            sample ? "" : "banner < 1 s", sample ? std::nullopt : std::optional<double>(1e6)));
      rescore_in_steps(*ws->app, daily_rescore_due(db).value_or(""));
      std::vector<double> again;
      for (int i = 0; i < (sample ? 10 : 3); ++i) again.push_back(micros(start_up));
      rows.push_back(figure("start-up path in process, a day already scored", label, again, "< 200 ms", 200000));
    } catch (const std::exception& e) {
      rows.push_back({{"figure", "scoring"}, {"ws", label}, {"error", e.what()}});
    }
  }
  return rows;
}

const int registered = add_bench_section("scoring", scoring_section);

}  // namespace
}  // namespace crm::bench
