// The router's order, the open operations and one transaction per operation.
#include <argon2.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>

#include "db/clock.h"
#include "db/settings.h"
#include "fixture.h"
#include "lib/bridge.h"
#include "lib/crm_command.h"
#include "lib/router.h"
#include "wait.h"

namespace crm {
namespace {

using Router = test::Workspace;

// Notes when the connection starts a statement whose text holds `needle`: a step the code
// under test must have reached, seen without waiting for a guessed time.
class StatementWatch {
 public:
  StatementWatch(Db& db, std::string needle) : db_(db), needle_(std::move(needle)) {
    sqlite3_trace_v2(
        db_.handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* self, void*, void* sql) {
          auto* watch = static_cast<StatementWatch*>(self);
          if (std::string_view(static_cast<const char*>(sql)).find(watch->needle_) != std::string_view::npos)
            watch->seen_ = true;
          return 0;
        },
        this);
  }
  ~StatementWatch() { sqlite3_trace_v2(db_.handle(), 0, nullptr, nullptr); }
  StatementWatch(const StatementWatch&) = delete;
  StatementWatch& operator=(const StatementWatch&) = delete;
  // Waits (with a bound) until the statement has started; answers whether it did.
  bool reached() {
    return test::eventually([this] { return seen_.load(); });
  }

 private:
  Db& db_;
  std::string needle_;
  std::atomic<bool> seen_{false};
};

TEST_F(Router, RefusesWithoutAUserBeforeItKnowsTheOperation) {
  const std::string token = sign_in_as("aziza", "agent");
  struct Case {
    std::string op;
    bool with_token;
    std::string error;  // "" for success
  } cases[] = {
      {"", false, "unauthorized: Sign in to continue."},
      {"", true, "not_found: Unknown operation ``."},
      {"nothing", false, "unauthorized: Sign in to continue."},
      {"nothing", true, "not_found: Unknown operation `nothing`."},
      {"leads.list ", true, "not_found: Unknown operation `leads.list `."},
      {"Auth.me", true, "not_found: Unknown operation `Auth.me`."},
      {"auth.me", false, ""},
      {"auth.me", true, ""},
      {"auth.logout", false, "unauthorized: Sign in to continue."},
      {"centre", false, "unauthorized: Sign in to continue."},
      {"centre", true, "not_found: Unknown operation `centre`."},
      {"leads.get", false, "unauthorized: Sign in to continue."},
      {"demo.pulse", false, "unauthorized: Sign in to continue."},
      {"demo.pulse", true, "invalid: This only works in the sample workspace."},
      {"demo.pulses", true, "not_found: Unknown operation `demo.pulses`."},
  };
  for (const Case& c : cases) {
    OpAnswer a = dispatch_op(*app, c.op, json::object(), c.with_token ? std::optional(token) : std::nullopt);
    EXPECT_EQ(a.ok ? "" : a.error, c.error) << "'" << c.op << "'" << (c.with_token ? " with token" : "");
  }
}

TEST_F(Router, AuthMeAnswersTheUserWithoutTheHash) {
  EXPECT_TRUE(call("auth.me").is_null());
  EXPECT_TRUE(call("auth.me", json::object(), std::string("")).is_null());
  json me = call("auth.me", json::object(), sign_in_as("aziza", "admin"));
  EXPECT_EQ(me["username"], "aziza");
  EXPECT_EQ(me["active"], true);
  EXPECT_FALSE(me.contains("password_hash"));
}

TEST_F(Router, AFailureHalfWayRollsBackTheWholeOperation) {
  OpAnswer a = answer_for_exception([&] {
    try {
      run_in_transaction(*app, [](Db& db) -> json {
        put_setting(db, "centre_name", "Half written");
        throw std::runtime_error("disk on fire");
      });
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  }());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "error: disk on fire");
  EXPECT_FALSE(get_setting(db(), "centre_name").has_value());
  // The lock is free and the next operation works.
  EXPECT_TRUE(call("auth.me").is_null());
  run_in_transaction(*app, [](Db& db) -> json {
    put_setting(db, "centre_name", "Whole");
    return nullptr;
  });
  EXPECT_EQ(get_setting(db(), "centre_name"), json("Whole"));
}

TEST_F(Router, AWriteWaitsForAnotherConnectionsWriteInsteadOfFailing) {
  const std::string token = sign_in_as("aziza", "admin");
  // Another connection to the file (a tool, or a second program before the folder lock)
  // holds the write lock for a moment and then commits.
  Db other = Db::open(dir + "/crm.db");
  // No flush to disk on its commit: on a busy machine that flush alone can outlast the wait.
  execute_sql(other, "PRAGMA synchronous = OFF");
  execute_sql(other, "BEGIN IMMEDIATE");
  execute_sql(other, "INSERT INTO settings (key, value_json) VALUES ('centre_name', '\"Elsewhere\"')");
  // Committed once the operation has asked for the write lock, so that it meets the lock.
  StatementWatch writing(db(), "BEGIN IMMEDIATE");
  std::thread release([&] {
    writing.reached();
    execute_sql(other, "COMMIT");
  });
  // The operation reads its session first and writes after: it waits for the lock.
  OpAnswer a = dispatch_op(*app, "settings.set", {{"patch", {{"centre_name", "Here"}}}}, token);
  release.join();
  EXPECT_TRUE(a.ok) << a.error;
  EXPECT_EQ(get_setting(db(), "centre_name"), json("Here"));
}

TEST_F(Router, ReadsAnswerWhileAnotherConnectionHoldsTheWriteLockAndWritesStillWait) {
  const std::string token = sign_in_as("aziza", "admin");
  call("auth.me", json::object(), token);  // the session is known
  Db other = Db::open(dir + "/crm.db");
  execute_sql(other, "BEGIN IMMEDIATE");
  execute_sql(other, "INSERT INTO settings (key, value_json) VALUES ('centre_name', '\"Elsewhere\"')");
  // Reads take no write lock: they answer at once, from what was committed.
  for (const char* op : {"auth.me", "leads.list", "tasks.list", "settings.get", "catalog.get"}) {
    const auto t0 = std::chrono::steady_clock::now();
    OpAnswer a = dispatch_op(*app, op, json::object(), token);
    EXPECT_TRUE(a.ok) << op << ": " << a.error;
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2)) << op << " waited for the lock";
  }
  EXPECT_NE(call("settings.get", json::object(), token)["centre_name"], "Elsewhere");
  // A write still waits for the other connection, and one operation's writes land together.
  StatementWatch writing(db(), "BEGIN IMMEDIATE");
  std::thread release([&] {
    writing.reached();
    execute_sql(other, "COMMIT");
  });
  OpAnswer w = dispatch_op(*app, "settings.set", {{"patch", {{"centre_name", "Here"}}}}, token);
  release.join();
  EXPECT_TRUE(w.ok) << w.error;
  EXPECT_EQ(call("settings.get", json::object(), token)["centre_name"], "Here");
}

TEST_F(Router, ASignInChecksItsPasswordWithoutHoldingTheDatabase) {
  const std::string reader = sign_in_as("aziza", "agent");
  // A hash that takes long to check: verification follows the costs the hash names.
  unsigned char salt[16] = {7};
  char slow_hash[256];
  ASSERT_EQ(argon2id_hash_encoded(40, 19456, 1, "right-pass", 10, salt, sizeof salt, 32, slow_hash, sizeof slow_hash),
            ARGON2_OK);
  insert_row(db(), "users",
             {{"username", "slow"},
              {"password_hash", slow_hash},
              {"full_name", "Slow"},
              {"role", "agent"},
              {"created_at", now_iso()}});
  // Once the guess has read the hash it checks, only the slow check is left.
  StatementWatch hash_read(db(), "password_hash FROM users");
  std::atomic<bool> guessed{false};
  OpAnswer guess;
  std::thread guesser([&] {
    guess = dispatch_op(*app, "auth.login", {{"username", "slow"}, {"password", "wrong-pass"}}, std::nullopt);
    guessed = true;
  });
  const bool checking = hash_read.reached();
  OpAnswer read = dispatch_op(*app, "auth.me", json::object(), reader);
  const bool read_while_checking = !guessed;
  guesser.join();
  ASSERT_TRUE(checking) << "the guess never read the account";
  EXPECT_TRUE(read.ok);
  EXPECT_TRUE(read_while_checking) << "another user's read waited for the password check";
  EXPECT_EQ(guess.error, "invalid: The username or password is not right.");
  // The right password still signs in, and a session is made only then.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sessions"), 1);
  json login = call("auth.login", {{"username", " SLOW "}, {"password", "right-pass"}});
  EXPECT_EQ(login["user"]["username"], "slow");
  EXPECT_FALSE(login["user"].contains("password_hash"));
  EXPECT_EQ(call("auth.me", json::object(), login["token"].get<std::string>())["username"], "slow");
}

TEST_F(Router, BridgeAnswerShapes) {
  struct Case {
    std::string method;
    std::string body;
    std::string reply;
  } cases[] = {
      {"GET", "", R"({"data":"Orrinvale CRM core","ok":true})"},
      {"OPTIONS", "", R"({"data":"Orrinvale CRM core","ok":true})"},
      {"POST", "", R"({"error":"invalid: The request is not JSON.","ok":false})"},
      {"POST", "{nope", R"({"error":"invalid: The request is not JSON.","ok":false})"},
      {"POST", "\xff\xfe", R"({"error":"invalid: The request could not be read.","ok":false})"},
      {"POST", "[1,2]", R"({"error":"unauthorized: Sign in to continue.","ok":false})"},
      {"POST", "42", R"({"error":"unauthorized: Sign in to continue.","ok":false})"},
      {"POST", R"({"op":"auth.me"})", R"({"data":null,"ok":true})"},
      {"POST", R"({"op":"auth.me","token":5})", R"({"data":null,"ok":true})"},
      {"POST", R"({"op":"leads.list","args":{}})", R"({"error":"unauthorized: Sign in to continue.","ok":false})"},
  };
  for (const Case& c : cases) {
    BridgeReply r = bridge_request(*app, c.method, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.reply) << c.method << " " << c.body;
  }
}

// A long answer is written once, from its rows: the crm command sends that text and the
// bridge wraps it in the envelope unchanged, the same bytes the envelope of its value gives.
TEST_F(Router, AWrittenAnswerTravelsAsItsText) {
  const std::string token = sign_in_as("lead", "admin");
  const int64_t stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New \"one\""}});
  for (const char* name : {"Dilnoza \"Dili\" Karimova", "\xd0\x8e\xd0\xb7 \xff", "Tab\there"})
    insert_row(db(), "leads",
               {{"full_name", name},
                {"stage_id", stage},
                {"tags", json::array({"a", "\xd1\x8f"})},
                {"created_at", now_iso()},
                {"updated_at", now_iso()},
                {"stage_changed_at", now_iso()}});
  const json args = {{"sort", "full_name"}};
  OpAnswer answer = dispatch_op(*app, "leads.list", args, token);
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.data.is_written());
  const std::string text = std::move(answer.data).text();
  const json value = json::parse(text);
  EXPECT_EQ(value["total"], 3);
  EXPECT_EQ(text, value.dump());
  const CrmReply crm = crm_blocking_task(*app, CrmCall{"leads.list", args, token});
  EXPECT_EQ(crm.text, text);
  const BridgeReply bridged =
      bridge_request(*app, "POST", json{{"op", "leads.list"}, {"args", args}, {"token", token}}.dump());
  EXPECT_EQ(bridged.body, R"({"data":)" + text + R"(,"ok":true})");
  EXPECT_EQ(bridged.body, json({{"data", value}, {"ok", true}}).dump());
}

TEST(BridgeOrigin, OnlyLoopbackPagesAreAnswered) {
  struct Case {
    std::string origin;
    bool has_origin;
    std::string host;
    std::optional<std::string> allowed;
  } cases[] = {
      {"", false, "127.0.0.1:5184", "*"},
      {"", false, "localhost:5184", "*"},
      {"", false, "[::1]:5184", "*"},
      {"http://127.0.0.1:5183", true, "127.0.0.1:5184", "http://127.0.0.1:5183"},
      {"http://localhost:4173", true, "127.0.0.1:5184", "http://localhost:4173"},
      {"orrinvale://app", true, "127.0.0.1:5184", "orrinvale://app"},
      {"http://evil.example", true, "127.0.0.1:5184", std::nullopt},
      {"http://127.0.0.1.evil.example:80", true, "127.0.0.1:5184", std::nullopt},
      {"null", true, "127.0.0.1:5184", std::nullopt},
      {"", false, "evil.example:5184", std::nullopt},  // DNS rebinding
      {"", false, "127.0.0.1:80", std::nullopt},
      {"", false, "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(accepted_origin(c.origin, c.has_origin, c.host, 5184), c.allowed) << c.origin << " / " << c.host;
}

}  // namespace
}  // namespace crm
