// A campaign's audience preview, which the editor asks for as a person changes the segment,
// with no filter and with three, on the sample and at 100,000 leads; and the time the engine
// pass spends queueing one batch of 40 messages.
#include <chrono>
#include <iostream>
#include <optional>

#include "db/clock.h"
#include "flow/campaigns.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

template <typename Fn>
std::vector<double> timed(int runs, Fn&& fn) {
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    fn();
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  return out;
}

// Open stages, warm or hot families, with the app: what a person often narrows to.
json three_filters(Db& db) {
  json stages = json::array();
  for (const json& r : query_rows(db, "SELECT key FROM stages WHERE kind = 'open' ORDER BY position"))
    stages.push_back(r["key"]);
  return {{"stage_keys", stages}, {"temperatures", {"hot", "warm"}}, {"app_installed", true}};
}

// One batch of 40 for a campaign that is going out, undone after each run.
std::vector<double> batch_of_40(Db& db, int runs) {
  Savepoint outer(db);
  const int64_t campaign = insert_row(db, "campaigns",
                                      {{"name", "Bench"},
                                       {"channel", "sms"},
                                       {"body", "Salom {{name}}, open day!"},
                                       {"status", "sending"},
                                       {"created_at", now_iso()}});
  json ids = json::array();
  for (const json& r : query_rows(db, "SELECT id FROM leads ORDER BY id LIMIT 80")) ids.push_back(r["id"]);
  const json payload = {{"campaign_id", campaign}, {"lead_ids", ids}, {"total", ids.size()}, {"batch", 40}};
  std::vector<double> out;
  for (int i = 0; i < runs; ++i) {
    Savepoint sp(db);
    const auto t0 = Clock::now();
    run_campaign_batch(db, payload, now_iso());
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (query_int(db, "SELECT COUNT(*) FROM messages WHERE campaign_id = ?1", {campaign}) != 40)
      throw std::runtime_error("a batch did not queue 40 messages");
  }  // each run is rolled back, and the campaign with the outer savepoint
  return out;
}

json campaigns_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    Workspace* ws = s.ws;
    const bool sample = s.sample;
    const std::string& label = s.label;
    Db& db = ws->app->db;
    std::cerr << "bench: campaigns on " << label << std::endl;
    const std::string goal = sample ? "< 5 ms" : "< 100 ms";
    const double goal_us = sample ? 5000.0 : 100000.0;
    const int runs = sample ? 400 : 40;
    try {
      const json empty = {{"channel", "app"}, {"segment", json::object()}};
      const json narrow = {{"channel", "app"}, {"segment", three_filters(db)}};
      call_or_throw(*ws, "campaigns.preview", empty);
      rows.push_back(figure("`campaigns.preview`, empty segment", label,
                            timed(runs, [&] { call_or_throw(*ws, "campaigns.preview", empty); }), goal, goal_us));
      rows.push_back(figure("`campaigns.preview`, three filters", label,
                            timed(runs, [&] { call_or_throw(*ws, "campaigns.preview", narrow); }), goal, goal_us));
      rows.push_back(
          figure("campaign batch of 40 queued", label, batch_of_40(db, sample ? 100 : 40), "", std::nullopt));
    } catch (const std::exception& e) {
      rows.push_back({{"figure", "campaigns"}, {"ws", label}, {"error", e.what()}});
    }
  }
  return rows;
}

const int registered = add_bench_section("campaigns", campaigns_section);

}  // namespace
}  // namespace crm::bench
