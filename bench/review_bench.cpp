// Call review figures: the rule-based review of one sample call whose transcript is drawn out
// to 40 lines, and the daily pass over a workspace whose answered calls have lost their review.
#include <chrono>
#include <fstream>
#include <iostream>

#include "mentra/review/review.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {

namespace {

using Clock = std::chrono::steady_clock;

double micros_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

const char* const REVIEWED = "('interested','trial_booked','enrolled','callback','not_interested')";

// The answered call with the longest transcript and a script, as the local review loads it.
std::pair<json, std::optional<json>> sample_call(Db& db) {
  const json call =
      query_row(db, std::string("SELECT c.*, l.full_name AS lead_name, u.full_name AS user_name FROM calls c "
                                "JOIN leads l ON l.id = c.lead_id LEFT JOIN users u ON u.id = c.user_id "
                                "WHERE c.outcome IN ") +
                        REVIEWED +
                        " AND c.script_id IS NOT NULL ORDER BY json_array_length(c.transcript_json) DESC, "
                        "c.id LIMIT 1");
  std::optional<json> script = query_optional_row(db, "SELECT steps_json, objections_json FROM scripts WHERE id = ?1",
                                                  {call["script_id"].get<int64_t>()});
  return {call, script};
}

// The 40-line call the single review is timed on.
std::pair<json, std::optional<json>> long_call(Db& db) {
  auto [call, script] = sample_call(db);
  json lines = call["transcript"];
  const json source = lines.empty() ? json::array({{{"who", "agent"}, {"text", "Hello?"}}}) : lines;
  while (lines.size() < 40) lines.push_back(source[lines.size() % source.size()]);
  while (lines.size() > 40) lines.erase(lines.size() - 1);
  call["transcript"] = lines;
  return {call, script};
}

}  // namespace

// Figures of one workspace: `rule_review` in µs, and the pass in calls a second.
json review_figures(Workspace& ws, bool with_single) {
  Db& db = ws.app->db;
  json out = json::object();
  try {
    if (with_single) {
      auto [call, script] = long_call(db);
      const size_t lines = call["transcript"].size();
      std::vector<double> samples;
      for (int i = 0; i < 20; ++i) rule_review(call, script);
      for (int i = 0; i < 5000; ++i) {
        const auto t0 = Clock::now();
        json doc = rule_review(call, script);
        samples.push_back(micros_since(t0));
        if (!doc.is_object()) throw std::runtime_error("no review");
      }
      out["rule_review"] = timing_us(samples);
      out["rule_review"]["call_id"] = call["id"];
      out["rule_review"]["lines"] = lines;
    }
    // Each run first takes every answered call's review away (not timed).
    std::vector<double> rates, runs;
    int64_t calls = 0;
    for (int run = 0; run < 3; ++run) {
      execute_sql(db, std::string("UPDATE calls SET ai_json = NULL WHERE outcome IN ") + REVIEWED);
      calls = query_int(db, "SELECT COUNT(*) FROM calls WHERE ai_json IS NULL AND outcome IN " + std::string(REVIEWED));
      const auto t0 = Clock::now();
      review_unreviewed_calls(db);
      const double us = micros_since(t0);
      if (query_int(db, "SELECT COUNT(*) FROM calls WHERE ai_json IS NULL AND outcome IN " + std::string(REVIEWED)))
        throw std::runtime_error("the pass left calls without a review");
      runs.push_back(us);
      rates.push_back(us > 0 ? double(calls) * 1e6 / us : 0);
    }
    out["pass"] = runs_us(runs);
    out["pass"]["calls"] = calls;
    out["pass"]["calls_per_s"] = quantile(rates, 0.5);
  } catch (const std::exception& e) {
    out["error"] = e.what();
  }
  return out;
}

}  // namespace crm::bench

#ifdef CRM_REVIEW_BENCH_MAIN
// crm_review_bench [--leads=N] [--dump=FILE]: these figures alone, on the sample and on a workspace
// grown to N leads (0, the default, for the sample only; BENCH_CACHE_DIR keeps the grown one). --dump
// writes every review the sample's pass stored, and the 40-line call's review, one per line, to
// compare two builds' reviews; those of the grown workspace go to FILE.N.
namespace {

// Every stored review, one "id text" line each, by id.
void dump_reviews(crm::Db& db, std::ostream& f) {
  for (const crm::json& row :
       crm::query_rows(db, "SELECT id, ai_json AS review FROM calls WHERE ai_json IS NOT NULL ORDER BY id"))
    f << row["id"] << " " << row["review"].get<std::string>() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace crm;
  using namespace crm::bench;
  int64_t target = 0;
  use_bench_clock();
  std::string dump;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--leads=", 0) == 0) target = std::stoll(a.substr(8));
    if (a.rfind("--dump=", 0) == 0) dump = a.substr(7);
  }
  try {
    json out = json::object();
    auto sample = open_new_workspace("review-sample");
    start_sample(*sample);
    out["sample"] = review_figures(*sample, true);
    if (!dump.empty()) {
      std::ofstream f(dump);
      auto [call, script] = long_call(sample->app->db);
      f << "long " << call["id"] << " " << rule_review(call, script).dump() << "\n";
      dump_reviews(sample->app->db, f);
    }
    if (target > 0) {
      std::cerr << "bench: growing a workspace to " << target << " leads" << std::endl;
      auto big = grown_workspace(target, "review-" + std::to_string(target));
      out[std::to_string(target)] = review_figures(*big, false);
      if (!dump.empty()) {
        std::ofstream f(dump + "." + std::to_string(target));
        dump_reviews(big->app->db, f);
      }
    }
    std::cout << out.dump(2) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
#endif
