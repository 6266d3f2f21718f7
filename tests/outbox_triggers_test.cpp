// The outbox triggers of a linked workspace: the same 38 after every start, and which
// changes queue a row for the centre.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "db/clock.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "lib/startup.h"
#include "sqlite_tool.h"
#include "sync/detail/pulling.h"

namespace crm::test {
namespace {

// Gathers the names and SQL of the sync triggers into one text, so two starts compare as plain
// strings. An underscore matches any character in LIKE, hence the escape; ordering by name keeps
// the text the same when triggers are put back in another order.
std::string trigger_text(Db& db) {
  std::string text;
  for (const json& row : query_rows(db,
                                    "SELECT name, sql FROM sqlite_master WHERE type = 'trigger' AND name LIKE "
                                    "'sync\\_%' ESCAPE '\\' ORDER BY name"))
    text += row["name"].get<std::string>() + ": " + row["sql"].get<std::string>() + "\n";
  return text;
}

TEST(OutboxTriggers, RepeatedStartsLeaveTheSame38) {
  const std::string dir = make_temp_dir();
  std::string first;
  int64_t schema_version = 0;
  // Each pass is a real start, because the database closes at the end of the loop body. Start 0
  // sets the reference, start 1 must change nothing and then damages the triggers, start 2 must
  // repair them, and start 3 must again change nothing.
  for (int start = 0; start < 4; ++start) {
    Db db = open_workspace(dir);
    EXPECT_EQ(query_int(db,
                        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_%' "
                        "ESCAPE '\\'"),
              38);
    if (start == 0) first = trigger_text(db);
    // The count alone would accept a trigger with the right name and the wrong body, such as the
    // stub made after start 1; comparing the SQL catches it.
    EXPECT_EQ(trigger_text(db), first) << "start " << start;
    // A start whose triggers stand as written changes no schema; one that finds a trigger
    // missing or written differently puts them all back.
    if (start == 1 || start == 3) {
      // SQLite raises schema_version with every schema change, so an equal number shows that no
      // trigger was dropped and made again. Start 2 is left out because its repair must raise it.
      EXPECT_EQ(query_int(db, "PRAGMA schema_version"), schema_version);
    }
    schema_version = query_int(db, "PRAGMA schema_version");
    if (start == 1) {
      db.exec_batch(
          "DROP TRIGGER sync_leads_upd; DROP TRIGGER sync_calls_ins; CREATE TRIGGER sync_calls_ins AFTER INSERT ON "
          "calls BEGIN SELECT 1; END;");
    }
  }
  std::filesystem::remove_all(dir);
}

// A workspace with sync active and one row of each kind the tests change. The lead and one user
// carry an external_id; local_user has none, which is what sets the two users' cases apart.
class Triggers : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}});
    lead = insert_row(db(), "leads",
                      {{"full_name", "Dilnoza"},
                       {"stage_id", stage},
                       {"external_id", "41"},
                       {"created_at", now_iso()},
                       {"updated_at", now_iso()},
                       {"stage_changed_at", now_iso()}});
    user = insert_row(db(), "users",
                      {{"username", "malika"},
                       {"password_hash", ""},
                       {"full_name", "Malika"},
                       {"external_id", "staff:7"},
                       {"created_at", now_iso()}});
    local_user = insert_row(
        db(), "users", {{"username", "aziz"}, {"password_hash", ""}, {"full_name", "Aziz"}, {"created_at", now_iso()}});
    // Comes after the inserts because the cases compare the whole outbox: a row queued during
    // set-up would appear in every one of them.
    execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  }
  int64_t add_message(const std::string& direction) {
    return insert_row(db(), "messages",
                      {{"lead_id", lead},
                       {"channel", "sms"},
                       {"direction", direction},
                       {"body", "Hello"},
                       {"status", "queued"},
                       {"created_at", now_iso()}});
  }
  int64_t stage = 0, lead = 0, user = 0, local_user = 0;
};

// Runs each change alone and compares the whole outbox with the expected rows. A null ext reads as
// an empty middle part, so a changed note gives "leads::0", while deleting the lead gives
// "leads:41:1", its external id kept in the queued row.
TEST_F(Triggers, WhatAChangeQueues) {
  struct Case {
    std::string what;
    std::function<void()> change;
    std::vector<std::string> queued;  // "tbl:ext:deleted" of the rows afterwards
  };
  const std::vector<Case> cases = {
      {"a score and temperature change",
       [&] {
         // Which column changes matters: score, temperature and the contact times leave the outbox
         // empty, while a note on the same lead queues a row.
         update_row(db(), "leads", lead, {{"score", 80}, {"temperature", "hot"}});
       },
       {}},
      {"the last contact and the next action",
       [&] {
         update_row(db(), "leads", lead, {{"last_contact_at", now_iso()}, {"next_action_at", now_iso()}});
       },
       {}},
      {"a note",
       [&] {
         // The case after this one assigns the note to itself and still expects a row, so the
         // assignment is enough, without a new value.
         update_row(db(), "leads", lead, {{"note", "Call after six"}});
       },
       {"leads::0"}},
      {"the same note again", [&] { execute_sql(db(), "UPDATE leads SET note = note"); }, {"leads::0"}},
      {"a note while pulling",
       [&] { with_pulling(db(), [&] {
               update_row(db(), "leads", lead, {{"note", "From the centre"}});
             }); },
       {}},
      {"a lead deleted", [&] { delete_row(db(), "leads", lead); }, {"leads:41:1"}},
      {"working hours",
       [&] {
         put_setting(db(), "working_hours", {{"start", "09:00"}});
       },
       {"settings:working_hours:0"}},
      {"the first response goal",
       [&] { put_setting(db(), "first_response_minutes", 30); },
       {"settings:first_response_minutes:0"}},
      {"another setting", [&] { put_setting(db(), "channels", json::object()); }, {}},
      {"a message out", [&] { add_message("out"); }, {"messages::0"}},
      {"a message in", [&] { add_message("in"); }, {}},
      {"a message out whose status changes",
       [&] {
         // Inserted while pulling, since an outgoing message would otherwise queue a row of its
         // own and hide that the status change queues none.
         const int64_t id = with_pulling(db(), [&] { return add_message("out"); });
         execute_sql(db(), "UPDATE messages SET status = 'sent' WHERE id = ?1", {id});
       },
       {}},
      {"a centre user's call goal",
       [&] {
         update_row(db(), "users", user, {{"daily_call_goal", 40}});
       },
       {"users::0"}},
      {"a local user's call goal",
       [&] {
         update_row(db(), "users", local_user, {{"daily_call_goal", 40}});
       },
       {}},
      {"a centre user's title",
       [&] {
         update_row(db(), "users", user, {{"title", "Head"}});
       },
       {}},
      {"a stage renamed",
       [&] {
         update_row(db(), "stages", stage, {{"name", "Fresh"}});
       },
       {"stages::0"}},
      {"a follow-up done",
       [&] {
         // The task is also inserted while pulling, so the expected row can come only from setting
         // done_at.
         const int64_t task = with_pulling(db(), [&] {
           return insert_row(db(), "tasks",
                             {{"lead_id", lead},
                              {"assignee_id", user},
                              {"title", "Call"},
                              {"due_at", now_iso()},
                              {"created_at", now_iso()}});
         });
         update_row(db(), "tasks", task, {{"done_at", now_iso()}});
       },
       {"tasks::0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lasts until the end of the loop body, after the checks have read the outbox. Without the
    // undo, the case that deletes the lead would take it from the later cases that add messages to
    // it.
    Savepoint undo(db());
    c.change();
    std::vector<std::string> queued;
    for (const json& row : query_rows(db(), "SELECT tbl, ext, deleted FROM sync_outbox ORDER BY tbl")) {
      queued.push_back(row["tbl"].get<std::string>() + ":" +
                       (row["ext"].is_string() ? row["ext"].get<std::string>() : "") + ":" +
                       std::to_string(row["deleted"].get<int64_t>()));
    }
    EXPECT_EQ(queued, c.queued);
    // The flag is a stored row, so one left at 1 by with_pulling would keep later changes from
    // being queued.
    EXPECT_EQ(query_int(db(), "SELECT pulling FROM sync_control WHERE id = 1"), 0);
    // Each case starts from the same workspace.
  }
}

// The program names the person its operation acts for; any other writer of the file, the
// sqlite3 tool among them (which lacks the program's SQL functions), still writes, and its
// change is queued as made by nobody in particular.
TEST_F(Triggers, EachQueuedChangeNamesItsAuthor) {
  struct Writer {
    std::string name;
    std::function<void(const std::string& sql)> run;
    json author;
  };
  const std::vector<Writer> writers = {
      {"the program for a person",
       [&](const std::string& sql) {
         set_acting_user_id(local_user);
         db().exec_batch(sql);
         // Set back to 0 so that the next writer, which uses the same connection, acts for nobody.
         set_acting_user_id(0);
       },
       local_user},
      {"the program for nobody", [&](const std::string& sql) { db().exec_batch(sql); }, nullptr},
      {"the sqlite3 tool", [&](const std::string& sql) { run_sqlite3_tool(dir, sql); }, nullptr},
  };
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.name);
    // Emptied by hand instead of undone by a savepoint: the sqlite3 tool writes through its own
    // connection, which an open write transaction here would lock out.
    execute_sql(db(), "DELETE FROM sync_outbox");
    // An upsert, because the previous writer has left the key in place. Later writers therefore
    // take the update path, with the same values, and must still queue both rows.
    w.run(R"(INSERT INTO settings (key, value_json) VALUES ('working_hours', '{"start":"08:00"}') )"
          "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json;"
          "UPDATE leads SET note = 'Fixed by hand' WHERE id = " +
          std::to_string(lead) + ";");
    EXPECT_EQ(get_setting(db(), "working_hours"), json({{"start", "08:00"}}));
    EXPECT_EQ(query_text(db(), "SELECT note FROM leads WHERE id = ?1", {lead}), "Fixed by hand");
    const std::vector<json> rows = query_rows(db(), "SELECT tbl, author_id FROM sync_outbox ORDER BY tbl");
    // Stops the test on a wrong count, since the next lines index both rows.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], json({{"tbl", "leads"}, {"author_id", w.author}}));
    EXPECT_EQ(rows[1], json({{"tbl", "settings"}, {"author_id", w.author}}));
  }
}

// Both changes queue a row in the cases above, so the empty outbox here comes from active being 0.
TEST_F(Triggers, AnUnlinkedWorkspaceQueuesNothing) {
  execute_sql(db(), "UPDATE sync_control SET active = 0 WHERE id = 1");
  update_row(db(), "leads", lead, {{"note", "x"}});
  put_setting(db(), "working_hours", json::object());
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sync_outbox"), 0);
}

}  // namespace
}  // namespace crm::test
