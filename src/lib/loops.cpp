#include "lib/loops.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "flow/flow.h"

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

}  // namespace crm
