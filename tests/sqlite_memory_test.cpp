// SQLite's small blocks from lists kept per thread: every size keeps its bytes through a resize,
// across the kept sizes and the C library's, and blocks may end on another thread than began them.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <thread>
#include <vector>

#include "db/sql.h"

namespace crm {
namespace {

void fill(unsigned char* p, int n, int seed) {
  for (int i = 0; i < n; ++i) p[i] = static_cast<unsigned char>((i * 7 + seed) % 251);
}
bool holds(const unsigned char* p, int n, int seed) {
  for (int i = 0; i < n; ++i)
    if (p[i] != static_cast<unsigned char>((i * 7 + seed) % 251)) return false;
  return true;
}

TEST(SqliteBlocks, EveryBlockKeepsItsBytesThroughAResize) {
  configure_sqlite();
  void* one = sqlite3_malloc(1);
  EXPECT_EQ(sqlite3_msize(one), 32u) << "SQLite's blocks come from the kept lists";
  sqlite3_free(one);
  const std::pair<int, int> resizes[] = {{1, 31},     {31, 33}, {100, 1024},  {1024, 1025}, {1025, 5000},
                                         {5000, 700}, {700, 3}, {3000, 2000}, {64, 64},     {1000, 100000}};
  for (const auto& [from, to] : resizes) {
    SCOPED_TRACE(std::to_string(from) + " to " + std::to_string(to));
    auto* p = static_cast<unsigned char*>(sqlite3_malloc(from));
    ASSERT_NE(p, nullptr);
    EXPECT_GE(sqlite3_msize(p), static_cast<sqlite3_uint64>(from));
    fill(p, from, from);
    auto* q = static_cast<unsigned char*>(sqlite3_realloc(p, to));
    ASSERT_NE(q, nullptr);
    EXPECT_GE(sqlite3_msize(q), static_cast<sqlite3_uint64>(to));
    EXPECT_TRUE(holds(q, std::min(from, to), from));
    fill(q, to, to);
    EXPECT_TRUE(holds(q, to, to));
    sqlite3_free(q);
  }
}

TEST(SqliteBlocks, BlocksBegunOnOneThreadEndOnAnother) {
  configure_sqlite();
  std::vector<void*> made;
  std::thread maker([&] {
    for (int i = 0; i < 2000; ++i) {
      made.push_back(sqlite3_malloc(1 + i % 1500));
      fill(static_cast<unsigned char*>(made.back()), 1 + i % 1500, i);
    }
    // Some freed here, so that this thread ends with blocks kept.
    for (int i = 0; i < 500; ++i) sqlite3_free(made[static_cast<size_t>(i)]);
  });
  maker.join();
  for (size_t i = 500; i < made.size(); ++i) {
    EXPECT_TRUE(holds(static_cast<unsigned char*>(made[i]), 1 + static_cast<int>(i) % 1500, static_cast<int>(i)));
    sqlite3_free(made[i]);
  }
  // The blocks freed here serve this thread's next ones.
  void* again = sqlite3_malloc(40);
  ASSERT_NE(again, nullptr);
  fill(static_cast<unsigned char*>(again), 40, 1);
  EXPECT_TRUE(holds(static_cast<unsigned char*>(again), 40, 1));
  sqlite3_free(again);
}

}  // namespace
}  // namespace crm
