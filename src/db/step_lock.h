// The database lock as a background pass (the sync, the day's rescoring) takes it for one
// step of many. The lock is no queue: a desk operation woken when the pass lets go would
// lose the race to the pass taking it straight back, and could wait out the whole pass. So
// when this thread let go of it only a moment ago, it waits that moment out first.
#pragma once
#include <mutex>

#include "db/app.h"

namespace crm {

class StepLock {
 public:
  explicit StepLock(App& app);
  ~StepLock();
  StepLock(const StepLock&) = delete;
  StepLock& operator=(const StepLock&) = delete;

 private:
  std::mutex& mutex_;
};

}  // namespace crm
