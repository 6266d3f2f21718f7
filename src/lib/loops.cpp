#include "lib/loops.h"

#include <iostream>
#include <thread>

#include "db/log_folder.h"
#include "db/records.h"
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

// Its steps commit, like every write of the desk, without waiting for the disk: scores are
// worked out again from what is stored, so a step lost to a power cut costs only its rescoring.
// The writer's folder folds the log beside the steps; once they end, the log is emptied.
void rescore_in_steps(App& app, const std::string& day, int64_t step_leads) {
  int64_t after = BEFORE_FIRST_LEAD;
  LogFolder* folder = nullptr;
  for (bool last = false; !last;) {
    StepLock lock(app);
    folder = app.db.log_folder();
    try {
      // Steps as long as the lock may be held rather than of a fixed size: each commit
      // writes every index page its leads moved in, so fewer steps write fewer pages again.
      const auto next =
          daily_rescore_step(app.db, day, after, step_leads, std::chrono::steady_clock::now() + kStepTime);
      last = !next;
      if (next) after = *next;
    } catch (const std::exception& e) {
      std::cerr << "[crm] rescore: " << e.what() << std::endl;
      last = true;
    }
  }
  if (folder) folder->empty();
}

}  // namespace crm
