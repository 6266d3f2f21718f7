// Read-only connections to the workspace file for the operations that only read. WAL lets
// them read beside the one connection that writes (App::db), so a long read or a write in
// progress holds up none of them. Thread-safe: each connection serves one caller at a time.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/sql.h"

namespace crm {

class ReadPool {
 public:
  // One read-only connection.
  struct Reader {
    Db db;
    uint64_t generation = 0;  // the pool's generation it was opened in
  };

  // A reader taken from the pool for one use; given back when the lease ends.
  class Lease {
   public:
    Lease(ReadPool& pool, std::unique_ptr<Reader> reader) : pool_(pool), reader_(std::move(reader)) {}
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Reader& reader() { return *reader_; }

   private:
    ReadPool& pool_;
    std::unique_ptr<Reader> reader_;
  };

  // At most `most` connections are open at once (one per core, at least two, at most eight).
  ReadPool();
  explicit ReadPool(size_t most);

  // Learns the file to open from the writing connection, once.
  // A temporary or in-memory database has no file to open again: then there are no readers.
  bool knows_path();
  void learn_path(Db& writer);
  bool has_file();
  // A free reader of the file, opened at first need; waits while all of them are in use.
  Lease take();
  // How many connections may be open at once.
  size_t most() const { return most_; }
  // Closes every idle reader and forgets the file (the workspace was opened again).
  void reset();

 private:
  void give_back(std::unique_ptr<Reader> reader);

  std::mutex mutex_;
  std::condition_variable freed_;
  std::string path_;
  bool path_known_ = false;
  size_t most_;
  size_t open_ = 0;
  uint64_t generation_ = 0;  // bumped by reset: a reader of an older one is closed when given back
  std::vector<std::unique_ptr<Reader>> idle_;
};

}  // namespace crm
