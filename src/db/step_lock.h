// The database lock as a background pass (the sync, the day's rescoring) takes it for one
// step of many. The lock is no queue: a desk operation woken when the pass lets go would
// lose the race to the pass taking it straight back, and could wait out the whole pass. So
// when this thread let go of it only a moment ago, it waits that moment out first, and while
// a desk operation (DeskLock) waits for the lock it lets that operation go first.
#pragma once
#include <chrono>
#include <mutex>

#include "db/app.h"

namespace crm {

// How long a step of such a pass goes on writing before it commits and lets go. A bound in
// time rather than in rows: on a loaded machine, or with rows slow to write, a fixed number
// of rows would hold the lock for several times as long.
constexpr std::chrono::milliseconds kStepTime{50};

// The database lock as a desk operation takes it; a pass's next step waits for it.
class DeskLock {
 public:
  explicit DeskLock(App& app);
  ~DeskLock();
  DeskLock(const DeskLock&) = delete;
  DeskLock& operator=(const DeskLock&) = delete;

 private:
  std::mutex& mutex_;
};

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
