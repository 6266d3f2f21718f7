// The write-ahead log folded into the file beside a long pass of steps (the day's rescoring),
// on a connection and a thread of its own, without the database lock. Left to its commits, the
// writer copies the log into the file whenever a commit finds 1,000 pages in it, while it
// holds the lock; and an index page the pass moves leads in comes back in many steps, each copy
// writing it again. Folded every kFoldPages pages, such a page is copied once per fold, while
// the pass goes on with its next step.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "db/sql.h"

namespace crm {

constexpr int64_t kFoldPages = 8192;  // 32 MiB of log at the file's 4 KiB pages

class LogFolder {
 public:
  // With the database lock held: from here on the writer leaves its log to this. A database
  // without a file of its own (in memory, temporary) is left as it is.
  explicit LogFolder(Db& writer, int64_t fold_pages = kFoldPages);
  // Waits for the last fold.
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;
  // With the lock held, after each step: counts what the step wrote, and starts a fold when
  // enough was written since the last one. After the last step (or a failed one) the writer
  // folds its log itself again, as it did before, and what is left is folded here.
  void stepped(Db& writer, bool last);

 private:
  void run();

  int64_t fold_pages_;
  int64_t writer_fold_pages_ = 0;  // the writer's own setting, given back after the last step
  int64_t written_at_fold_ = 0;
  bool handed_back_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false, last_ = false;
  std::optional<Db> folder_;
  std::thread thread_;
};

}  // namespace crm
