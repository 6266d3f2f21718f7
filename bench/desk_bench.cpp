// In-process latency of the desk's operations through dispatch_op, each beside a plain
// prepared SQLite read of the same rows, on the sample workspace and on copies of it
// grown to more leads; and the time of workspace.start_sample on a new device.
// Writes its figures as JSON to the file named by --out=FILE.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>

#include "cases.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/session.h"
#include "lib/router.h"
#include "scale_cases.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {

// Declared ahead of the unnamed namespace, because a declaration inside it would have internal
// linkage and the call in main would not reach the definition.
json review_figures(Workspace& ws, bool with_single);  // review_bench.cpp

namespace {

using Clock = std::chrono::steady_clock;

// Reads the steady clock, so a change of the system time during a run cannot bend a figure; the
// result keeps fractions of a microsecond.
double micros_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// The same rows an operation answers with, read by prepared statements: bind, step
// through every row, read every column. Prepared once; reset after each read.
class PlainRead {
 public:
  // Keeps the statements' texts and values beside the prepared handles: prepared_[i] is built from
  // stmts_[i], and run() depends on the two lists having the same order and length.
  PlainRead(Db& db, std::vector<Stmt> stmts) : db_(db), stmts_(std::move(stmts)) {
    for (const Stmt& s : stmts_) {
      sqlite3_stmt* st = nullptr;
      // The persistent flag tells SQLite that the statement will be kept and reused many times,
      // which fits a reader prepared once and run for every iteration.
      if (sqlite3_prepare_v3(db.handle(), s.sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db.handle()) + " in: " + s.sql);
      prepared_.push_back(st);
    }
  }
  ~PlainRead() {
    for (sqlite3_stmt* st : prepared_) sqlite3_finalize(st);
  }
  // A copy would hold the same handles, and both destructors would finalize them.
  PlainRead(const PlainRead&) = delete;
  PlainRead& operator=(const PlainRead&) = delete;

  // Returns the number of rows read.
  int64_t run() {
    int64_t rows = 0;
    for (size_t i = 0; i < prepared_.size(); ++i) {
      sqlite3_stmt* st = prepared_[i];
      // Values are bound anew on each run, so the cost of binding is part of the plain figure.
      // SQLite refuses a bind on a statement that has been stepped and not reset, hence the reset
      // at the end of each pass.
      bind(st, stmts_[i].params);
      int rc;
      while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ++rows;
        const int n = sqlite3_column_count(st);
        for (int c = 0; c < n; ++c) {
          // Each value is read in the type it is stored as, so SQLite makes no conversion that
          // would add to the time. NULL falls to the default and adds nothing.
          switch (sqlite3_column_type(st, c)) {
            case SQLITE_INTEGER:
              sink_ += sqlite3_column_int64(st, c);
              break;
            case SQLITE_FLOAT:
              sink_ += static_cast<int64_t>(sqlite3_column_double(st, c));
              break;
            case SQLITE_TEXT:
              // The text is fetched before its length: the first call settles the UTF-8 form, and
              // the byte count then refers to that form.
              sqlite3_column_text(st, c);
              sink_ += sqlite3_column_bytes(st, c);
              break;
            case SQLITE_BLOB:
              sqlite3_column_blob(st, c);
              sink_ += sqlite3_column_bytes(st, c);
              break;
            default:
              break;
          }
        }
      }
      // Reset comes before the check of rc, so a statement whose step failed is also left ready
      // for another bind and holds no read open while the exception travels up.
      sqlite3_reset(st);
      if (rc != SQLITE_DONE) throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(db_.handle()));
    }
    // Makes the sum count as used, so the compiler cannot drop the column reads that feed it.
    benchmark::DoNotOptimize(sink_);
    return rows;
  }

 private:
  // SQLite numbers parameters from 1, so params[0] goes to ?1, or to the first bare ? in the text.
  static void bind(sqlite3_stmt* st, const Params& params) {
    for (size_t i = 0; i < params.size(); ++i) {
      const int at = static_cast<int>(i + 1);
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // The last branch takes whatever is not null, int64_t or double and needs c_str() and
            // size(), so a new kind of value in Params needs its own branch here. SQLITE_TRANSIENT
            // has SQLite take its own copy of the text.
            if constexpr (std::is_same_v<T, std::nullptr_t>) sqlite3_bind_null(st, at);
            else if constexpr (std::is_same_v<T, int64_t>) sqlite3_bind_int64(st, at, v);
            else if constexpr (std::is_same_v<T, double>) sqlite3_bind_double(st, at, v);
            else sqlite3_bind_text(st, at, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
          },
          params[i]);
    }
  }

  Db& db_;
  std::vector<Stmt> stmts_;
  std::vector<sqlite3_stmt*> prepared_;
  // Grows over all runs of the reader; its value means nothing and it exists only to consume what
  // was read.
  int64_t sink_ = 0;
};

// Left joins keep a task whose lead or assignee is missing. It ends before any WHERE, so callers
// append their own filter and order.
const char* const TASK_SELECT_SQL =
    "SELECT t.*, l.full_name AS lead_name, l.phone AS lead_phone, COALESCE(u.full_name, '') AS assignee_name FROM "
    "tasks t LEFT JOIN leads l ON l.id = t.lead_id LEFT JOIN users u ON u.id = t.assignee_id";
// Joins stages only, as the count needs no more. A filter given to leads_page goes into this query
// too, so it may name only the aliases l and s, although the page query joins more tables.
const char* const LEADS_FROM = " FROM leads l JOIN stages s ON s.id = l.stage_id";
// The id settles ties between leads created at the same moment, so that the page is the same on
// each read.
const char* const LEADS_ORDER = " ORDER BY l.created_at DESC, l.id DESC";

// The page's ids first, then the lead view of those 50 only, as the register reads them.
}  // namespace

// Builds two reads, the total and the first page. LIMIT and OFFSET are the last bare placeholders,
// so their values go after the filter's: a search with five patterns binds those to 1 to 5, then
// 50 to 6 and 0 to 7. The filter must therefore have exactly as many placeholders as params has
// values.
std::vector<Stmt> leads_page(const std::string& where, const Params& params) {
  Params page = params;
  page.emplace_back(int64_t{50});
  page.emplace_back(int64_t{0});
  const std::string page_ids =
      "SELECT l.id FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN sources so ON so.id = l.source_id LEFT "
      "JOIN courses c ON c.id = l.course_id LEFT JOIN users u ON u.id = l.owner_id" +
      where + LEADS_ORDER + " LIMIT ? OFFSET ?";
  // The count takes the filter's values without the two page values. The order is repeated outside
  // the IN, because a list of ids chosen by a subquery does not fix the order of the outer rows.
  return {{std::string("SELECT COUNT(*)") + LEADS_FROM + where, params},
          {std::string(LEAD_SELECT) + " WHERE l.id IN (" + page_ids + ")" + LEADS_ORDER, page}};
}

namespace {

// The cases read the workspace for their arguments: a surname to search for, the lead
// with the longest timeline, the session of the signed-in person.
std::vector<Case> cases_for(Workspace& ws, json& notes) {
  Db& db = ws.app->db;
  // Takes what follows the first space of the first lead's name: in "Ali Karimov" the space is at
  // 4, so the text from 5 on is "Karimov". A name with no space gives instr 0 and is used whole.
  const std::string surname =
      query_text(db, "SELECT substr(full_name, instr(full_name, ' ') + 1) FROM leads ORDER BY id LIMIT 1").value_or("");
  // Counts activities per lead to find the longest timeline; among equals the lowest id wins, so
  // repeated runs on the same data pick the same lead.
  const int64_t lead_id =
      query_int(db, "SELECT lead_id FROM activities GROUP BY lead_id ORDER BY COUNT(*) DESC, lead_id LIMIT 1");
  const int64_t user_id = json_to_int(call_or_throw(ws, "auth.me", json::object())["id"]);
  notes["search"] = surname;
  notes["lead_id"] = lead_id;
  notes["stage"] = "contacted";

  const std::string pattern = "%" + surname + "%";
  const std::string search_where =
      " WHERE (l.full_name LIKE ? OR l.student_name LIKE ? OR l.email LIKE ? OR l.tags_json LIKE ? OR l.district "
      "LIKE ?)";
  // The end of the current day at UTC+5, written in UTC. At 20:00 UTC it is already 01:00 of the
  // next day there, so the day ends at 19:00 UTC on the following UTC day. The text form sorts in
  // time order, which lets the query compare it with due_at as strings.
  const std::string day_end = query_text(db,
                                         "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '+5 hours', 'start of day', "
                                         "'+1 day', '-5 hours')")
                                  .value_or("");
  // Labels must differ within one workspace, since g_figures is keyed by them: the three
  // leads.list cases share an operation and are told apart only by label.
  std::vector<Case> out;
  // The query looks sessions up by the digest of the token, so the digest is bound here and not
  // the token itself.
  out.push_back({"auth.me",
                 "auth.me",
                 json::object(),
                 {{"SELECT u.* FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token = ?1 AND u.active = 1",
                   {token_digest(ws.token)}}}});
  out.push_back({"leads.list", "leads.list", json::object(), leads_page("", {})});
  out.push_back({"leads.list q",
                 "leads.list",
                 {{"q", surname}},
                 leads_page(search_where, {pattern, pattern, pattern, pattern, pattern})});
  out.push_back({"leads.list stage",
                 "leads.list",
                 {{"stage_keys", {"contacted"}}},
                 leads_page(" WHERE s.key IN (?)", {std::string("contacted")})});
  // Five plain reads stand beside this one operation: the lead, its latest 400 activities, its
  // tasks, its messages and its finished calls. In the task order, done_at IS NOT NULL is 0 for an
  // open task, which puts open tasks first.
  out.push_back(
      {"leads.get",
       "leads.get",
       {{"id", lead_id}},
       {{std::string(LEAD_SELECT) + " WHERE l.id = ?1", {lead_id}},
        {"SELECT a.*, u.full_name AS user_name, l.full_name AS lead_name FROM activities a JOIN leads l ON l.id = "
         "a.lead_id LEFT JOIN users u ON u.id = a.user_id WHERE a.lead_id = ?1 ORDER BY a.created_at DESC, a.id DESC "
         "LIMIT 400",
         {lead_id}},
        {std::string(TASK_SELECT_SQL) + " WHERE t.lead_id = ?1 ORDER BY (t.done_at IS NOT NULL), t.due_at", {lead_id}},
        {"SELECT m.*, u.full_name AS user_name FROM messages m LEFT JOIN users u ON u.id = m.user_id WHERE m.lead_id = "
         "?1 ORDER BY m.created_at, m.id",
         {lead_id}},
        {"SELECT c.*, l.full_name AS lead_name, l.phone AS lead_phone, COALESCE(u.full_name, '') AS user_name, sc.name "
         "AS script_name FROM calls c JOIN leads l ON l.id = c.lead_id LEFT JOIN users u ON u.id = c.user_id LEFT JOIN "
         "scripts sc ON sc.id = c.script_id WHERE c.lead_id = ?1 AND c.outcome IS NOT NULL ORDER BY c.started_at DESC, "
         "c.id DESC",
         {lead_id}}}});
  out.push_back({"tasks.list",
                 "tasks.list",
                 json::object(),
                 {{std::string(TASK_SELECT_SQL) + " WHERE t.done_at IS NULL ORDER BY t.due_at, t.id LIMIT 500", {}}}});
  out.push_back({"events.since",
                 "events.since",
                 {{"seq", 0}},
                 {{"SELECT COALESCE(MAX(seq), 0) FROM events", {}},
                  {"SELECT * FROM events WHERE seq > ?1 ORDER BY seq LIMIT 100", {int64_t{0}}},
                  {"SELECT COUNT(*) FROM messages WHERE direction = 'in' AND seen = 0", {}},
                  {"SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1", {day_end}},
                  {"SELECT COUNT(*) FROM notices WHERE read = 0 AND (user_id = ?1 OR user_id IS NULL)", {user_id}}}});
  out.push_back({"catalog.get",
                 "catalog.get",
                 json::object(),
                 {{"SELECT * FROM users ORDER BY (role = 'admin') DESC, id", {}},
                  {"SELECT * FROM stages ORDER BY position, id", {}},
                  {"SELECT * FROM sources ORDER BY id", {}},
                  {"SELECT * FROM courses ORDER BY id", {}}}});
  out.push_back({"settings.get", "settings.get", json::object(), {{"SELECT key, value_json FROM settings", {}}}});
  out.push_back(
      {"templates.list",
       "templates.list",
       json::object(),
       {{"SELECT * FROM templates ORDER BY CASE channel WHEN 'app' THEN 0 WHEN 'sms' THEN 1 ELSE 2 END, id", {}}}});
  for (Case& c : report_cases(ws)) out.push_back(std::move(c));
  for (Case& c : search_cases(ws, notes)) out.push_back(std::move(c));
  for (Case& c : call_desk_cases(ws, notes)) out.push_back(std::move(c));
  return out;
}

// One side of a case, either the operation or the plain read. A failure is kept as text next to
// the samples, so that it reaches the report in place of a figure; rows is filled for the plain
// side only.
struct Figure {
  std::vector<double> samples;  // microseconds, of the last run
  std::string error;
  int64_t rows = 0;
};

// Results by scale, then case label, then "desk" or "plain".
std::map<std::string, std::map<std::string, std::map<std::string, Figure>>> g_figures;
// Facts about each workspace by scale label, such as its build time, row counts and the arguments
// its cases used; main writes it out as "scales".
json g_scales = json::object();

// Iterations that fill about the budget, within bounds, from a few warm-up calls.
int64_t iterations_for(const std::function<void()>& fn, double budget_us) {
  // Two calls go untimed, so that the estimate comes from a warm third call and not from the first
  // one's cold caches.
  fn();
  fn();
  const auto t0 = Clock::now();
  fn();
  // The floor of 1 microsecond keeps the division below from meeting zero.
  const double t = std::max(1.0, micros_since(t0));
  // With a budget of 300000, a call of 100 microseconds gets 3000 iterations. One of 20 would get
  // 15000 and is held to 5000; one of 50000 would get 6 and is raised to 15, so slow cases run
  // past the budget.
  return std::clamp<int64_t>(static_cast<int64_t>(budget_us / t), 15, 5000);
}

// Makes trial calls now to size both sides, and registers benchmarks that run later, from main.
// Each side has its own try, so an operation that fails its trial still leaves a plain figure, and
// the reverse.
void register_case(const std::string& scale, Workspace& ws, const Case& c, double budget_us) {
  // The benchmark bodies keep these references until they run. That holds because inserting into a
  // std::map does not move the elements already there.
  Figure& desk = g_figures[scale][c.label]["desk"];
  Figure& plain = g_figures[scale][c.label]["plain"];
  const std::optional<std::string> token = ws.token;
  App* app = ws.app.get();
  // The case and the token are copied into the lambda, as the caller's list of cases is gone by
  // the time the benchmark runs. The App is held by plain pointer, so its workspace must outlive
  // the run.
  auto desk_call = [app, c, token]() {
    // The drop happens inside the timed call, so its own cost is part of an afresh figure.
    if (c.afresh) app->db.drop_caches();
    OpAnswer a = dispatch_op(*app, c.op, c.args, token);
    if (!a.ok) throw std::runtime_error(a.error);
    benchmark::DoNotOptimize(a.data);
  };
  try {
    const int64_t n = iterations_for(desk_call, budget_us);
    benchmark::RegisterBenchmark((scale + "/desk/" + c.label).c_str(),
                                 [&desk, desk_call](benchmark::State& state) {
                                   // The library may enter this body more than once, for example
                                   // when repetitions are asked for; clearing first leaves only
                                   // the last run's samples.
                                   desk.samples.clear();
                                   for (auto _ : state) {
                                     // Each iteration is timed by itself, because the report is
                                     // made from the separate samples and not from the library's
                                     // average.
                                     const auto t0 = Clock::now();
                                     desk_call();
                                     desk.samples.push_back(micros_since(t0));
                                   }
                                 })
        ->Iterations(n)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  } catch (const std::exception& e) {
    desk.error = e.what();
  }
  try {
    // Shared ownership lets the lambdas be copied into the benchmark, which a PlainRead itself
    // could not be.
    auto reader = std::make_shared<PlainRead>(ws.app->db, c.plain);
    // Counts rows over all statements of the case: leads.list on 50 or more leads gives 51, one
    // from the count and 50 from the page.
    plain.rows = reader->run();
    const int64_t n = iterations_for([reader] { reader->run(); }, budget_us);
    benchmark::RegisterBenchmark((scale + "/plain/" + c.label).c_str(),
                                 [&plain, reader](benchmark::State& state) {
                                   plain.samples.clear();
                                   for (auto _ : state) {
                                     const auto t0 = Clock::now();
                                     reader->run();
                                     plain.samples.push_back(micros_since(t0));
                                   }
                                 })
        ->Iterations(n)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  } catch (const std::exception& e) {
    plain.error = e.what();
  }
}

json table_counts(Db& db) {
  json out = json::object();
  for (const char* t : {"leads", "tasks", "messages", "activities", "calls", "events"})
    out[t] = query_int(db, std::string("SELECT COUNT(*) FROM ") + t);
  return out;
}

// Times start_sample alone; opening the new workspace happens before the clock starts. When a run
// throws, the loop ends, and the timings taken so far are reported together with the error.
json start_sample_runs(int runs) {
  std::vector<double> us;
  std::string error;
  try {
    for (int i = 0; i < runs; ++i) {
      auto ws = open_new_workspace("new");
      const auto t0 = Clock::now();
      start_sample(*ws);
      us.push_back(micros_since(t0));
    }
  } catch (const std::exception& e) {
    error = e.what();
  }
  json out = runs_us(us);
  if (!error.empty()) out["error"] = error;
  return out;
}

// Indexes the schema lacks, added to a copy of the largest workspace only, to show what
// they would change: the register's default order, the open follow-ups and unread
// replies counted per lead, the open follow-ups in due order, and the unread badge of the
// event poll.
const char* const COMPARISON_INDEXES =
    "CREATE INDEX IF NOT EXISTS bench_leads_created ON leads (created_at);"
    "CREATE INDEX IF NOT EXISTS bench_leads_stage_created ON leads (stage_id, created_at);"
    "CREATE INDEX IF NOT EXISTS bench_tasks_lead ON tasks (lead_id, done_at);"
    "CREATE INDEX IF NOT EXISTS bench_tasks_open ON tasks (done_at, due_at);"
    "CREATE INDEX IF NOT EXISTS bench_messages_unseen ON messages (lead_id) WHERE direction = 'in' AND seen = 0;";

// A case with neither samples nor an error was registered but never entered, as happens when a
// benchmark filter leaves it out, and is marked "not run".
json figure_json(const Figure& f) {
  json j = timing_us(f.samples);
  if (!f.error.empty()) j["error"] = f.error;
  if (f.samples.empty() && f.error.empty()) j["error"] = "not run";
  return j;
}

}  // namespace
}  // namespace crm::bench

int main(int argc, char** argv) {
  using namespace crm::bench;
  using crm::json;
  use_bench_clock();
  std::string out_path = "desk.json";
  std::vector<int64_t> scales = {10000, 100000};
  int sample_runs = 3;
  // Aimed at for each side of each case, in microseconds; the --budget-ms flag is given in
  // milliseconds and multiplied by 1000.
  double budget_us = 300000;
  std::string keep_dir;  // where to copy each workspace's crm.db for a closer look
  // Arguments not known here are gathered after the program name and handed to the benchmark
  // library, so its own flags work on the same command line.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--out=", 0) == 0) out_path = a.substr(6);
    else if (a.rfind("--scales=", 0) == 0) {
      // The given list replaces the defaults. An empty list leaves only the sample, and then no
      // indexed copy is made either. Give the sizes in rising order, because the last one is
      // treated as the largest further down.
      scales.clear();
      std::stringstream s(a.substr(9));
      for (std::string n; std::getline(s, n, ',');)
        if (!n.empty()) scales.push_back(std::stoll(n));
    } else if (a.rfind("--sample-runs=", 0) == 0) sample_runs = std::stoi(a.substr(14));
    else if (a.rfind("--budget-ms=", 0) == 0) budget_us = std::stod(a.substr(12)) * 1000;
    else if (a.rfind("--keep=", 0) == 0) keep_dir = a.substr(7);
    else rest.push_back(argv[i]);
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());

  json result = json::object();
  // The hour the samples are built at, which the report names.
  result["sample_built_at"] = crm::iso_from_epoch(bench_instant());
  std::cerr << "bench: workspace.start_sample on a new device, " << sample_runs << " runs" << std::endl;
  result["start_sample"] = start_sample_runs(sample_runs);

  std::vector<std::pair<std::string, std::unique_ptr<Workspace>>> workspaces;
  json notes = json::object();
  // A failure while workspaces are built or cases registered is noted and the program goes on:
  // what was registered before it still runs and is written out.
  try {
    workspaces.emplace_back("sample", sample_workspace("sample"));
    for (int64_t n : scales) {
      std::cerr << "bench: growing a workspace to " << n << " leads" << std::endl;
      const auto t0 = std::chrono::steady_clock::now();
      bool cached = false;
      auto ws = grown_workspace(n, std::to_string(n), &cached);
      json& scale = g_scales[std::to_string(n)];
      // Copying a cached workspace and growing one are different work, so the time is stored under
      // a key that says which of the two took place.
      scale[cached ? "cache_copy_us" : "grow_us"] = micros_since(t0);
      workspaces.emplace_back(std::to_string(n), std::move(ws));
    }
    if (workspaces.size() > 1) {
      // A copy of the largest workspace with the comparison indexes.
      Workspace& largest = *workspaces.back().second;
      const std::string label = workspaces.back().first + " + indexes";
      std::cerr << "bench: copying the " << workspaces.back().first << "-lead workspace and adding "
                << COMPARISON_INDEXES << std::endl;
      auto copy = copy_workspace(largest, "indexed");
      copy->app->db.exec_batch(COMPARISON_INDEXES);
      // cases_for asks auth.me for the signed-in person, so the copy needs a session before its
      // cases are built.
      sign_in_leadership(*copy);
      g_scales[label]["indexes"] = COMPARISON_INDEXES;
      workspaces.emplace_back(label, std::move(copy));
    }
    for (auto& [scale, ws] : workspaces) {
      g_scales[scale]["rows"] = table_counts(ws->app->db);
      json case_notes = json::object();
      // cases_for fills case_notes through its reference, so the notes are stored only after this
      // loop.
      for (const Case& c : cases_for(*ws, case_notes)) register_case(scale, *ws, c, budget_us);
      g_scales[scale]["args"] = case_notes;
      // The review pass rewrites every call's review: on a copy, so that the desk's figures
      // and the sections meet the workspace as it was built.
      if (scale.find('+') == std::string::npos)
        g_scales[scale]["review"] = review_figures(*fresh_copy(*ws, "review-" + scale), scale == "sample");
    }
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << std::endl;
    result["error"] = e.what();
  }

  if (!workspaces.empty()) {
    std::cerr << "bench: leads.import on copies of the sample" << std::endl;
    result["import"] = import_runs(*workspaces.front().second);
  }
  std::cerr << "bench: running the in-process benchmarks" << std::endl;
  // Runs only after every workspace is set up, and before the sections, which receive the same
  // workspaces.
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  {
    std::vector<std::pair<std::string, Workspace*>> by_scale;
    for (auto& [scale, ws] : workspaces) by_scale.emplace_back(scale, ws.get());
    result["sections"] = run_bench_sections(by_scale);
  }

  // The maps give the rows in text order of scale and label, so "10000" comes before "100000" and
  // "sample" comes last.
  json rows = json::array();
  for (auto& [scale, cases] : g_figures)
    for (auto& [label, kinds] : cases)
      rows.push_back({{"scale", scale},
                      {"case", label},
                      {"desk", figure_json(kinds["desk"])},
                      {"plain", figure_json(kinds["plain"])},
                      {"rows", kinds["plain"].rows}});
  result["desk"] = rows;
  result["scales"] = g_scales;
  std::ofstream(out_path) << result.dump(2) << "\n";
  std::cerr << "bench: wrote " << out_path << std::endl;
  if (!keep_dir.empty())
    for (auto& [scale, ws] : workspaces) {
      // Moves the contents of the write-ahead log into crm.db first, as only that one file is
      // copied. The target directory must already exist, since copy_file does not create it.
      ws->app->db.exec_batch("PRAGMA wal_checkpoint(TRUNCATE);");
      std::filesystem::copy_file(ws->dir + "/crm.db", keep_dir + "/" + scale + ".db",
                                 std::filesystem::copy_options::overwrite_existing);
    }
  // Only a failure of the setup block sets this key. An error in a single case stays in its row
  // and leaves the exit code at 0.
  return result.contains("error") ? 1 : 0;
}
