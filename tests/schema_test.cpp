// The schema batch and the in-place upgrade of older workspace files.
#include <gtest/gtest.h>

#include <filesystem>

#include "db/clock.h"
#include "db/schema.h"
#include "db/settings.h"
#include "fixture.h"
#include "lib/startup.h"
#include "statements.h"

namespace crm {
namespace {

// Writes one line of type and name for each schema object. The fixed order lets two dumps be
// compared as plain text, without regard to the order in which the objects were made.
std::string schema_dump(Db& db) {
  std::string out;
  for (const json& r : query_rows(db, "SELECT type, name, sql FROM sqlite_master ORDER BY type, name"))
    out += r["type"].get<std::string>() + " " + r["name"].get<std::string>() + "\n";
  return out;
}

// Each test gets a folder of its own. Tests about older files open the workspace in an inner block
// first, so that the connection is closed before the file is opened again.
class Schema : public ::testing::Test {
 protected:
  void SetUp() override { dir = test::make_temp_dir(); }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string dir;
};

TEST_F(Schema, NewFileGetsEveryTableAndRunningAgainChangesNothing) {
  Db db = open_workspace(dir);
  // The leads' search index (a virtual table, the tables it keeps and its three triggers)
  // is an index, not a part of the schema.
  const std::string not_index = " AND name NOT LIKE 'leads\\_fts%' ESCAPE '\\'";
  // In LIKE an underscore stands for any character, so it is escaped to mean itself. A table added
  // to the schema has to be added to this number, and its outbox triggers to the count of 38
  // below.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence'" +
                              not_index),
            29);
  EXPECT_EQ(query_int(db,
                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_%' ESCAPE "
                      "'\\'"),
            38);
  EXPECT_EQ(query_int(db,
                      "SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'leads' AND "
                      "name LIKE 'leads\\_fts\\_%' ESCAPE '\\'"),
            3);
  EXPECT_EQ(query_int(db,
                      "SELECT COUNT(*) FROM sqlite_master WHERE name = 'leads_fts' AND sql LIKE 'CREATE VIRTUAL "
                      "TABLE%'"),
            1);
  EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sync_control"), 1);
  // The table holds one row of switches, which the outbox triggers read. The refusal of a second
  // id keeps them from ever finding two answers.
  EXPECT_THROW(execute_sql(db, "INSERT INTO sync_control (id) VALUES (2)"), ApiError);
  const std::string before = schema_dump(db);
  // Opening has already run the schema once, so this is a second run on a complete file. Equal
  // dumps show that it neither fails on what exists nor adds to it.
  apply_schema(db);
  upgrade_schema(db);
  EXPECT_EQ(schema_dump(db), before);
  EXPECT_FALSE(get_setting(db, "workspace_mode").has_value());  // no staff: stays new
}

TEST_F(Schema, UpgradesAnOlderFile) {
  {
    // A workspace from an older build: users without external_id, leads without the later columns.
    Db old = Db::open(dir + "/crm.db");
    old.exec_batch(
        "CREATE TABLE users (id INTEGER PRIMARY KEY AUTOINCREMENT, username TEXT NOT NULL UNIQUE, password_hash TEXT "
        "NOT NULL, full_name TEXT NOT NULL, role TEXT NOT NULL DEFAULT 'agent', title TEXT NOT NULL DEFAULT '', phone "
        "TEXT NOT NULL DEFAULT '', email TEXT NOT NULL DEFAULT '', active INTEGER NOT NULL DEFAULT 1, daily_call_goal "
        "INTEGER NOT NULL DEFAULT 30, monthly_enrol_goal INTEGER NOT NULL DEFAULT 18, created_at TEXT NOT NULL);"
        "INSERT INTO users (username, password_hash, full_name, created_at) VALUES ('aziza', '', 'Aziza', 'x');"
        "CREATE TABLE calls (id INTEGER PRIMARY KEY AUTOINCREMENT, lead_id INTEGER NOT NULL, user_id INTEGER NOT "
        "NULL, direction TEXT NOT NULL DEFAULT 'out', started_at TEXT NOT NULL, ended_at TEXT, duration_sec INTEGER "
        "NOT NULL DEFAULT 0, outcome TEXT, script_id INTEGER, steps_done_json TEXT NOT NULL DEFAULT '[]', steps_total "
        "INTEGER NOT NULL DEFAULT 0, notes TEXT NOT NULL DEFAULT '', transcript_json TEXT NOT NULL DEFAULT '[]', "
        "ai_json TEXT);");
  }
  // Opening does the whole upgrade. The block above has closed the old connection, so the file is
  // read as a program start would find it.
  Db db = open_workspace(dir);
  auto cols = table_columns(db, "users");
  EXPECT_NE(std::find(cols.begin(), cols.end(), "external_id"), cols.end());
  cols = table_columns(db, "calls");
  EXPECT_NE(std::find(cols.begin(), cols.end(), "server_transcript"), cols.end());
  cols = table_columns(db, "leads");
  for (const char* c : {"student_id", "server_version", "history_synced_at", "app_contact_id"})
    EXPECT_NE(std::find(cols.begin(), cols.end(), c), cols.end()) << c;
  // The user from the old file is still there, and the column added to the table is null for that
  // row.
  EXPECT_TRUE(query_value(db, "SELECT external_id FROM users").is_null());
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name LIKE '%_external'"), 6);
  // An older workspace with staff and no mode is the sample workspace.
  EXPECT_EQ(query_text(db, "SELECT value_json FROM settings WHERE key = 'workspace_mode'"), "\"sample\"");
}

// An older file's leads_source goes: its reads are served by leads_source_window, which begins with its columns.
TEST_F(Schema, TheIndexOfLeadsBySourceGoesAndItsReadsKeepAnIndex) {
  {
    Db db = open_workspace(dir);
    // Puts the old index back by hand, as an older file would have it; the next opening has to
    // remove it.
    db.exec_batch("CREATE INDEX leads_source ON leads (source_id, stage_id);");
  }
  Db db = open_workspace(dir);
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'leads_source'"), 0);
  for (const char* sql : {"SELECT COUNT(*) FROM leads WHERE source_id = ?1 AND stage_id = ?2",
                          "SELECT source_id, COUNT(*) FROM leads GROUP BY source_id"})
    EXPECT_NE(test::query_plan(db, sql).find("COVERING INDEX leads_source_window"), std::string::npos) << sql;
}

TEST_F(Schema, AStoredModeIsNeverRemarked) {
  {
    Db db = open_workspace(dir);
    // This file has staff, which without a stored mode would make it a sample workspace at the
    // next opening. The mode written here has to win over that rule.
    put_setting(db, "workspace_mode", "new");
    insert_row(db, "users", {{"username", "u"}, {"password_hash", ""}, {"full_name", "U"}, {"created_at", "x"}});
  }
  Db db = open_workspace(dir);
  EXPECT_EQ(get_setting(db, "workspace_mode"), json("new"));
}

TEST_F(Schema, OutboxTriggersFireOnlyWhenLinkedAndNotPulling) {
  Db db = open_workspace(dir);
  const std::string now = "2026-12-08T11:53:00Z";
  insert_row(db, "stages", {{"key", "new"}, {"name", "New"}});
  // The stage inserted just before is the first in an empty table, which is why it can be named as
  // 1.
  auto add_lead = [&] {
    return insert_row(
        db, "leads",
        {{"full_name", "A"}, {"stage_id", 1}, {"created_at", now}, {"updated_at", now}, {"stage_changed_at", now}});
  };
  const int64_t quiet = add_lead();
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sync_outbox"), 0);
  // From here on changes are recorded. The lead above was written before the switch and left
  // nothing in the outbox.
  execute_sql(db, "UPDATE sync_control SET active = 1");
  update_row(db, "leads", quiet, {{"score", 80}, {"temperature", "hot"}});
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sync_outbox"), 0);  // rescoring is not sent
  update_row(db, "leads", quiet, {{"note", "x"}});
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sync_outbox WHERE tbl = 'leads' AND row_id = ?1", {quiet}), 1);
  const int64_t gone = add_lead();
  delete_row(db, "leads", gone);
  // The lead was added and deleted while recording was on, and both ended in one entry that now
  // says deleted. It never had an external id, so `ext` is null.
  json row = query_row(db, "SELECT * FROM sync_outbox WHERE tbl = 'leads' AND row_id = ?1", {gone});
  EXPECT_EQ(row["deleted"], 1);
  EXPECT_TRUE(row["ext"].is_null());
  // The time of an entry is longer than the 20 characters of `now` above, so it is finer than
  // whole seconds.
  EXPECT_EQ(row["at"].get<std::string>().size(), 23u);
  put_setting(db, "channels", json::object());
  put_setting(db, "working_hours", json::object());
  // A setting has no row id to go by, so its entry carries the key in `ext`. `channels` was
  // written first, yet the entry found is the one for `working_hours`.
  EXPECT_EQ(query_text(db, "SELECT ext FROM sync_outbox WHERE tbl = 'settings'"), "working_hours");
  execute_sql(db, "UPDATE sync_control SET pulling = 1");
  add_lead();
  // Still two, one for the edited lead and one for the deleted lead. The lead added during the
  // pull left none, since otherwise what a pull brings in would be queued to go out again.
  EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM sync_outbox WHERE tbl = 'leads'"), 2);
}

}  // namespace
}  // namespace crm
