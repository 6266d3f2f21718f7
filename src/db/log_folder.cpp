#include "db/log_folder.h"

#include <sqlite3.h>

#include <iostream>

namespace crm {

namespace {

// Pages this connection has written to the log since it opened.
int64_t pages_written(Db& db) {
  int now = 0, highest = 0;
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_WRITE, &now, &highest, 0);
  return now;
}

}  // namespace

LogFolder::LogFolder(Db& writer, int64_t fold_pages) : fold_pages_(fold_pages) {
  const char* file = writer.is_open() ? sqlite3_db_filename(writer.handle(), "main") : nullptr;
  if (!file || !*file) return;
  try {
    folder_.emplace(Db::open(file));
    writer_fold_pages_ = query_int(writer, "PRAGMA wal_autocheckpoint");
    writer.exec_batch("PRAGMA wal_autocheckpoint = 0;");
  } catch (const std::exception& e) {
    // The writer then folds its log itself, as it always did.
    std::cerr << "[crm] log: " << e.what() << std::endl;
    folder_.reset();
    return;
  }
  written_at_fold_ = pages_written(writer);
  thread_ = std::thread([this] { run(); });
}

LogFolder::~LogFolder() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    last_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void LogFolder::stepped(Db& writer, bool last) {
  if (!thread_.joinable() || handed_back_) return;
  const int64_t written = pages_written(writer);
  const bool due = written - written_at_fold_ >= fold_pages_;
  if (due) written_at_fold_ = written;
  if (last) {
    handed_back_ = true;
    try {
      writer.exec_batch("PRAGMA wal_autocheckpoint = " + std::to_string(writer_fold_pages_) + ";");
    } catch (const std::exception& e) {
      std::cerr << "[crm] log: " << e.what() << std::endl;
    }
  }
  if (!due && !last) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    due_ = due_ || due;
    last_ = last_ || last;
  }
  wake_.notify_one();
}

void LogFolder::run() {
  for (;;) {
    bool last = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return due_ || last_; });
      due_ = false;
      last = last_;
    }
    try {
      // Passive: it copies what no reader still needs and waits for nobody.
      folder_->exec_batch("PRAGMA wal_checkpoint(PASSIVE);");
      // Folded beside the steps, the log never started over and holds the whole pass: once
      // nobody reads from it, it is emptied, or else it starts over at the next write. Not
      // waiting for anyone, this holds off writers only for that moment.
      if (last) folder_->exec_batch("PRAGMA busy_timeout = 0; PRAGMA wal_checkpoint(TRUNCATE);");
    } catch (const std::exception& e) {
      std::cerr << "[crm] log: " << e.what() << std::endl;
    }
    if (last) return;
  }
}

}  // namespace crm
