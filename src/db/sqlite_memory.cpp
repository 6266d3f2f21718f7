#include "db/sqlite_memory.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace crm {

namespace {

constexpr int64_t kBlockStep = 32;      // kept blocks are multiples of this
constexpr int64_t kLargestKept = 1024;  // larger ones are the C library's alone
constexpr int kBlockClasses = static_cast<int>(kLargestKept / kBlockStep);
constexpr int kKeptPerClass = 64;    // a thread keeps at most about 1 MiB
constexpr size_t kBlockHeader = 16;  // the block's size, keeping 16-byte alignment

struct FreeBlock {
  FreeBlock* next;
};

// Trivially destructible, so that it can still be read while the thread's other objects go.
struct BlockLists {
  FreeBlock* head[kBlockClasses];
  int count[kBlockClasses];
  bool armed;   // the closer below is set for this thread
  bool closed;  // the thread is ending: freed blocks go back to the C library
};
thread_local BlockLists t_block_lists{};

// Gives a thread's kept blocks back when the thread ends, so that threads that come and go
// keep nothing.
struct BlockListsCloser {
  ~BlockListsCloser() {
    BlockLists& lists = t_block_lists;
    lists.closed = true;
    for (int c = 0; c < kBlockClasses; ++c)
      while (FreeBlock* b = lists.head[c]) {
        lists.head[c] = b->next;
        std::free(reinterpret_cast<char*>(b) - kBlockHeader);
      }
  }
  void arm() {}
};
thread_local BlockListsCloser t_block_lists_closer;

int64_t kept_size(int64_t n) { return (n + kBlockStep - 1) / kBlockStep * kBlockStep; }
uint64_t& size_of(void* p) { return *reinterpret_cast<uint64_t*>(static_cast<char*>(p) - kBlockHeader); }

void* fresh_block(int64_t size) {
  void* raw = std::malloc(kBlockHeader + static_cast<size_t>(size));
  if (!raw) return nullptr;
  void* p = static_cast<char*>(raw) + kBlockHeader;
  size_of(p) = static_cast<uint64_t>(size);
  return p;
}

void* block_malloc(int n) {
  if (n <= 0) return nullptr;
  if (n > kLargestKept) return fresh_block(n);
  const int64_t size = kept_size(n);
  BlockLists& lists = t_block_lists;
  const int c = static_cast<int>(size / kBlockStep) - 1;
  if (FreeBlock* b = lists.head[c]) {
    lists.head[c] = b->next;
    --lists.count[c];
    return b;
  }
  return fresh_block(size);
}

void block_free(void* p) {
  if (!p) return;
  const uint64_t size = size_of(p);
  BlockLists& lists = t_block_lists;
  if (size <= static_cast<uint64_t>(kLargestKept) && !lists.closed) {
    const int c = static_cast<int>(size / kBlockStep) - 1;
    if (lists.count[c] < kKeptPerClass) {
      if (!lists.armed) {
        lists.armed = true;
        t_block_lists_closer.arm();
      }
      auto* b = static_cast<FreeBlock*>(p);
      b->next = lists.head[c];
      lists.head[c] = b;
      ++lists.count[c];
      return;
    }
  }
  std::free(static_cast<char*>(p) - kBlockHeader);
}

int block_size(void* p) { return p ? static_cast<int>(size_of(p)) : 0; }

int block_roundup(int n) { return n > 0 && n <= kLargestKept ? static_cast<int>(kept_size(n)) : n; }

void* block_realloc(void* p, int n) {
  if (!p) return block_malloc(n);
  const uint64_t size = size_of(p);
  if (n <= 0) return nullptr;
  const bool kept = n <= kLargestKept;
  if (kept && static_cast<uint64_t>(kept_size(n)) == size) return p;
  if (!kept && size > static_cast<uint64_t>(kLargestKept)) {
    // A large block grows or shrinks where the C library can.
    void* raw = std::realloc(static_cast<char*>(p) - kBlockHeader, kBlockHeader + static_cast<size_t>(n));
    if (!raw) return nullptr;
    void* q = static_cast<char*>(raw) + kBlockHeader;
    size_of(q) = static_cast<uint64_t>(n);
    return q;
  }
  void* q = block_malloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, std::min<size_t>(size, static_cast<size_t>(n)));
  block_free(p);
  return q;
}

int lists_init(void*) { return SQLITE_OK; }
void lists_shutdown(void*) {}

}  // namespace

void use_sqlite_block_lists() {
  static const sqlite3_mem_methods methods = {block_malloc,  block_free, block_realloc,  block_size,
                                              block_roundup, lists_init, lists_shutdown, nullptr};
  sqlite3_config(SQLITE_CONFIG_MALLOC, &methods);
}

}  // namespace crm
