/*
 * Makes throwaway workspaces in temporary directories for the benchmarks and runs the registered
 * sections on them. A workspace is opened, filled with the sample, grown by copying its leads if
 * asked, signed in, and then kept as pristine.db, from which later copies start. Copies are made
 * from the database file alone, so the write-ahead log has to be folded in first. Sections
 * register themselves during static initialisation and are given fresh copies where a pristine
 * file exists, so that one section's writes do not reach the next. The bench clock, when wanted,
 * must be switched on before a sample is started.
 */
#include "workspace.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/config.h"
#include "db/settings.h"
#include "lib/router.h"
#include "lib/startup.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::bench {

// The benchmarks run with the program's hooks, as the program does.
const bool hooks_registered = [] {
  register_start_up_hooks();
  return true;
}();

namespace {
bool g_bench_clock = false;
}  // namespace

int64_t bench_instant() {
  // Worked out once per process, so every workspace gets the same instant even if midnight passes
  // during the run.
  static const int64_t at = [] {
    const int64_t today = now_seconds();
    // When local_weekday gives 0 the day before is taken instead.
    const int64_t midnight = local_midnight(today) - (local_weekday(today) == 0 ? 86400 : 0);
    int64_t hour = kBenchLocalHour;
    // An empty value keeps the default hour. Others are clamped to 0..23: 30 becomes 23, and text
    // that is not a number reads as 0.
    if (const char* h = std::getenv("BENCH_LOCAL_HOUR"); h && *h) hour = std::clamp<int64_t>(std::atoll(h), 0, 23);
    return midnight + hour * 3600;
  }();
  return at;
}

void use_bench_clock() {
  // Called for its effect: it fixes the instant now rather than when the first sample starts.
  bench_instant();
  g_bench_clock = true;
}

std::string make_temp_dir(const std::string& tag) {
  // mkdtemp overwrites the six X's in place and creates the directory, so the string returned is
  // the real path. Whoever stores it in a Workspace leaves its removal to the destructor.
  std::string tmpl = (std::filesystem::temp_directory_path() / ("crm-bench-" + tag + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

Workspace::~Workspace() {
  // Let go of before the directory is removed, so that the database is not still held open by this
  // workspace while its files are deleted.
  app.reset();
  // Removal reports through the error code, because a destructor must not throw.
  std::error_code ec;
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

json call_or_throw(Workspace& ws, const std::string& op, const json& args) {
  // An empty token is sent as no token at all, which is how the sample is started and leadership
  // signs in on a new workspace.
  OpAnswer a = dispatch_op(*ws.app, op, args, ws.token.empty() ? std::nullopt : std::optional<std::string>(ws.token));
  if (!a.ok) throw std::runtime_error(op + ": " + a.error);
  return std::move(a.data).value();
}

std::unique_ptr<Workspace> open_new_workspace(const std::string& tag) {
  auto ws = std::make_unique<Workspace>();
  ws->dir = make_temp_dir(tag);
  ws->app = std::make_shared<App>();
  ws->app->data_dir = ws->dir;
  ws->app->db = open_workspace(ws->dir);
  load_workspace_state(*ws->app);
  return ws;
}

namespace {

// A workspace opened on a copy of a database file; the schema upgrade on open brings an
// older file up to date.
std::unique_ptr<Workspace> open_copy(const std::string& db_file, const std::string& tag) {
  auto ws = std::make_unique<Workspace>();
  ws->dir = make_temp_dir(tag);
  // Only the main file is copied, so whatever still sits in a write-ahead log beside it would be
  // missing from the copy.
  std::filesystem::copy_file(db_file, ws->dir + "/crm.db");
  ws->app = std::make_shared<App>();
  ws->app->data_dir = ws->dir;
  ws->app->db = open_workspace(ws->dir);
  load_workspace_state(*ws->app);
  return ws;
}

// Folds the write-ahead log into crm.db so that the file alone holds the workspace.
void checkpoint(Workspace& ws) {
  // Takes the mutex itself, so a caller must not already hold it.
  std::lock_guard<std::mutex> lock(ws.app->db_mutex);
  ws.app->db.exec_batch("PRAGMA wal_checkpoint(TRUNCATE);");
}

// Keeps a copy of the workspace as it is now, which every fresh_copy of it starts from.
void keep_pristine(Workspace& ws) {
  checkpoint(ws);
  ws.pristine = ws.dir + "/pristine.db";
  std::filesystem::copy_file(ws.dir + "/crm.db", ws.pristine, std::filesystem::copy_options::overwrite_existing);
}

}  // namespace

// Copies the workspace as it is now, later writes included, where fresh_copy goes back to the
// pristine file. The copy is not signed in.
std::unique_ptr<Workspace> copy_workspace(Workspace& from, const std::string& tag) {
  checkpoint(from);
  return open_copy(from.dir + "/crm.db", tag);
}

std::unique_ptr<Workspace> fresh_copy(Workspace& from, const std::string& tag) {
  // A pristine file was checkpointed when it was made; without one the live crm.db is copied and
  // needs folding first.
  if (from.pristine.empty()) checkpoint(from);
  auto ws = open_copy(from.pristine.empty() ? from.dir + "/crm.db" : from.pristine, tag);
  sign_in_leadership(*ws);
  return ws;
}

std::unique_ptr<Workspace> sample_workspace(const std::string& tag) {
  auto ws = open_new_workspace(tag);
  start_sample(*ws);
  sign_in_leadership(*ws);
  // Comes last, so that the kept file includes the finished sample and the sign-in.
  keep_pristine(*ws);
  return ws;
}

std::unique_ptr<Workspace> grown_workspace(int64_t target, const std::string& tag, bool* cached) {
  namespace fs = std::filesystem;
  const char* cache_dir = std::getenv("BENCH_CACHE_DIR");
  // One file per target, such as leads-100000.db; the path stays empty, and caching off, when the
  // variable is unset or empty.
  const fs::path cache_file =
      cache_dir && *cache_dir ? fs::path(cache_dir) / ("leads-" + std::to_string(target) + ".db") : fs::path();
  std::error_code ec;
  if (!cache_file.empty() && fs::exists(cache_file, ec)) {
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(cache_file, ec);
    // A file a day old or more, or one whose time cannot be read, is passed over and the workspace
    // is grown again.
    if (!ec && age < std::chrono::hours(24)) {
      std::cerr << "bench: copying " << cache_file.string() << " instead of growing it again" << std::endl;
      auto ws = open_copy(cache_file.string(), tag);
      // The cached file was saved before any sign-in, so each copy of it signs in for itself.
      sign_in_leadership(*ws);
      keep_pristine(*ws);
      if (cached) *cached = true;
      return ws;
    }
  }
  auto ws = open_new_workspace(tag);
  start_sample(*ws);
  grow_leads(*ws, target);
  if (!cache_file.empty()) {
    // Written under another name first, so that a run stopped half-way leaves no torn file.
    checkpoint(*ws);
    fs::create_directories(cache_file.parent_path(), ec);
    // The process id keeps two runs filling the same cache from writing to one partial file.
    const fs::path part = cache_file.string() + ".part-" + std::to_string(::getpid());
    fs::copy_file(ws->dir + "/crm.db", part, fs::copy_options::overwrite_existing);
    // Both names are in one directory, so the rename puts the finished file in place in a single
    // step.
    fs::rename(part, cache_file);
  }
  sign_in_leadership(*ws);
  keep_pristine(*ws);
  if (cached) *cached = false;
  return ws;
}

namespace {
std::vector<std::pair<std::string, BenchSection>>& sections() {
  // A function-local static is built on first use, so sections can register from other files'
  // static initialisers in whatever order those run.
  static std::vector<std::pair<std::string, BenchSection>> all;
  return all;
}
}  // namespace

int add_bench_section(const std::string& name, BenchSection run) {
  sections().emplace_back(name, std::move(run));
  // The count is returned so that a namespace-scope constant can be initialised with it, which is
  // what makes the registration run.
  return static_cast<int>(sections().size());
}

json run_bench_sections(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json out = json::object();
  // BENCH_SECTIONS, when set, names the sections to run (comma-separated), for a closer look at one.
  const char* only = std::getenv("BENCH_SECTIONS");
  for (auto& [name, run] : sections()) {
    // Commas around both sides make only whole names match: "stories,scoring" runs scoring, but
    // "score" does not. Spaces are not trimmed, and a variable set to nothing runs no section.
    if (only && ("," + std::string(only) + ",").find("," + name + ",") == std::string::npos) continue;
    try {
      // Owns the copies while the section runs; `given` holds bare pointers to them, and their
      // directories go when this block ends.
      std::vector<std::unique_ptr<Workspace>> fresh;
      std::vector<std::pair<std::string, Workspace*>> given;
      for (const auto& [scale, ws] : workspaces) {
        // With no pristine file the section works on the caller's own workspace, and its writes
        // stay there.
        if (ws->pristine.empty()) {
          given.emplace_back(scale, ws);
          continue;
        }
        fresh.push_back(fresh_copy(*ws, name + "-" + scale));
        given.emplace_back(scale, fresh.back().get());
      }
      out[name] = run(given);
    } catch (const std::exception& e) {
      // A failure while copying or running replaces this section's result with one error row, and
      // the sections after it still run.
      out[name] = json::array({{{"figure", name}, {"error", e.what()}}});
    }
  }
  return out;
}

std::vector<SectionScale> section_scales(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  std::vector<SectionScale> out;
  for (const auto& [scale, ws] : workspaces) {
    // Scales with a '+' in their name are left out, and so is any but the sample with fewer than
    // 100,000 leads.
    if (scale.find('+') != std::string::npos) continue;
    const int64_t leads = [&] {
      std::lock_guard<std::mutex> lock(ws->app->db_mutex);
      return query_int(ws->app->db, "SELECT COUNT(*) FROM leads");
    }();
    const bool sample = scale == "sample";
    if (!sample && leads < 100000) continue;
    out.push_back(
        {ws, sample, sample ? "sample (" + std::to_string(leads) + " leads)" : std::to_string(leads) + " leads"});
  }
  return out;
}

void start_sample(Workspace& ws) {
  // Set before the sample is started, so that the operation already runs on the bench clock.
  if (g_bench_clock) run_clock_from(bench_instant());
  call_or_throw(ws, "workspace.start_sample", json::object());
  // The sample's families would otherwise keep writing in and calling, so that no two figures
  // of a run, nor two runs, read the same workspace.
  std::lock_guard<std::mutex> lock(ws.app->db_mutex);
  put_setting(ws.app->db, "demo_activity", false);
}

void sign_in_leadership(Workspace& ws) {
  const json accounts = call_or_throw(ws, "auth.accounts", json::object());
  for (const json& a : accounts) {
    // The first admin account listed is used. Its token is kept in the workspace, and
    // call_or_throw sends it from then on.
    if (a.value("role", "") != "admin") continue;
    ws.username = a.value("username", "");
    const json session = call_or_throw(ws, "auth.login", {{"username", ws.username}, {"password", sample_password()}});
    ws.token = session.value("token", "");
    if (ws.token.empty()) throw std::runtime_error("auth.login answered no token: " + session.dump());
    return;
  }
  throw std::runtime_error("the sample has no leadership account: " + accounts.dump());
}

namespace {

// The select list copying one row of `table` into copy ?1: ids move by ?1 * ?2 (the
// stride), the lead's own columns are renamed, external ids are dropped.
std::string copy_list(Db& db, const std::string& table, const std::string& alias, bool leads) {
  std::string cols, exprs;
  for (const std::string& c : table_columns(db, table)) {
    std::string e = alias + "." + c;
    if (leads && c == "id") {
      // With a stride of 500, copy 2 of lead 7 gets id 1007. Child rows shift their lead_id by the
      // same sum and so follow their lead.
      e = "?1 * ?2 + l.id";
    } else if (!leads && c == "id") {
      continue;  // a new row id
    } else if (!leads && c == "lead_id") {
      e = "?1 * ?2 + " + alias + ".lead_id";
    } else if (c == "external_id") {
      e = "NULL";
    } else if (leads && c == "full_name") {
      // Picks names by remainder, so they vary by lead and by copy: with 50 given names, lead 10
      // in copy 1 takes (70 + 13) % 50 = 33.
      e = "(SELECT g FROM bench_given WHERE i = (l.id * 7 + ?1 * 13) % (SELECT COUNT(*) FROM bench_given)) || ' ' || "
          "(SELECT s FROM bench_surnames WHERE i = (l.id * 11 + ?1 * 3) % (SELECT COUNT(*) FROM bench_surnames))";
    } else if (leads && c == "student_name") {
      // The surname uses the same sum as the lead's, so both share it, while the given name is
      // picked with other factors. A missing student stays missing.
      e = "CASE WHEN l.student_name IS NULL THEN NULL ELSE (SELECT g FROM bench_given WHERE i = (l.id * 5 + ?1 * 17) % "
          "(SELECT COUNT(*) FROM bench_given)) || ' ' || (SELECT s FROM bench_surnames WHERE i = (l.id * 11 + ?1 * 3) "
          "% "
          "(SELECT COUNT(*) FROM bench_surnames)) END";
    } else if (leads && c == "phone") {
      // Built from the new id, so each copied lead has its own number: id 1512 gives
      // +998770001512.
      e = "'+99877' || printf('%07d', ?1 * ?2 + l.id)";
    }
    cols += (cols.empty() ? "" : ", ") + c;
    exprs += (exprs.empty() ? "" : ", ") + e;
  }
  return "INSERT INTO " + table + " (" + cols + ") SELECT " + exprs;
}

}  // namespace

void grow_leads(Workspace& ws, int64_t target) {
  Db& db = ws.app->db;
  const int64_t count = query_int(db, "SELECT COUNT(*) FROM leads");
  // The highest id is the stride, so copy k fills ids above k * stride up to (k + 1) * stride and
  // never meets another copy.
  const int64_t stride = query_int(db, "SELECT COALESCE(MAX(id), 0) FROM leads");
  if (count == 0 || target <= count) return;
  // The names are taken before any copy exists and numbered from 0 without gaps, so each remainder
  // finds a row.
  db.exec_batch(
      "DROP TABLE IF EXISTS temp.bench_given; DROP TABLE IF EXISTS temp.bench_surnames;"
      "CREATE TEMP TABLE bench_given (i INTEGER PRIMARY KEY, g TEXT);"
      "CREATE TEMP TABLE bench_surnames (i INTEGER PRIMARY KEY, s TEXT);"
      "INSERT INTO bench_given (i, g) SELECT row_number() OVER (ORDER BY g) - 1, g FROM (SELECT DISTINCT "
      "CASE WHEN instr(full_name, ' ') > 0 THEN substr(full_name, 1, instr(full_name, ' ') - 1) ELSE full_name END AS "
      "g "
      "FROM leads);"
      "INSERT INTO bench_surnames (i, s) SELECT row_number() OVER (ORDER BY s) - 1, s FROM (SELECT DISTINCT "
      "substr(full_name, instr(full_name, ' ') + 1) AS s FROM leads WHERE instr(full_name, ' ') > 0);");

  // Ids up to the stride are the original leads, so copies are never copied again. Leads and child
  // tables share this condition, so children come along only for the leads taken.
  const std::string subset = " WHERE {a}.{k} IN (SELECT id FROM leads WHERE id <= ?2 ORDER BY id LIMIT ?3)";
  auto where = [&](const std::string& alias, const std::string& key) {
    std::string w = subset;
    w.replace(w.find("{a}"), 3, alias);
    w.replace(w.find("{k}"), 3, key);
    return w;
  };
  const std::string leads_sql = copy_list(db, "leads", "l", true) + " FROM leads l" + where("l", "id");
  std::vector<std::string> child_sql;
  for (const char* t : {"tasks", "messages", "activities", "calls"})
    child_sql.push_back(copy_list(db, t, "x", false) + " FROM " + t + " x" + where("x", "lead_id"));

  // One transaction for all copies: a failure part-way leaves the leads as they were.
  in_transaction(db, [&] {
    int64_t have = count;
    for (int64_t k = 1; have < target; ++k) {
      // The last copy may be partial: growing 500 leads to 1,200 takes 500, then 200.
      const int64_t take = std::min(count, target - have);
      const Params p = {k, stride, take};
      // Leads go in before their child rows, whose lead_id points at them.
      execute_sql(db, leads_sql, p);
      for (const std::string& sql : child_sql) execute_sql(db, sql, p);
      have += take;
    }
  });
  db.exec_batch("DROP TABLE temp.bench_given; DROP TABLE temp.bench_surnames;");
}

// A sheet of `n` families as the import dialog sends it: one row in 20 repeats an earlier
// row's number written differently, one in 50 has no name.
json import_sheet(int64_t n, int64_t first_number, const json& course_ids, const json& source_ids) {
  json rows = json::array();
  for (int64_t i = 0; i < n; ++i) {
    // Row 19 repeats the number of row 12: from 1000000, "931000012" comes back as "+998 93
    // 1000012". The row repeated is never itself a repeat.
    const int64_t number = first_number + (i % 20 == 19 ? i - 7 : i);
    char phone[32];
    if (i % 20 == 19) std::snprintf(phone, sizeof phone, "+998 93 %07lld", static_cast<long long>(number));
    else std::snprintf(phone, sizeof phone, "93%07lld", static_cast<long long>(number));
    json row = {{"phone", phone},
                {"contact_kind", "parent"},
                {"student_name", "Learner " + std::to_string(i)},
                {"note", "From the spring fair"}};
    // The name counts every row, so a repeated number comes with a different family name. Row 49
    // is the first without one.
    if (i % 50 != 49) row["full_name"] = "Family " + std::to_string(first_number + i);
    // With no courses the key is left out, which also avoids a remainder by zero; sources are
    // handled alike.
    if (!course_ids.empty()) row["course_id"] = course_ids[static_cast<size_t>(i) % course_ids.size()];
    if (!source_ids.empty()) row["source_id"] = source_ids[static_cast<size_t>(i) % source_ids.size()];
    rows.push_back(std::move(row));
  }
  return rows;
}

json ids_of(Db& db, const std::string& table) {
  json out = json::array();
  // Ordered by id, so that a given row of a sheet gets the same course and source on each run. The
  // table name goes into the SQL as it is and must come from the code.
  for (const json& r : query_rows(db, "SELECT id FROM " + table + " ORDER BY id")) out.push_back(r["id"]);
  return out;
}

}  // namespace crm::bench
