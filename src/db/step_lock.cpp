#include "db/step_lock.h"

#include <chrono>
#include <optional>
#include <thread>

namespace crm {

namespace {
// Long enough for a woken waiter to take the lock, short beside a step's own time.
constexpr std::chrono::microseconds kHandOver{2000};
thread_local std::optional<std::chrono::steady_clock::time_point> released;
}  // namespace

StepLock::StepLock(App& app) : mutex_(app.db_mutex) {
  if (released) {
    const auto since = std::chrono::steady_clock::now() - *released;
    if (since < kHandOver) std::this_thread::sleep_for(kHandOver - since);
  }
  // However slow a loaded machine is to wake it; a step's time bounds the wait, so that a
  // stream of operations cannot hold the pass up for good.
  const auto until = std::chrono::steady_clock::now() + kStepTime;
  while (app.desk_waiting.load() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  mutex_.lock();
}

StepLock::~StepLock() {
  mutex_.unlock();
  released = std::chrono::steady_clock::now();
}

DeskLock::DeskLock(App& app) : mutex_(app.db_mutex) {
  ++app.desk_waiting;
  mutex_.lock();
  --app.desk_waiting;
}

DeskLock::~DeskLock() { mutex_.unlock(); }

}  // namespace crm
