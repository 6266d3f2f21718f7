// Workspaces the benchmarks run against: the sample centre built on a new device through
// the router, optionally grown to more leads by copying the sample's own leads (with new
// names and phones) together with their follow-ups, messages, timelines and calls.
// Not thread-safe: one thread sets a workspace up before anything reads it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/app.h"

namespace crm::bench {

// The local hour (UTC+5) at which the in-process benchmarks build their samples: the middle of
// the centre's working day (09:00-20:00). BENCH_LOCAL_HOUR (0..23) sets another, to see how the
// figures vary over a day.
constexpr int kBenchLocalHour = 14;
// That hour, 00 minutes, of today's local date, or of the Saturday before on a Sunday (the sample's
// centre does not work on Sundays), as an epoch second; the date is read once per process.
int64_t bench_instant();
// From now on every sample this process builds is built at bench_instant(), and the clock runs
// on from there: the sample's calls, periods and best agent are then the same in every run of
// a day, whatever the hour the benchmarks start. Not for workspaces a separate program opens,
// which runs on the machine's time.
void use_bench_clock();

// A private temporary folder; removed by the workspace that owns it.
std::string make_temp_dir(const std::string& tag);

struct Workspace {
  std::string dir;
  std::shared_ptr<App> app;
  std::string token;     // a session of the sample's leadership
  std::string username;  // whose session it is
  std::string pristine;  // a copy of crm.db as set up, for fresh copies; empty for none
  Workspace() = default;
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;
  ~Workspace();
};

// A fresh data folder with the schema, as the program opens it on a new device.
std::unique_ptr<Workspace> open_new_workspace(const std::string& tag);
// A second workspace opened on a copy of the first one's database, without a session.
std::unique_ptr<Workspace> copy_workspace(Workspace& from, const std::string& tag);
// Runs workspace.start_sample through the router, with the sample's living activity off, at
// bench_instant() after use_bench_clock(); throws the error text when it fails.
void start_sample(Workspace& ws);
// Signs in the sample's first leadership account with auth.login and keeps the token.
void sign_in_leadership(Workspace& ws);
// Copies the sample's leads and their history until the workspace holds `target` leads.
void grow_leads(Workspace& ws, int64_t target);

// The sample on a new device, signed in as leadership, with a pristine copy kept so that
// each bench section can start from the sample as it was built (see run_bench_sections).
std::unique_ptr<Workspace> sample_workspace(const std::string& tag);
// A copy of the workspace as it was set up (its pristine copy, else as it is now), signed in
// as leadership.
std::unique_ptr<Workspace> fresh_copy(Workspace& from, const std::string& tag);
// The sample grown to `target` leads, signed in as leadership, with a pristine copy kept as
// for the sample, so that no section measures what another one added. With BENCH_CACHE_DIR set, the
// grown database is kept there as leads-N.db and later runs copy it instead of growing it
// again (a cached file older than a day is grown again, since the sample's dates follow the
// day it was built). `cached` tells which happened.
std::unique_ptr<Workspace> grown_workspace(int64_t target, const std::string& tag, bool* cached = nullptr);

// A sheet of `n` families as the import dialog sends it: one row in 20 repeats an earlier
// row's number written differently, one in 50 has no name; the courses and sources in turn.
json import_sheet(int64_t n, int64_t first_number, const json& course_ids, const json& source_ids);
// The ids of a table's rows, in order.
json ids_of(Db& db, const std::string& table);

// A benchmark file of its own runs as a section of crm_desk_bench after the desk's figures:
// given the workspaces by scale, it answers rows for the report (figure, ws, p50_us, p95_us,
// goal, ok, or error). Registered from a static initialiser; answers a dummy value.
using BenchSection = std::function<json(const std::vector<std::pair<std::string, Workspace*>>&)>;
int add_bench_section(const std::string& name, BenchSection run);
// Runs every section; answers {name: rows}. A workspace with a pristine copy (the sample and
// the grown ones) is handed to each section as a fresh copy of it, signed in again, so that
// what one section adds (leads, messages, calls, scores) is not measured by the next.
json run_bench_sections(const std::vector<std::pair<std::string, Workspace*>>& workspaces);

// A workspace a section measures: the sample, or a plain one of 100,000 leads or more.
struct SectionScale {
  Workspace* ws;
  bool sample;
  std::string label;  // "sample (338 leads)" or "100000 leads"
};
std::vector<SectionScale> section_scales(const std::vector<std::pair<std::string, Workspace*>>& workspaces);

// Fails with the operation's error text; returns its data.
json call_or_throw(Workspace& ws, const std::string& op, const json& args);

}  // namespace crm::bench
