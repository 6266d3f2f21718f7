// Waiting in tests without guessing how long the machine takes: a condition polled up to a
// bound, and a gate that holds a thread (a stand-in's request, a worker) until the test
// opens it. A slow or busy machine only makes a passing test slower, never a failing one.
// Thread-safe.
#pragma once
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace crm::test {

// Polls `ready` every `every` until it holds or `bound` has passed; answers whether it held.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds bound = std::chrono::milliseconds(10000),
                       std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(every);
  }
}

// Whether the thread `tid` (its gettid) waits in the kernel on a lock, as a thread blocked on a
// std::mutex or a condition variable does: its current system call is futex. Linux only.
inline bool waits_on_lock(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  return static_cast<bool>(f >> call) && call == SYS_futex;
}

// Closed until open(); pass() blocks while it is closed (at most `bound`) and answers
// whether it was opened. reached() tells whether some thread has come to pass().
class Gate {
 public:
  bool pass(std::chrono::milliseconds bound = std::chrono::milliseconds(30000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++arrived_;
    cv_.notify_all();
    return cv_.wait_for(lock, bound, [this] { return open_; });
  }
  void open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  bool is_open() {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_;
  }
  // Waits (at most `bound`) until `n` threads have come to pass().
  bool reached(int n = 1, std::chrono::milliseconds bound = std::chrono::milliseconds(10000)) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, bound, [&] { return arrived_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
  int arrived_ = 0;
};

}  // namespace crm::test
