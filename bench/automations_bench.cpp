// Automations inside the operations that start them, and the timed scan: leads.create and
// leads.move on the sample with its seven automations switched on (and, beside them, with
// every automation off), and one timed scan on the sample and at 100,000 leads.
#include <chrono>
#include <iostream>
#include <optional>

#include "db/clock.h"
#include "flow/timed_scan.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Fn>
double micros(Fn&& fn) {
  const auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void switch_automations(Workspace& ws, bool on) {
  std::lock_guard<std::mutex> lock(ws.app->db_mutex);
  execute_sql(ws.app->db, "UPDATE automations SET enabled = ?1", {int64_t{on}});
}

// New enquiries without an owner, each with its own phone, so every one is new.
std::vector<double> creates(Workspace& ws, int n, int64_t& serial) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const json lead = {{"full_name", "Bench Enquiry"},
                       {"phone", "+998 97 " + std::to_string(1000000 + serial++)},
                       {"app_installed", true},
                       {"consent_sms", true}};
    out.push_back(micros([&] { call_or_throw(ws, "leads.create", {{"lead", lead}}); }));
  }
  return out;
}

// Open leads moved into the trial stage, the move with the most steps of the sample.
std::vector<double> moves(Workspace& ws, int n) {
  std::vector<int64_t> ids;
  {
    std::lock_guard<std::mutex> lock(ws.app->db_mutex);
    for (const json& r : query_rows(ws.app->db,
                                    "SELECT l.id FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'open' "
                                    "AND s.key <> 'trial' ORDER BY l.id LIMIT ?1",
                                    {int64_t{n}}))
      ids.push_back(r["id"]);
  }
  std::vector<double> out;
  for (int64_t id : ids)
    out.push_back(micros([&] { call_or_throw(ws, "leads.move", {{"id", id}, {"stage_key", "trial"}}); }));
  return out;
}

// One scan as the engine runs it when its moment has come; its runs are undone afterwards so
// that every scan finds the same leads.
std::vector<double> scans(Workspace& ws, int n, bool is_demo) {
  std::lock_guard<std::mutex> lock(ws.app->db_mutex);
  Db& db = ws.app->db;
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const int64_t t = now_seconds();
    reset_timed_scan_pacing();
    if (is_demo) {
      scan_timed_automations(db, true);  // the first attempt only sets the pace
      set_test_clock(t + 76);
    }
    {
      Savepoint sp(db);
      out.push_back(micros([&] { scan_timed_automations(db, is_demo); }));
    }
    set_test_clock(std::nullopt);
  }
  return out;
}

int64_t scan_runs(Workspace& ws, bool is_demo) {
  std::lock_guard<std::mutex> lock(ws.app->db_mutex);
  Db& db = ws.app->db;
  const int64_t t = now_seconds();
  reset_timed_scan_pacing();
  if (is_demo) {
    scan_timed_automations(db, true);
    set_test_clock(t + 76);
  }
  Savepoint sp(db);
  const int64_t before = query_int(db, "SELECT COUNT(*) FROM automation_runs");
  scan_timed_automations(db, is_demo);
  const int64_t ran = query_int(db, "SELECT COUNT(*) FROM automation_runs") - before;
  set_test_clock(std::nullopt);
  return ran;
}

json automations_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    Workspace* ws = s.ws;
    const bool sample = s.sample;
    const std::string& label = s.label;
    std::cerr << "bench: automations on " << label << std::endl;
    try {
      if (sample) {
        int64_t serial = 0;
        switch_automations(*ws, false);
        creates(*ws, 20, serial);
        rows.push_back(figure("`leads.create`, automations off", label, creates(*ws, 200, serial), "", std::nullopt));
        rows.push_back(figure("`leads.move` to trial, automations off", label, moves(*ws, 60), "", std::nullopt));
        switch_automations(*ws, true);
        creates(*ws, 20, serial);
        rows.push_back(
            figure("`leads.create`, seven automations on", label, creates(*ws, 200, serial), "< 2 ms", 2000.0));
        rows.push_back(figure("`leads.move` to trial, seven automations on", label, moves(*ws, 60), "< 2 ms", 2000.0));
      }
      switch_automations(*ws, true);
      for (bool is_demo : {true, false}) {
        const std::string how = is_demo ? "sample pacing, 1 lead" : "25 leads per automation";
        json row = figure("timed scan (" + how + ")", label, scans(*ws, sample ? 100 : 40, is_demo),
                          sample ? "" : "< 20 ms", sample ? std::nullopt : std::optional<double>(20000.0));
        row["runs"] = scan_runs(*ws, is_demo);
        rows.push_back(row);
      }
    } catch (const std::exception& e) {
      set_test_clock(std::nullopt);
      rows.push_back({{"figure", "automations"}, {"ws", label}, {"error", e.what()}});
    }
  }
  return rows;
}

const int registered = add_bench_section("automations", automations_section);

}  // namespace
}  // namespace crm::bench
