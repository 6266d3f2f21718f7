// The writer's write-ahead log folded into the file on a connection and a thread of their own,
// never inside a commit. Left to itself, the writer copies the log into the file and syncs the
// file whenever a commit finds 1,000 pages in it, while the desk waits for that commit (some
// 20 ms every fifteenth new lead). Here each commit only tells how many pages the log holds,
// and the folder copies them once the log has grown by kFoldPages, beside the next commits.
// A long pass of steps (the day's rescoring) folds the same way: an index page its steps keep
// writing is copied once per fold, not once per step.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "db/sql.h"

namespace crm {

constexpr int64_t kFoldPages = 8192;  // 32 MiB of log at the file's 4 KiB pages
// A passive fold copies only what no reader still needs, and while commits keep coming the log
// never starts over (it can only once every page is copied): past this many pages the folder
// also empties it, holding off the writer only for that moment.
constexpr int64_t kLogBoundPages = 4 * kFoldPages;

class LogFolder {
 public:
  // From here on the writer's own folding is off and this folds its log; its end gives the
  // writer back SQLite's own. A database without a file of its own (in memory, temporary) is
  // left as it is. The writer makes and keeps it (Db::fold_log) and ends it before it closes,
  // and its close then folds and removes what is left of the log.
  explicit LogFolder(Db& writer, int64_t fold_pages = kFoldPages, int64_t bound_pages = kLogBoundPages);
  ~LogFolder();
  LogFolder(const LogFolder&) = delete;
  LogFolder& operator=(const LogFolder&) = delete;

  // Folds what the log holds and empties it unless somebody still reads from it; returns once
  // done. Waits for no reader or writer, so it holds off the desk only for that moment.
  void empty();
  // How many folds ran.
  int64_t folds();

  // Runs fn, a checkpoint of the writer's own, while no fold runs: two checkpoints never run at
  // once, and the second would find the log busy and copy nothing.
  template <typename Fn>
  void alone(Fn&& fn) {
    std::lock_guard<std::mutex> lock(folding_);
    fn();
  }

 private:
  static int committed(void* folder, sqlite3*, const char*, int frames);
  void run();
  void fold(bool truncate);

  sqlite3* writer_ = nullptr;
  int64_t fold_pages_, bound_pages_;
  int64_t grown_from_ = 0;  // the log's pages at the last fold asked for (the writer's thread)
  std::mutex mutex_, folding_;
  std::condition_variable wake_, folded_;
  bool due_ = false, stop_ = false;
  int64_t empties_asked_ = 0, empties_done_ = 0, folds_ = 0;
  Db folder_;
  std::thread thread_;
};

// A checkpoint in `mode` (TRUNCATE, ...) on the writer itself, clear of its folder's folds.
void checkpoint_writer(Db& writer, const char* mode);

}  // namespace crm
