#include "lib/loops.h"

#include <algorithm>
#include <iostream>
#include <memory>
#include <thread>
#include <vector>

#include "db/log_folder.h"
#include "db/read_pool.h"
#include "db/records.h"
#include "db/settings.h"
#include "db/step_lock.h"
#include "flow/flow.h"
#include "mentra/scoring/scoring.h"

namespace crm {

namespace {

// Everyone is told once that the file is damaged, beside the answers that already say so;
// the notice's own write may meet the damage too, and then only the log has it.
void tell_of_damage(Db& db) {
  try {
    in_transaction(db, [&] {
      const std::string text = std::string(kDamagedWorkspace).substr(std::string("error: ").size());
      emit_event(db, "workspace.damaged", "The workspace file is damaged", text, std::nullopt, std::nullopt, true,
                 json::object());
    });
  } catch (const std::exception& e) {
    std::cerr << "[crm] tick: " << e.what() << std::endl;
  }
}

}  // namespace

void tick_pass(App& app) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  if (take_damage_report()) tell_of_damage(app.db);
  try {
    // The pass makes its own transaction and savepoints.
    engine_tick(app.db);
  } catch (const std::exception& e) {
    std::cerr << "[crm] tick: " << e.what() << std::endl;
  }
}

void tick_loop(App& app) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    tick_pass(app);
  }
}

std::optional<RescorePlan> read_rescoring(App& app) {
  if (!app.readers.knows_path()) app.readers.learn_path(app.db);
  if (!app.readers.has_file()) return std::nullopt;
  std::vector<std::unique_ptr<ReadPool::Lease>> leases;
  leases.emplace_back(new ReadPool::Lease(app.readers.take()));
  // One connection of the pool is left to the desk's reads.
  const size_t parts = std::min(rescore_parts(leases[0]->reader().db), std::max<size_t>(app.readers.most(), 2) - 1);
  while (leases.size() < parts) leases.emplace_back(new ReadPool::Lease(app.readers.take()));
  RescorePlan plan;
  std::vector<std::unique_ptr<Savepoint>> snapshots;
  {
    StepLock lock(app);
    for (auto& lease : leases) {
      Db& reader = lease->reader().db;
      snapshots.emplace_back(new Savepoint(reader, true));
      query_int(reader, "SELECT COUNT(*) FROM stages");  // a reader's snapshot begins at its first read
    }
    plan.writer = app.db.handle();
    plan.written = rows_written(app.db);
  }
  const auto ranges = lead_ranges(leases[0]->reader().db, BEFORE_FIRST_LEAD, leases.size());
  std::vector<std::vector<ScoreChange>> found(ranges.size());
  std::vector<std::exception_ptr> failures(ranges.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ranges.size(); ++i)
    threads.emplace_back([&, i] {
      try {
        found[i] = score_changes(leases[i]->reader().db, ranges[i].first, ranges[i].second);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    });
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < leases.size(); ++i) {
    snapshots[i]->commit();
    // The walk's pages are not what the desk's screens read again.
    release_cache(leases[i]->reader().db);
  }
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
  for (std::vector<ScoreChange>& f : found) plan.changes.insert(plan.changes.end(), f.begin(), f.end());
  return plan;
}

namespace {

// Writes the plan's next changes, `step_leads` at a time until `until`; the step that writes
// the last of them notes the day. True once it has.
bool write_planned_step(Db& db, const std::string& day, RescorePlan& plan, int64_t step_leads,
                        std::chrono::steady_clock::time_point until) {
  return in_transaction(db, [&] {
    do {
      const size_t end =
          std::min(plan.next + static_cast<size_t>(std::max<int64_t>(step_leads, 1)), plan.changes.size());
      store_score_changes(db, plan.changes, plan.next, end);
      plan.next = end;
    } while (plan.next < plan.changes.size() && std::chrono::steady_clock::now() < until);
    if (plan.next < plan.changes.size()) return false;
    put_setting(db, "mentra_scored_on", day);
    return true;
  });
}

}  // namespace

// Its steps commit, like every write of the desk, without waiting for the disk: scores are
// worked out again from what is stored, so a step lost to a power cut costs only its rescoring.
void rescore_in_steps(App& app, const std::string& day, int64_t step_leads) {
  std::optional<RescorePlan> plan;
  try {
    plan = read_rescoring(app);
  } catch (const std::exception&) {
    // The steps then read for themselves, and tell what fails.
    plan.reset();
  }
  rescore_in_steps(app, day, step_leads, std::move(plan));
}

// The writer's folder folds the log beside the steps; once they end, the log is emptied.
void rescore_in_steps(App& app, const std::string& day, int64_t step_leads, std::optional<RescorePlan> plan) {
  int64_t after = BEFORE_FIRST_LEAD;
  LogFolder* folder = nullptr;
  for (bool last = false; !last;) {
    StepLock lock(app);
    folder = app.db.log_folder();
    try {
      const auto until = std::chrono::steady_clock::now() + kStepTime;
      if (plan && (app.db.handle() != plan->writer || rows_written(app.db) != plan->written)) plan.reset();
      if (plan) {
        last = write_planned_step(app.db, day, *plan, step_leads, until);
        plan->written = rows_written(app.db);
        if (plan->next > 0) after = plan->changes[plan->next - 1].id;
      } else {
        // Steps as long as the lock may be held rather than of a fixed size: each commit
        // writes every index page its leads moved in, so fewer steps write fewer pages again.
        const auto next = daily_rescore_step(app.db, day, after, step_leads, until);
        last = !next;
        if (next) after = *next;
      }
    } catch (const std::exception& e) {
      std::cerr << "[crm] rescore: " << e.what() << std::endl;
      last = true;
    }
  }
  if (folder) folder->empty();
}

}  // namespace crm
