// What the connection keeps in memory: the signed-in sessions and the effective settings
// are dropped by every change of their tables, on this connection or by any other writer of
// the file, so the very next call sees the change.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "sqlite_tool.h"
#include "statements.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm {
namespace {

class Caches : public test::Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    admin = sign_in_as("malika", "admin");
    agent = sign_in_as("aziz", "agent");
    agent_id = query_int(db(), "SELECT id FROM users WHERE username = 'aziz'");
    set_password(agent_id, "agent-secret");
    set_password(query_int(db(), "SELECT id FROM users WHERE username = 'malika'"), "admin-secret");
  }
  void set_password(int64_t id, const std::string& password) {
    execute_sql(db(), "UPDATE users SET password_hash = ?1 WHERE id = ?2", {hash_password(password), id});
  }
  // auth.me of a token, null when the token finds nobody; warms the cache for it.
  json me(const std::string& token) { return call("auth.me", json::object(), token); }

  std::string admin, agent;
  int64_t agent_id = 0;
};

TEST_F(Caches, EveryChangeOfPeopleOrSessionsIsSeenByTheNextCall) {
  struct Case {
    std::string change;
    std::function<void()> apply;
    bool agent_signed_in;  // afterwards
    std::string role;      // of the agent's record afterwards, when signed in
  };
  const std::vector<Case> cases = {
      {"sign-out", [&] { call("auth.logout", json::object(), agent); }, false, ""},
      {"deactivation by leadership",
       [&] {
         call("users.delete", {{"id", agent_id}}, admin);
       },
       false, ""},
      {"saved as inactive",
       [&] {
         call("users.save", {{"user", {{"id", agent_id}, {"active", false}}}}, admin);
       },
       false, ""},
      {"password set by leadership",
       [&] {
         call("users.save", {{"user", {{"id", agent_id}, {"password", "new-secret-1"}}}}, admin);
       },
       false, ""},
      {"own password changed in another session",
       [&] {
         const json other = call("auth.login", {{"username", "aziz"}, {"password", "agent-secret"}});
         call("auth.change_password", {{"current", "agent-secret"}, {"next", "new-secret-2"}},
              other["token"].get<std::string>());
       },
       false, ""},
      {"role changed",
       [&] {
         call("users.save", {{"user", {{"id", agent_id}, {"role", "admin"}}}}, admin);
       },
       true, "admin"},
      {"a sign-in elsewhere",
       [&] {
         call("auth.login", {{"username", "aziz"}, {"password", "agent-secret"}});
       },
       true, "agent"},
      {"workspace reset", [&] { reset_workspace_data(db()); }, false, ""},
      {"every session removed at once", [&] { execute_sql(db(), "DELETE FROM sessions"); }, false, ""},
      {"the centre ended the session",
       [&] {
         {
           std::lock_guard<std::mutex> lock(app->ws_mutex);
           app->ws.ended_centre_sessions.push_back(agent_id);
         }
         sign_out_ended_sessions(*app);
       },
       false, ""},
      {"a pull of staff",
       [&] {
         execute_sql(db(), "UPDATE sync_control SET pulling = 1");
         execute_sql(db(), "UPDATE users SET active = 0 WHERE id = ?1", {agent_id});
         execute_sql(db(), "UPDATE sync_control SET pulling = 0");
       },
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    TearDown();
    SetUp();
    ASSERT_EQ(me(agent)["username"], "aziz");  // now held in memory
    c.apply();
    const json after = me(agent);
    if (!c.agent_signed_in) {
      EXPECT_TRUE(after.is_null()) << after.dump();
      EXPECT_EQ(call_error("leads.list", json::object(), agent), "unauthorized: Sign in to continue.");
    } else {
      EXPECT_EQ(after["role"], c.role);
      json row = query_row(db(), "SELECT * FROM users WHERE id = ?1", {agent_id});
      row.erase("password_hash");
      EXPECT_EQ(after, row);
    }
  }
}

TEST_F(Caches, ASessionFoundInsideAnUndoneSavepointIsForgotten) {
  const std::string token = "made-and-undone";
  {
    Savepoint sp(db());
    execute_sql(db(), "INSERT INTO sessions (token, user_id, created_at) VALUES (?1, ?2, 'x')",
                {token_digest(token), agent_id});
    ASSERT_TRUE(session_user(db(), *app, token).user.has_value());
  }  // rolled back
  EXPECT_FALSE(session_user(db(), *app, token).user.has_value());

  // The same with the transaction rolled back as a whole.
  execute_sql(db(), "BEGIN");
  execute_sql(db(), "INSERT INTO sessions (token, user_id, created_at) VALUES (?1, ?2, 'x')",
              {token_digest(token), agent_id});
  ASSERT_TRUE(session_user(db(), *app, token).user.has_value());
  execute_sql(db(), "ROLLBACK");
  EXPECT_FALSE(session_user(db(), *app, token).user.has_value());
}

TEST_F(Caches, EveryChangeOfSettingsIsSeenByTheNextRead) {
  struct Case {
    std::string change;
    std::function<void()> apply;
    json centre_name;  // effective afterwards
  };
  const std::vector<Case> cases = {
      {"put_setting", [&] { put_setting(db(), "centre_name", "Put"); }, "Put"},
      {"settings.set",
       [&] {
         call("settings.set", {{"patch", {{"centre_name", "Saved"}}}}, admin);
       },
       "Saved"},
      {"a row removed", [&] { execute_sql(db(), "DELETE FROM settings WHERE key = 'centre_name'"); },
       "Kelvara Academy"},
      {"every row removed", [&] { execute_sql(db(), "DELETE FROM settings"); }, "Kelvara Academy"},
      {"a batch", [&] { db().exec_batch("UPDATE settings SET value_json = '\"Batch\"' WHERE key = 'centre_name'"); },
       "Batch"},
      {"workspace reset", [&] { reset_workspace_data(db()); }, "Kelvara Academy"},
      {"a write undone",
       [&] {
         Savepoint sp(db());
         put_setting(db(), "centre_name", "Undone");
         EXPECT_EQ(effective_settings(db())["centre_name"], "Undone");
       },
       "Before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    TearDown();
    SetUp();
    put_setting(db(), "centre_name", "Before");
    ASSERT_EQ(effective_setting(db(), "centre_name"), "Before");                      // held by its key
    ASSERT_EQ(call("settings.get", json::object(), agent)["centre_name"], "Before");  // now held in memory
    c.apply();
    EXPECT_EQ(effective_setting(db(), "centre_name"), c.centre_name);
    EXPECT_EQ(effective_settings(db())["centre_name"], c.centre_name);
    // A reset also removes the people: read as someone signed in afterwards.
    EXPECT_EQ(call("settings.get", json::object(), sign_in_as("reader", "agent"))["centre_name"], c.centre_name);
  }
}

// A setting written on every new lead (the agents' turn) keeps what is held of the others: the
// next reads of any key answer from memory, the written one as a read of its row gives it.
TEST_F(Caches, ASettingWrittenKeepsWhatIsHeldOfTheOthers) {
  put_setting(db(), "centre_name", "Before");
  ASSERT_EQ(effective_settings(db())["centre_name"], "Before");
  ASSERT_EQ(effective_setting(db(), "rr_last_agent"), nullptr);
  const auto reads = test::statements_run(db(), [&] {
    Savepoint sp(db());
    put_setting(db(), "rr_last_agent", 7);
    put_setting(db(), "centre_name", json{{"nested", json::array({1, 2.5, "x"})}});
    EXPECT_EQ(effective_setting(db(), "rr_last_agent"), 7);
    EXPECT_EQ(effective_setting(db(), "branch"), "Ruvorizod branch");
    EXPECT_EQ(effective_settings(db())["centre_name"], json::parse(R"({"nested":[1,2.5,"x"]})"));
    EXPECT_EQ(effective_setting(db(), "centre_name").dump(), R"({"nested":[1,2.5,"x"]})");
    sp.commit();
  });
  for (const std::string& sql : reads) EXPECT_EQ(sql.find("FROM settings"), std::string::npos) << sql;
  EXPECT_EQ(get_setting(db(), "rr_last_agent"), 7);
}

// Another writer of the file: a second connection of this process, a second process, or the
// sqlite3 tool as someone fixing a value by hand while the program runs.
TEST_F(Caches, WhatAnotherWriterCommitsIsSeenByTheNextCall) {
  struct Writer {
    std::string name;
    std::function<void(const std::string& sql)> run;
  };
  const std::vector<Writer> writers = {
      {"a second connection", [&](const std::string& sql) { Db::open(dir + "/crm.db").exec_batch(sql); }},
      {"a second process",
       [&](const std::string& sql) {
         const pid_t child = fork();
         if (child == 0) {
           try {
             Db::open(dir + "/crm.db").exec_batch(sql);
             _exit(0);
           } catch (...) {
             _exit(1);
           }
         }
         int status = -1;
         ASSERT_EQ(waitpid(child, &status, 0), child);
         ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << sql;
       }},
      {"the sqlite3 tool", [&](const std::string& sql) { test::run_sqlite3_tool(dir, sql); }},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    TearDown();
    SetUp();
    const std::string other = sign_in_as("dilnoza", "agent");
    ASSERT_EQ(effective_setting(db(), "branch"), "Ruvorizod branch");                      // held by its key
    ASSERT_EQ(call("settings.get", json::object(), agent)["branch"], "Ruvorizod branch");  // now held in memory
    ASSERT_EQ(me(agent)["full_name"], "aziz Person");
    ASSERT_EQ(me(other)["username"], "dilnoza");

    w.run(R"(INSERT INTO settings (key, value_json) VALUES ('branch', '"Chilonzor branch"') )"
          "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json;");
    EXPECT_EQ(effective_setting(db(), "branch"), "Chilonzor branch");
    EXPECT_EQ(call("settings.get", json::object(), agent)["branch"], "Chilonzor branch");
    EXPECT_EQ(effective_settings(db())["branch"], "Chilonzor branch");

    w.run("UPDATE users SET full_name = 'Aziz Rahimov' WHERE id = " + std::to_string(agent_id) + ";");
    EXPECT_EQ(me(agent)["full_name"], "Aziz Rahimov");

    w.run("DELETE FROM sessions WHERE user_id = (SELECT id FROM users WHERE username = 'dilnoza');");
    EXPECT_TRUE(me(other).is_null());
    const std::string fresh = "written-elsewhere";
    w.run("INSERT INTO sessions (token, user_id, created_at) VALUES ('" + token_digest(fresh) + "', " +
          std::to_string(agent_id) + ", '2026-12-08T11:53:00Z');");
    EXPECT_EQ(me(fresh)["full_name"], "Aziz Rahimov");
    w.run("DELETE FROM sessions WHERE user_id = " + std::to_string(agent_id) + ";");
    EXPECT_TRUE(me(agent).is_null());
    EXPECT_TRUE(me(fresh).is_null());
  }
}

// While nobody else commits, what is kept is used without a read of the file (no snapshot is
// taken); the first check after another writer's commit reads the file again.
TEST_F(Caches, AnAnswerFromMemoryReadsTheFileOnlyAfterACommitElsewhere) {
  const auto reads_the_file = [&] {
    Savepoint sp(db(), true);
    EXPECT_EQ(effective_settings(db())["branch"], "Ruvorizod branch");
    const bool reading = sqlite3_txn_state(db().handle(), "main") != SQLITE_TXN_NONE;
    sp.commit();
    return reading;
  };
  reads_the_file();
  reads_the_file();  // the first checks learn the file's form
  EXPECT_FALSE(reads_the_file());
  EXPECT_FALSE(reads_the_file());
  Db::open(dir + "/crm.db")
      .exec_batch("UPDATE users SET full_name = 'Elsewhere' WHERE id = " + std::to_string(agent_id));
  EXPECT_TRUE(reads_the_file());
  EXPECT_FALSE(reads_the_file());
  // The connection's own commit rewrites the header too: one more look, then none.
  execute_sql(db(), "UPDATE users SET full_name = 'Here' WHERE id = ?1", {agent_id});
  reads_the_file();
  EXPECT_FALSE(reads_the_file());
}

// A transaction sees one snapshot: a commit elsewhere while it runs shows from the next one on,
// also when that one has read the file before it looks at what is kept.
TEST_F(Caches, ACommitElsewhereDuringATransactionIsSeenAfterIt) {
  ASSERT_EQ(me(agent)["full_name"], "aziz Person");
  Db other = Db::open(dir + "/crm.db");
  {
    Savepoint sp(db(), true);
    ASSERT_TRUE(session_user(db(), *app, agent).user.has_value());
    other.exec_batch("UPDATE users SET full_name = 'During' WHERE id = " + std::to_string(agent_id));
    EXPECT_EQ((*session_user(db(), *app, agent).user)["full_name"], "aziz Person");
    sp.commit();
  }
  {
    Savepoint sp(db(), true);
    query_int(db(), "SELECT COUNT(*) FROM users");  // the snapshot is taken here, before the check
    EXPECT_EQ((*session_user(db(), *app, agent).user)["full_name"], "During");
    sp.commit();
  }
  other.exec_batch("UPDATE users SET full_name = 'After' WHERE id = " + std::to_string(agent_id));
  EXPECT_EQ(me(agent)["full_name"], "After");
}

}  // namespace
}  // namespace crm
