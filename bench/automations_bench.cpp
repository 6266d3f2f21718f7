// Automations inside the operations that start them, and the timed scan: leads.create and
// leads.move on the sample with its seven automations switched on (and, beside them, with
// every automation off), and one timed scan on the sample and at 100,000 leads. Each call
// with automations is timed beside its floor: the same writes as plain statements in one
// transaction on the same connection, so with the same pragmas and the same commit.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// The statements one call ran on the connection, and the ones among them that wrote, with
// their values written in (what triggers run is left to the triggers).
struct CallStatements {
  int64_t statements = 0;
  std::vector<std::string> writes;
};

int note_statement(unsigned, void* into, void* stmt, void* text) {
  const char* sql = static_cast<const char*>(text);
  if (sql && std::strncmp(sql, "--", 2) == 0) return 0;
  auto* seen = static_cast<CallStatements*>(into);
  auto* st = static_cast<sqlite3_stmt*>(stmt);
  ++seen->statements;
  // The transaction's own statements (BEGIN IMMEDIATE is not read-only) are the floor's too.
  const std::string_view head(sqlite3_sql(st));
  for (const char* word : {"BEGIN", "COMMIT", "SAVEPOINT", "RELEASE", "ROLLBACK"})
    if (head.substr(0, std::strlen(word)) == word) return 0;
  if (sqlite3_stmt_readonly(st)) return 0;
  if (char* expanded = sqlite3_expanded_sql(st)) {
    seen->writes.emplace_back(expanded);
    sqlite3_free(expanded);
  }
  return 0;
}

CallStatements statements_of(Workspace& ws, const std::function<void()>& call) {
  CallStatements seen;
  sqlite3* h = ws.app->db.handle();
  sqlite3_trace_v2(h, SQLITE_TRACE_STMT, note_statement, &seen);
  try {
    call();
  } catch (...) {
    sqlite3_trace_v2(h, 0, nullptr, nullptr);
    throw;
  }
  sqlite3_trace_v2(h, 0, nullptr, nullptr);
  return seen;
}

// The floor of a call: its writes as prepared statements, stepped in one transaction and
// committed, on the workspace's own connection (its pragmas, its file, its disk). Each run
// writes the rows again (new rows for the inserts), as a call would.
class PlainCommit {
 public:
  PlainCommit(Workspace& ws, const std::vector<std::string>& writes) : ws_(ws) {
    add("BEGIN IMMEDIATE");
    for (const std::string& sql : writes) add(sql);
    add("COMMIT");
  }
  ~PlainCommit() {
    for (sqlite3_stmt* st : prepared_) sqlite3_finalize(st);
  }
  PlainCommit(const PlainCommit&) = delete;
  PlainCommit& operator=(const PlainCommit&) = delete;

  size_t writes() const { return prepared_.size() - 2; }

  double run() {
    std::lock_guard<std::mutex> lock(ws_.app->db_mutex);
    return micros([&] {
      for (sqlite3_stmt* st : prepared_) {
        sqlite3_step(st);
        if (sqlite3_reset(st) == SQLITE_OK) continue;
        const std::string failure =
            std::string("plain commit: ") + sqlite3_errmsg(ws_.app->db.handle()) + " in: " + sqlite3_sql(st);
        if (ws_.app->db.in_transaction()) sqlite3_exec(ws_.app->db.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw std::runtime_error(failure);
      }
    });
  }

 private:
  void add(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(ws_.app->db.handle(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(ws_.app->db.handle()) + " in: " + sql);
    }
    prepared_.push_back(st);
  }

  Workspace& ws_;
  std::vector<sqlite3_stmt*> prepared_;
};

// Timings of a call, and, when `floors` is given, of its floor after each run.
struct Timed {
  std::vector<double> call, floor;
  int64_t statements = 0;
  size_t writes = 0;
};

Timed time_calls(Workspace& ws, const std::vector<std::function<void()>>& calls, bool floors) {
  Timed out;
  std::optional<PlainCommit> plain;
  for (const auto& call : calls) {
    if (floors && !plain) {
      // The first call is timed as the others; its statements make the floor.
      CallStatements seen;
      out.call.push_back(micros([&] { seen = statements_of(ws, call); }));
      out.statements = seen.statements;
      plain.emplace(ws, seen.writes);
      out.writes = plain->writes();
      out.floor.push_back(plain->run());
      continue;
    }
    out.call.push_back(micros(call));
    if (plain) out.floor.push_back(plain->run());
  }
  return out;
}

json with_floor(json row, const Timed& t) {
  if (t.floor.empty()) return row;
  row["floor"] = "plain SQLite: its " + std::to_string(t.writes) + " writes, one commit (" +
                 std::to_string(t.statements) + " statements in the call)";
  row["floor_p50_us"] = quantile(t.floor, 0.5);
  row["floor_p95_us"] = quantile(t.floor, 0.95);
  return row;
}

// New enquiries without an owner, each with its own phone, so every one is new.
Timed creates(Workspace& ws, int n, int64_t& serial, bool floors = false) {
  std::vector<std::function<void()>> calls;
  for (int i = 0; i < n; ++i) {
    const json lead = {{"full_name", "Bench Enquiry"},
                       {"phone", "+998 97 " + std::to_string(1000000 + serial++)},
                       {"app_installed", true},
                       {"consent_sms", true}};
    calls.push_back([&ws, lead] { call_or_throw(ws, "leads.create", {{"lead", lead}}); });
  }
  return time_calls(ws, calls, floors);
}

// Open leads moved into the trial stage, the move with the most steps of the sample.
Timed moves(Workspace& ws, int n, bool floors = false) {
  std::vector<std::function<void()>> calls;
  {
    std::lock_guard<std::mutex> lock(ws.app->db_mutex);
    for (const json& r : query_rows(ws.app->db,
                                    "SELECT l.id FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'open' "
                                    "AND s.key <> 'trial' ORDER BY l.id LIMIT ?1",
                                    {int64_t{n}})) {
      const int64_t id = r["id"];
      calls.push_back([&ws, id] { call_or_throw(ws, "leads.move", {{"id", id}, {"stage_key", "trial"}}); });
    }
  }
  return time_calls(ws, calls, floors);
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
        rows.push_back(
            figure("`leads.create`, automations off", label, creates(*ws, 200, serial).call, "", std::nullopt));
        rows.push_back(figure("`leads.move` to trial, automations off", label, moves(*ws, 60).call, "", std::nullopt));
        switch_automations(*ws, true);
        creates(*ws, 20, serial);
        const Timed created = creates(*ws, 200, serial, true);
        rows.push_back(
            with_floor(figure("`leads.create`, seven automations on", label, created.call, "< 1 ms", 1000.0), created));
        const Timed moved = moves(*ws, 60, true);
        rows.push_back(with_floor(
            figure("`leads.move` to trial, seven automations on", label, moved.call, "< 1 ms", 1000.0), moved));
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
