// A VFS laid over the system's own, for tests that watch or slow down what SQLite asks of the
// disk. Every call goes on to the system's VFS; the hooks see each read and write first, and
// each sync once it succeeded, with the flags the file was opened with (SQLITE_OPEN_MAIN_DB,
// SQLITE_OPEN_WAL, ...). Without memory mapping (version 2 of the file methods), so that every
// page read is seen. One at a time; unregistered when it goes, so the connections opened
// through it must be closed first.
#pragma once
#include <sqlite3.h>

#include <functional>

namespace crm::test {

class WatchedDisk {
 public:
  struct Hooks {
    std::function<void(int open_flags)> read, write, synced;
  };

  // With `as_default`, every connection opened without a VFS name goes through it.
  WatchedDisk(const char* name, Hooks hooks, bool as_default) {
    hooks_ = std::move(hooks);
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.pNext = nullptr;
    vfs_.zName = name;
    vfs_.szOsFile = static_cast<int>(sizeof(File)) + real_->szOsFile;
    vfs_.xOpen = open;
    sqlite3_vfs_register(&vfs_, as_default ? 1 : 0);
  }
  ~WatchedDisk() {
    sqlite3_vfs_unregister(&vfs_);
    hooks_ = {};
  }
  WatchedDisk(const WatchedDisk&) = delete;
  WatchedDisk& operator=(const WatchedDisk&) = delete;

 private:
  struct File {
    sqlite3_file base;
    sqlite3_file* real;  // the system's file, right after this one in SQLite's allocation
    int flags;
  };
  static inline sqlite3_vfs* real_ = nullptr;
  static inline Hooks hooks_;
  static sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  static int flags(sqlite3_file* f) { return reinterpret_cast<File*>(f)->flags; }
  static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
    auto* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    file->flags = flags;
    const int rc = real_->xOpen(real_, name, file->real, flags, out_flags);
    file->base.pMethods = file->real->pMethods ? &methods_ : nullptr;
    return rc;
  }
  static inline const sqlite3_io_methods methods_ = {
      2,
      [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); },
      [](sqlite3_file* f, void* b, int n, sqlite3_int64 at) {
        if (hooks_.read) hooks_.read(flags(f));
        return real(f)->pMethods->xRead(real(f), b, n, at);
      },
      [](sqlite3_file* f, const void* b, int n, sqlite3_int64 at) {
        if (hooks_.write) hooks_.write(flags(f));
        return real(f)->pMethods->xWrite(real(f), b, n, at);
      },
      [](sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); },
      [](sqlite3_file* f, int sync_flags) {
        const int rc = real(f)->pMethods->xSync(real(f), sync_flags);
        if (rc == SQLITE_OK && hooks_.synced) hooks_.synced(flags(f));
        return rc;
      },
      [](sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xLock(real(f), lock); },
      [](sqlite3_file* f, int lock) { return real(f)->pMethods->xUnlock(real(f), lock); },
      [](sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); },
      [](sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); },
      [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); },
      [](sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); },
      [](sqlite3_file* f, int region, int size, int extend, void volatile** out) {
        return real(f)->pMethods->xShmMap(real(f), region, size, extend, out);
      },
      [](sqlite3_file* f, int offset, int n, int lock_flags) {
        return real(f)->pMethods->xShmLock(real(f), offset, n, lock_flags);
      },
      [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); },
      [](sqlite3_file* f, int del) { return real(f)->pMethods->xShmUnmap(real(f), del); },
      nullptr,
      nullptr};
  sqlite3_vfs vfs_{};
};

}  // namespace crm::test
