#include "lib/loops.h"

#include <iostream>
#include <thread>

#include "db/step_lock.h"
#include "flow/flow.h"
#include "mentra/scoring.h"

namespace crm {

void tick_pass(App& app) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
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

void rescore_in_steps(App& app, const std::string& day, int64_t step_leads) {
  std::optional<int64_t> after = BEFORE_FIRST_LEAD;
  while (after) {
    {
      StepLock lock(app);
      try {
        after = daily_rescore_step(app.db, day, *after, step_leads);
      } catch (const std::exception& e) {
        std::cerr << "[crm] rescore: " << e.what() << std::endl;
        return;
      }
    }
  }
}

}  // namespace crm
