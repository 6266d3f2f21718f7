// The writer's log is folded into the file by a thread of its own, never inside a desk commit,
// and what the desk committed is whole after the workspace closes. A VFS laid over the
// system's tells which thread wrote to the database file: in WAL mode only a fold does.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>

#include "db/log_folder.h"
#include "fixture.h"
#include "wait.h"
#include "watched_disk.h"

namespace crm::test {
namespace {

std::atomic<std::thread::id> desk_thread;
std::atomic<int64_t> desk_file_writes{0}, other_file_writes{0};

WatchedDisk::Hooks watch_file_writes() {
  WatchedDisk::Hooks hooks;
  hooks.write = [](int flags) {
    if (!(flags & SQLITE_OPEN_MAIN_DB)) return;
    ++(std::this_thread::get_id() == desk_thread.load() ? desk_file_writes : other_file_writes);
  };
  return hooks;
}

class LogFolding : public Workspace {
 protected:
  void SetUp() override {
    configure_sqlite();  // before the VFS starts SQLite
    disk.emplace("crm-test-fold-watch", watch_file_writes(), true);
    Workspace::SetUp();
    execute_sql(db(), "CREATE TABLE filler (body BLOB)");
    desk_thread = std::this_thread::get_id();
    desk_file_writes = 0;
    other_file_writes = 0;
  }
  void TearDown() override {
    Workspace::TearDown();
    disk.reset();
  }

  // Desk commits of some five pages each.
  void commit_pages(int commits) {
    for (int i = 0; i < commits; ++i)
      in_transaction(db(), [&] {
        for (int row = 0; row < 4; ++row) execute_sql(db(), "INSERT INTO filler VALUES (randomblob(4000))");
      });
  }

  int64_t log_bytes() {
    std::error_code ec;
    const auto size = std::filesystem::file_size(dir + "/crm.db-wal", ec);
    return ec ? 0 : static_cast<int64_t>(size);
  }

  std::optional<WatchedDisk> disk;
};

TEST_F(LogFolding, TheDeskNeverFoldsTheLogAndClosingLeavesTheFileWhole) {
  ASSERT_NE(db().log_folder(), nullptr) << "the workspace's writer has a folder";
  // Folds at 100 pages, so that a few hundred commits show several.
  db().fold_log(100, 400);
  LogFolder& folder = *db().log_folder();

  commit_pages(400);  // some 2,000 pages: twice what makes SQLite's writer fold its own log
  EXPECT_EQ(desk_file_writes, 0) << "no commit of the desk copied the log into the file";
  ASSERT_TRUE(eventually([&] { return folder.folds() > 0 && other_file_writes > 0; }));

  folder.empty();
  EXPECT_EQ(log_bytes(), 0) << "emptied while nobody reads";
  commit_pages(10);
  EXPECT_GT(log_bytes(), 0);
  EXPECT_LT(log_bytes(), 400 * 4096) << "the log started over";
  EXPECT_EQ(desk_file_writes, 0);

  app->readers.reset();
  app->db = Db();  // the folder ends, then the writer's close folds the rest and removes the log
  EXPECT_FALSE(std::filesystem::exists(dir + "/crm.db-wal"));
  Db reopened = Db::open(dir + "/crm.db");
  EXPECT_EQ(query_text(reopened, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(query_int(reopened, "SELECT COUNT(*) FROM filler"), 410 * 4);
}

// A checkpoint of the writer's own (a key moved out of the file) waits for a running fold
// instead of finding the log busy and copying nothing.
TEST_F(LogFolding, TheWritersOwnCheckpointRunsClearOfAFold) {
  db().fold_log(100, 1 << 20);
  for (int round = 0; round < 20; ++round) {
    commit_pages(30);
    checkpoint_writer(db(), "TRUNCATE");
    EXPECT_EQ(log_bytes(), 0) << round;
  }
}

}  // namespace
}  // namespace crm::test
