#include "db/log_writes.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace crm {

namespace {

constexpr size_t kGatheredMax = 1 << 20;  // a commit larger than this goes over in several writes
constexpr int kFrameHeaderBytes = 24;
// The system's VFS writes at most this much in one call: it keeps only the low 17 bits of a
// count, so a larger one would be cut short (or to nothing, and taken for a full disk).
constexpr size_t kWriteMax = 0x1ffff;

sqlite3_vfs* system_vfs = nullptr;
sqlite3_vfs gathering_vfs;

// A log file: the system's file right after this one in SQLite's allocation, and the writes
// not yet handed over, which begin at `at`.
struct LogFile {
  sqlite3_file base;
  sqlite3_file* real;
  std::vector<char>* gathered;
  sqlite3_int64 at;
  bool commit_page_next;  // the last write was a commit's frame header: its page ends the commit
};

LogFile* log_file(sqlite3_file* f) { return reinterpret_cast<LogFile*>(f); }
sqlite3_file* real(sqlite3_file* f) { return log_file(f)->real; }

// Writes n bytes at `at` in pieces the system's VFS takes whole.
int write_whole(sqlite3_file* real, const char* data, size_t n, sqlite3_int64 at) {
  int rc = SQLITE_OK;
  for (size_t done = 0; rc == SQLITE_OK && done < n;) {
    const size_t piece = std::min(n - done, kWriteMax);
    rc = real->pMethods->xWrite(real, data + done, static_cast<int>(piece), at + static_cast<sqlite3_int64>(done));
    done += piece;
  }
  return rc;
}

int hand_over(LogFile* f) {
  if (!f->gathered || f->gathered->empty()) return SQLITE_OK;
  const int rc = write_whole(f->real, f->gathered->data(), f->gathered->size(), f->at);
  f->gathered->clear();
  return rc;
}
int hand_over(sqlite3_file* f) { return hand_over(log_file(f)); }

// A frame header's bytes 4-7 hold, for a commit's last frame, the file's size in pages after
// it, and 0 otherwise.
bool commits(const void* header) {
  const auto* b = static_cast<const unsigned char*>(header);
  return (b[4] | b[5] | b[6] | b[7]) != 0;
}

int log_write(sqlite3_file* file, const void* data, int n, sqlite3_int64 at) {
  LogFile* f = log_file(file);
  if (!f->gathered) return write_whole(f->real, static_cast<const char*>(data), static_cast<size_t>(n), at);
  std::vector<char>& gathered = *f->gathered;
  const bool follows = !gathered.empty() && at == f->at + static_cast<sqlite3_int64>(gathered.size());
  if (!gathered.empty() && (!follows || gathered.size() + static_cast<size_t>(n) > kGatheredMax)) {
    const int rc = hand_over(f);
    if (rc != SQLITE_OK) return rc;
  }
  if (static_cast<size_t>(n) > kWriteMax) return write_whole(f->real, static_cast<const char*>(data), n, at);
  if (gathered.empty()) f->at = at;
  const auto* bytes = static_cast<const char*>(data);
  try {
    gathered.insert(gathered.end(), bytes, bytes + n);
  } catch (const std::bad_alloc&) {
    // Without room, what is gathered goes over first and this write after it.
    int rc = hand_over(f);
    if (rc == SQLITE_OK) rc = f->real->pMethods->xWrite(f->real, data, n, at);
    if (rc != SQLITE_OK) return rc;
  }
  if (f->commit_page_next) {
    f->commit_page_next = false;
    return hand_over(f);
  }
  f->commit_page_next = n == kFrameHeaderBytes && commits(data);
  return SQLITE_OK;
}

const sqlite3_io_methods log_methods = {
    3,
    [](sqlite3_file* f) {
      const int rc = hand_over(f);
      const int closed = real(f)->pMethods ? real(f)->pMethods->xClose(real(f)) : SQLITE_OK;
      delete log_file(f)->gathered;
      return rc != SQLITE_OK ? rc : closed;
    },
    [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
      const int rc = hand_over(f);
      return rc != SQLITE_OK ? rc : real(f)->pMethods->xRead(real(f), b, n, at);
    },
    log_write,
    [](sqlite3_file* f, sqlite3_int64 size) {
      const int rc = hand_over(f);
      return rc != SQLITE_OK ? rc : real(f)->pMethods->xTruncate(real(f), size);
    },
    [](sqlite3_file* f, int flags) {
      const int rc = hand_over(f);
      return rc != SQLITE_OK ? rc : real(f)->pMethods->xSync(real(f), flags);
    },
    [](sqlite3_file* f, sqlite3_int64* size) {
      const int rc = hand_over(f);
      return rc != SQLITE_OK ? rc : real(f)->pMethods->xFileSize(real(f), size);
    },
    [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
    [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
    [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
    [](sqlite3_file* f, int op, void* arg) {
      const int rc = hand_over(f);
      return rc != SQLITE_OK ? rc : real(f)->pMethods->xFileControl(real(f), op, arg);
    },
    [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
    [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
    [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
      return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
    },
    [](sqlite3_file* f, int offset, int n, int flags) {
      return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
    },
    [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
    [](sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); },
    [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
      const int rc = hand_over(f);
      return rc != SQLITE_OK ? rc : real(f)->pMethods->xFetch(real(f), at, n, out);
    },
    [](sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); },
};

// Every file but a log and a statement's undo is the system's own, opened in place; a log gets
// the gathering methods. A statement's undo is kept in memory up to a bound (configure_sqlite)
// and then written to its file in one write of the whole bound, more than the system's VFS
// takes at once (it took the short write for a full disk): its writes only go over in pieces.
int open_file(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  const bool gathers = flags & SQLITE_OPEN_WAL;
  if (!gathers && !(flags & SQLITE_OPEN_SUBJOURNAL)) return system_vfs->xOpen(system_vfs, name, f, flags, out_flags);
  LogFile* file = log_file(f);
  file->gathered = nullptr;
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->base.pMethods = nullptr;
  file->real->pMethods = nullptr;
  int rc = system_vfs->xOpen(system_vfs, name, file->real, flags, out_flags);
  // The system's file must have every method a log's are asked for.
  if (rc == SQLITE_OK && file->real->pMethods->iVersion < 3) rc = SQLITE_CANTOPEN;
  if (rc == SQLITE_OK && gathers) {
    // Empty until the first write: a reader's log never holds anything.
    try {
      file->gathered = new std::vector<char>();
    } catch (const std::bad_alloc&) {
      rc = SQLITE_NOMEM;
    }
  }
  if (rc != SQLITE_OK) {
    if (file->real->pMethods) file->real->pMethods->xClose(file->real);
    return rc;
  }
  file->at = 0;
  file->commit_page_next = false;
  file->base.pMethods = &log_methods;
  return SQLITE_OK;
}

}  // namespace

void gather_log_writes() {
  static std::once_flag once;
  std::call_once(once, [] {
    system_vfs = sqlite3_vfs_find(nullptr);
    if (!system_vfs) return;
    gathering_vfs = *system_vfs;
    gathering_vfs.pNext = nullptr;
    gathering_vfs.zName = "crm-gathered-log";
    gathering_vfs.szOsFile = std::max(system_vfs->szOsFile, static_cast<int>(sizeof(LogFile)) + system_vfs->szOsFile);
    gathering_vfs.xOpen = open_file;
    sqlite3_vfs_register(&gathering_vfs, 1);
  });
}

}  // namespace crm
