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
  mutex_.lock();
}

StepLock::~StepLock() {
  mutex_.unlock();
  released = std::chrono::steady_clock::now();
}

}  // namespace crm
