// calls.finish in a linked workspace whose centre holds every answer for 30 seconds: the
// person who ends the call waits the review's few seconds at most, not the centre; the
// review worker goes on waiting on its own. A section of crm_desk_bench.
#include <chrono>
#include <iostream>
#include <thread>

#include "centre/address.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/settings.h"
#include "lib/router.h"
#include "mentra/relay.h"
#include "mentra/review/review.h"
#include "standin/standin.h"
#include "workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The sample made a linked workspace whose centre's AI is on, its leadership holding a key.
void link_to(Workspace& ws, const standin::Centre& centre) {
  App& app = *ws.app;
  int64_t me = 0;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    put_setting(app.db, "workspace_mode", "centre");
    put_setting(app.db, "centre_features", {{"ai", true}});
    me = query_int(app.db, "SELECT id FROM users WHERE username = ?1", {ws.username});
    execute_sql(app.db, "INSERT OR REPLACE INTO centre_keys (user_id, key, created_at) VALUES (?1, 'k', ?2)",
                {me, now_iso()});
  }
  store_centre_key(app, me, "k");
  set_centre_address(app, normalise_centre_address(centre.origin()).to_json());
  set_workspace_mode(app, "centre");
}

json finish_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    if (!s.sample) continue;
    const std::string figure = "`calls.finish` while the centre holds every answer 30 s";
    try {
      Workspace& ws = *s.ws;
      standin::Centre centre;
      standin::Reply held = standin::Reply::data({{"id", 1}});
      held.delay_ms = 30000;
      centre.on("POST", "/api/v1/desk/ai/", held);
      centre.on("GET", "/api/v1/desk/ai/*/", held);
      link_to(ws, centre);
      const int64_t lead = query_int(ws.app->db, "SELECT id FROM leads ORDER BY id LIMIT 1");
      const json started = call_or_throw(ws, "calls.start", {{"lead_id", lead}});
      const int64_t call_id = started.value("id", int64_t(0));
      std::cerr << "bench: calls.finish against a centre that holds its answers" << std::endl;
      const auto t0 = Clock::now();
      call_or_throw(ws, "calls.finish", {{"id", call_id}, {"outcome", "interested"}});
      const double took = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
      rows.push_back({{"figure", figure},
                      {"ws", s.label},
                      {"n", 1},
                      {"p50_us", took},
                      {"p95_us", took},
                      {"goal", "< 7 s"},
                      {"ok", took < 7e6}});
      // The worker still waits on the centre (until the client's time-out); it ends before
      // the workspace goes.
      for (int i = 0; i < 600 && ai_job_in_flight(review_job_key(call_id)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } catch (const std::exception& e) {
      rows.push_back({{"figure", figure}, {"ws", s.label}, {"error", e.what()}});
    }
  }
  return rows;
}

#ifndef CRM_FINISH_BENCH_MAIN
const int registered = add_bench_section("finish", finish_section);
#endif

}  // namespace
}  // namespace crm::bench

#ifdef CRM_FINISH_BENCH_MAIN
// crm_finish_bench: this section alone, on the sample; prints its rows as JSON.
int main() {
  using namespace crm::bench;
  use_bench_clock();
  try {
    auto sample = sample_workspace("finish");
    std::cout << finish_section({{"sample", sample.get()}}).dump(2) << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
#endif
