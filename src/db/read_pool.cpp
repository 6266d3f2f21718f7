/*
 * Lends read-only connections, opened on demand up to a limit and returned by the Lease
 * destructor. The path has to be learned before take() can open anything. One mutex guards the
 * path, the idle list, the generation and open_, which counts idle readers, lent ones and those
 * being opened; connections are opened and closed outside it.
 */
#include "db/read_pool.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <thread>

namespace crm {

namespace {

// Each reader's page cache: a screen's rows and indexes stay in memory between its calls
// (tasks.list at 100,000 leads took 2.4x as long with SQLite's 2 MB), and eight readers hold
// at most 128 MiB.
constexpr int64_t kReaderCacheKib = 16384;

// hardware_concurrency may report 0, which becomes 2; 16 cores give 8.
size_t default_readers() {
  const size_t cores = std::thread::hardware_concurrency();
  return std::clamp<size_t>(cores, 2, 8);
}

}  // namespace

ReadPool::Lease::~Lease() { pool_.give_back(std::move(reader_)); }

ReadPool::ReadPool() : most_(default_readers()) {}
// With a limit of 0, take() would wait forever.
ReadPool::ReadPool(size_t most) : most_(std::max<size_t>(most, 1)) {}

bool ReadPool::knows_path() {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_known_;
}

void ReadPool::learn_path(Db& writer) {
  const char* file = writer.is_open() ? sqlite3_db_filename(writer.handle(), "main") : nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  path_ = file ? file : "";
  path_known_ = true;
}

bool ReadPool::has_file() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !path_.empty();
}

ReadPool::Lease ReadPool::take() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Either an idle reader or a spare slot ends the wait.
  freed_.wait(lock, [&] { return !idle_.empty() || open_ < most_; });
  if (!idle_.empty()) {
    std::unique_ptr<Reader> reader = std::move(idle_.back());
    idle_.pop_back();
    return Lease(*this, std::move(reader));
  }
  // Claims the slot before unlocking, so concurrent callers cannot exceed the limit. The
  // generation is copied along with the path, so a reset during the opening marks this reader as
  // outdated.
  ++open_;
  const std::string path = path_;
  const uint64_t generation = generation_;
  lock.unlock();
  try {
    auto reader = std::make_unique<Reader>(Reader{Db::open_reader(path), generation});
    reader->db.exec_batch("PRAGMA cache_size = -" + std::to_string(kReaderCacheKib) + ";");
    return Lease(*this, std::move(reader));
  } catch (...) {
    // Returns the claimed slot and wakes a waiter, which may then try to open its own.
    lock.lock();
    --open_;
    freed_.notify_one();
    throw;
  }
}

void ReadPool::give_back(std::unique_ptr<Reader> reader) {
  if (!reader) return;
  std::unique_lock<std::mutex> lock(mutex_);
  if (reader->generation != generation_ || !reader->db.is_open()) {
    --open_;
    lock.unlock();
    reader.reset();
    freed_.notify_one();
    return;
  }
  idle_.push_back(std::move(reader));
  lock.unlock();
  freed_.notify_one();
}

void ReadPool::reset() {
  std::vector<std::unique_ptr<Reader>> closing;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    closing.swap(idle_);
    // Lent readers stay counted until given back: with 5 open and 3 idle, 2 remain.
    open_ -= closing.size();
    path_.clear();
    path_known_ = false;
  }
  freed_.notify_all();
}

}  // namespace crm
