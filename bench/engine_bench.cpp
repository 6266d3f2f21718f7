// The engine's one-second pass, which holds the database lock while it runs: with nothing
// due, and with 300 person's messages due to leave, on the sample and at 100,000 leads.
#include <chrono>
#include <iostream>
#include <optional>

#include "db/clock.h"
#include "flow/flow.h"
#include "stats.h"
#include "workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

double micros_of(Db& db) {
  const auto t0 = Clock::now();
  engine_tick(db);
  return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

// Leaves nothing due: every queued message that has come due leaves, every job is taken.
void drain(Db& db) {
  for (int i = 0; i < 1000; ++i) {
    execute_sql(db, "UPDATE jobs SET done = 1 WHERE done = 0");
    if (query_int(db,
                  "SELECT COUNT(*) FROM messages WHERE status = 'queued' AND direction = 'out' AND (send_at IS NULL "
                  "OR send_at = '' OR send_at <= ?1)",
                  {now_iso()}) == 0)
      break;
    engine_tick(db);
  }
  execute_sql(db, "UPDATE jobs SET done = 1 WHERE done = 0");
}

// 300 SMS from a person to the first leads, due now.
void queue_due_messages(Db& db) {
  const int64_t user = query_int(db, "SELECT id FROM users ORDER BY id LIMIT 1");
  Savepoint sp(db);
  execute_sql(db,
              "INSERT INTO messages (lead_id, user_id, channel, direction, body, status, created_at, send_at) SELECT "
              "id, ?1, 'sms', 'out', 'Salom', 'queued', ?2, ?2 FROM leads ORDER BY id LIMIT 300",
              {user, now_iso()});
  sp.commit();
}

json engine_section(const std::vector<std::pair<std::string, Workspace*>>& workspaces) {
  json rows = json::array();
  for (const SectionScale& s : section_scales(workspaces)) {
    Workspace* ws = s.ws;
    const bool sample = s.sample;
    const std::string& label = s.label;
    Db& db = ws->app->db;
    std::cerr << "bench: engine pass on " << label << std::endl;
    try {
      drain(db);
      std::vector<double> idle;
      for (int i = 0; i < 3000; ++i) idle.push_back(micros_of(db));
      rows.push_back(
          figure("`engine_tick`, nothing due", label, idle, sample ? "< 1 ms" : "< 5 ms", sample ? 1000.0 : 5000.0));
      std::vector<double> due;
      for (int i = 0; i < 40; ++i) {
        drain(db);
        queue_due_messages(db);
        due.push_back(micros_of(db));
        if (query_int(db, "SELECT COUNT(*) FROM messages WHERE status = 'queued' AND send_at <= ?1", {now_iso()}) != 0)
          throw std::runtime_error("a pass left due messages");
      }
      rows.push_back(figure("`engine_tick`, 300 due messages", label, due, "", std::nullopt));
    } catch (const std::exception& e) {
      rows.push_back({{"figure", "engine pass"}, {"ws", label}, {"error", e.what()}});
    }
  }
  return rows;
}

const int registered = add_bench_section("engine", engine_section);

}  // namespace
}  // namespace crm::bench
