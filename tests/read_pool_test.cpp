// Operations that only read answer from the read pool: beside a long read of another
// connection and while the writer holds its lock, always with every committed write seen.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <vector>

#include "db/settings.h"
#include "fixture.h"
#include "lib/router.h"

namespace crm {
namespace {

using ReadPoolOps = test::Workspace;

// Runs one operation on a thread of its own; the caller waits for it with a bound.
std::future<OpAnswer> dispatch_beside(App& app, const std::string& op, const std::string& token) {
  return std::async(std::launch::async, [&app, op, token] { return dispatch_op(app, op, json::object(), token); });
}

constexpr auto kBound = std::chrono::seconds(20);

TEST_F(ReadPoolOps, ReadsAnswerBesideALongReadAndTheWritersLock) {
  const std::string token = sign_in_as("aziza", "agent");
  put_setting(db(), "branch", "Committed branch");

  // Another connection holds a read transaction open over the whole test.
  Db other = Db::open_reader(dir + "/crm.db");
  other.exec_batch("BEGIN");
  EXPECT_EQ(query_int(other, "SELECT COUNT(*) FROM users"), 1);

  // Kept past the lock below, so that a read that waits for it ends once the test lets go.
  std::vector<std::future<OpAnswer>> answers;
  // The writer holds the database lock and an uncommitted write, as a long operation would.
  std::unique_lock<std::mutex> lock(app->db_mutex);
  Savepoint writing(app->db);
  put_setting(app->db, "branch", "Not yet committed");

  for (const char* op : {"auth.me", "leads.list", "settings.get"}) {
    std::future<OpAnswer>& answer = answers.emplace_back(dispatch_beside(*app, op, token));
    ASSERT_EQ(answer.wait_for(kBound), std::future_status::ready) << op << " waited on the writer";
    const OpAnswer a = answer.get();
    EXPECT_TRUE(a.ok) << op << ": " << a.error;
    // What was committed, not the writer's change in progress.
    if (std::string(op) == "settings.get") {
      EXPECT_EQ(a.data.value()["branch"], "Committed branch");
    } else if (std::string(op) == "auth.me") {
      EXPECT_EQ(a.data.value()["username"], "aziza");
    }
  }
  writing.commit();
  lock.unlock();
  other.exec_batch("COMMIT");
  EXPECT_EQ(call("settings.get", json::object(), token)["branch"], "Not yet committed");
}

TEST_F(ReadPoolOps, AReaderNeverAnswersFromMemoryOlderThanTheLastCommit) {
  const std::string admin = sign_in_as("director", "admin");
  const std::string agent = sign_in_as("aziza", "agent");
  // Each step fills the reader's caches (settings, signed-in people), then the writer changes
  // what they hold; the next read must see the change.
  EXPECT_EQ(call("settings.get", json::object(), agent)["branch"], settings_defaults()["branch"]);
  call("settings.set", {{"patch", {{"branch", "Chilonzor branch"}}}}, admin);
  EXPECT_EQ(call("settings.get", json::object(), agent)["branch"], "Chilonzor branch");
  put_setting(db(), "branch", "Yunusobod branch");
  EXPECT_EQ(call("settings.get", json::object(), agent)["branch"], "Yunusobod branch");

  EXPECT_EQ(call("auth.me", json::object(), agent)["username"], "aziza");
  call("auth.logout", json::object(), agent);
  EXPECT_TRUE(call("auth.me", json::object(), agent).is_null());
  EXPECT_EQ(call_error("leads.list", json::object(), agent), "unauthorized: Sign in to continue.");
}

// A pooled read's snapshot begins at its first read of the file: what the writer or another
// connection committed just before the call is in its answer, call after call on the same
// reader.
TEST_F(ReadPoolOps, APooledReadSeesWhatWasCommittedJustBeforeIt) {
  const std::string token = sign_in_as("aziza", "agent");
  Db other = Db::open(dir + "/crm.db");
  for (int i = 1; i <= 6; ++i) {
    Db& writer = i % 2 ? db() : other;
    execute_sql(writer, "INSERT INTO templates (name, channel, body, updated_at) VALUES (?1, 'sms', 'Hello', 'x')",
                {"Template " + std::to_string(i)});
    const json listed = call("templates.list", json::object(), token);
    ASSERT_EQ(listed.size(), size_t(i)) << listed.dump();
    EXPECT_EQ(listed.back()["name"], "Template " + std::to_string(i));
  }
}

TEST_F(ReadPoolOps, EveryReadingOperationRunsOnAReadOnlyConnection) {
  const std::string admin = sign_in_as("director", "admin");
  size_t reading = 0;
  for (const auto& [name, entry] : operations()) {
    if (entry.run != OpRun::reads || !entry.handler) continue;
    ++reading;
    const OpAnswer a = dispatch_op(*app, name, json::object(), admin);
    // One that wrote would fail here: the pool's connections are opened read-only.
    EXPECT_TRUE(a.ok) << name << ": " << a.error;
  }
  EXPECT_GT(reading, 0u);
}

}  // namespace
}  // namespace crm
