// A commit's log reaches the kernel in a few writes, not two per page, and all of it before
// the commit returns: another connection (its own descriptor, as after a kill of the program)
// finds every commit whole, a small one, one larger than what is gathered at once, and one
// whose pages spilled from the cache before it committed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "db/sql.h"
#include "temp_dir.h"

namespace crm::test {
namespace {

// The write system calls this process has made so far.
int64_t write_calls() {
  std::ifstream io("/proc/self/io");
  for (std::string key; io >> key;) {
    int64_t value = 0;
    io >> value;
    if (key == "syscw:") return value;
  }
  return -1;
}

class LogWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_temp_dir();
    writer = Db::open(dir + "/crm.db");
    writer.exec_batch(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA wal_autocheckpoint = 0;"
        "CREATE TABLE rows (n INTEGER, body BLOB);");
    reader = Db::open_reader(dir + "/crm.db");
  }
  void TearDown() override {
    reader = Db();
    writer = Db();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // One transaction of `rows` rows of 3,000 bytes, a page each.
  void commit_rows(int rows) {
    in_transaction(writer, [&] {
      for (int i = 0; i < rows; ++i)
        execute_sql(writer, "INSERT INTO rows VALUES (?1, randomblob(3000))", {int64_t{i}});
    });
  }

  std::string dir;
  Db writer, reader;
};

TEST_F(LogWrites, ACommitOfAHundredPagesTakesAFewWrites) {
  commit_rows(1);
  const int64_t before = write_calls();
  ASSERT_GE(before, 0);
  commit_rows(100);
  // Some 412 KB of frames in pieces of at most 128 KiB; page by page it was over 200 calls.
  EXPECT_LE(write_calls() - before, 6);
}

TEST_F(LogWrites, EveryCommitIsWholeForAnotherConnectionOnceItReturns) {
  struct Case {
    const char* what;
    int rows;
    const char* before;
  };
  const Case cases[] = {
      {"one page", 1, ""},
      {"more than what is gathered at once", 600, ""},
      {"its pages spilled from the cache first", 400, "PRAGMA cache_size = 20;"},
  };
  int64_t total = 0;
  for (const Case& c : cases) {
    writer.exec_batch(c.before);
    commit_rows(c.rows);
    total += c.rows;
    EXPECT_EQ(query_int(reader, "SELECT COUNT(*) FROM rows"), total) << c.what;
    EXPECT_EQ(query_text(reader, "PRAGMA quick_check"), "ok") << c.what;
  }
  // And from a connection that reads the log from its start.
  Db fresh = Db::open_reader(dir + "/crm.db");
  EXPECT_EQ(query_int(fresh, "SELECT COUNT(*) FROM rows"), total);
  EXPECT_EQ(query_text(fresh, "PRAGMA integrity_check"), "ok");
}

// A statement's undo outgrows the memory kept for it and goes to a file in one large write:
// the statement must still succeed, and undoing it must give back every page.
TEST(StatementUndo, AStatementWhoseUndoOutgrowsMemorySucceedsAndUndoes) {
  const std::string dir = make_temp_dir();
  {
    Db db = Db::open(dir + "/crm.db");
    db.exec_batch(
        "PRAGMA journal_mode = WAL; CREATE TABLE rows (n INTEGER, body BLOB);"
        "WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < 6000)"
        " INSERT INTO rows SELECT n, randomblob(3500) FROM i;");
    const auto before = query_text(db, "SELECT group_concat(hex(substr(body, 1700, 16)), '') FROM rows");
    // Some 24 MB of pages that held rows before the savepoint, all kept for its undo.
    db.exec_batch("BEGIN; SAVEPOINT step; UPDATE rows SET body = zeroblob(3500);");
    EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM rows WHERE body = zeroblob(3500)"), 6000);
    db.exec_batch("ROLLBACK TO step; RELEASE step; COMMIT;");
    EXPECT_EQ(query_text(db, "SELECT group_concat(hex(substr(body, 1700, 16)), '') FROM rows"), before);
    EXPECT_EQ(query_text(db, "PRAGMA integrity_check"), "ok");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace crm::test
