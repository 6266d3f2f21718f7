#include "db/log_folder.h"

#include <sqlite3.h>

#include <iostream>

namespace crm {

namespace {
constexpr int kEmptyingWait = 20;  // ms
}  // namespace

LogFolder::LogFolder(Db& writer, int64_t fold_pages, int64_t bound_pages)
    : fold_pages_(fold_pages), bound_pages_(bound_pages) {
  const char* file = writer.is_open() ? sqlite3_db_filename(writer.handle(), "main") : nullptr;
  if (!file || !*file) return;
  try {
    folder_ = Db::open(file);
  } catch (const std::exception& e) {
    // The writer then folds its log itself, as SQLite does by default.
    std::cerr << "[crm] log: " << e.what() << std::endl;
    return;
  }
  // The hook takes the place of the writer's own folding, which is SQLite's hook of the same kind.
  writer_ = writer.handle();
  sqlite3_wal_hook(writer_, committed, this);
  thread_ = std::thread([this] { run(); });
}

LogFolder::~LogFolder() {
  if (!thread_.joinable()) return;
  // The writer folds its own log again, with SQLite's default.
  sqlite3_wal_autocheckpoint(writer_, 1000);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

// After each commit of the writer, on its thread, with the pages the log now holds.
int LogFolder::committed(void* folder, sqlite3*, const char*, int frames) {
  auto* self = static_cast<LogFolder*>(folder);
  if (frames < self->grown_from_) self->grown_from_ = 0;  // the log started over
  if (frames - self->grown_from_ < self->fold_pages_) return SQLITE_OK;
  self->grown_from_ = frames;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->due_ = true;
  }
  self->wake_.notify_one();
  return SQLITE_OK;
}

void LogFolder::empty() {
  if (!thread_.joinable()) return;
  std::unique_lock<std::mutex> lock(mutex_);
  const int64_t asked = ++empties_asked_;
  wake_.notify_one();
  folded_.wait(lock, [&] { return empties_done_ >= asked; });
}

int64_t LogFolder::folds() {
  std::lock_guard<std::mutex> lock(mutex_);
  return folds_;
}

void LogFolder::run() {
  for (;;) {
    int64_t emptying = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return due_ || stop_ || empties_asked_ > empties_done_; });
      if (stop_) break;
      due_ = false;
      emptying = empties_asked_;
    }
    fold(emptying > empties_done_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++folds_;
      empties_done_ = emptying;
    }
    folded_.notify_all();
  }
  // Nobody waits for an empty log any more.
  std::lock_guard<std::mutex> lock(mutex_);
  empties_done_ = empties_asked_;
  folded_.notify_all();
}

void LogFolder::fold(bool truncate) {
  std::lock_guard<std::mutex> alone(folding_);
  try {
    // Passive: it copies what no reader still needs and waits for nobody. (The pragma, unlike
    // sqlite3_wal_checkpoint, first opens the log on a connection that has read nothing yet.)
    const json folded = query_row(folder_, "PRAGMA wal_checkpoint(PASSIVE)");
    if (truncate || folded.value("log", int64_t{0}) >= bound_pages_) {
      // Emptied, the log starts over at the next commit. It waits for the writer's lock, and
      // then (holding the desk's commits off) for the readers, only briefly: otherwise it stays
      // a passive fold, and the next one tries again.
      sqlite3_busy_timeout(folder_.handle(), kEmptyingWait);
      query_row(folder_, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
  } catch (const std::exception& e) {
    std::cerr << "[crm] log: " << e.what() << std::endl;
  }
}

void checkpoint_writer(Db& writer, const char* mode) {
  auto run = [&] { writer.exec_batch(std::string("PRAGMA wal_checkpoint(") + mode + ");"); };
  if (LogFolder* folder = writer.log_folder()) folder->alone(run);
  else run();
}

}  // namespace crm
