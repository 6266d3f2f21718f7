// Row records, write mapping and the SQL routines.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/rows.h"
#include "db/schema.h"
#include "db/settings.h"
#include "fixture.h"
#include "wait.h"

namespace crm {
namespace {

class Sql : public test::Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    stage_id = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}});
  }
  int64_t add_lead(json fields) {
    json lead = {{"full_name", "Dilnoza Karimova"},
                 {"stage_id", stage_id},
                 {"created_at", now_iso()},
                 {"updated_at", now_iso()},
                 {"stage_changed_at", now_iso()}};
    lead.update(fields);
    return insert_row(db(), "leads", lead);
  }
  int64_t stage_id = 0;
};

TEST_F(Sql, RowRecordConvertsColumnsByName) {
  const int64_t id = add_lead({{"tags", json::array({"ielts", "vip"})}, {"consent_sms", false}});
  json row = query_row(db(), "SELECT * FROM leads WHERE id = ?1", {id});
  EXPECT_EQ(row["tags"], json::array({"ielts", "vip"}));
  EXPECT_FALSE(row.contains("tags_json"));
  EXPECT_EQ(row["consent_sms"], false);
  EXPECT_EQ(row["do_not_contact"], false);
  EXPECT_EQ(row["score"], 50);
  EXPECT_TRUE(row["email"].is_null());

  struct Case {
    std::string sql;
    std::string key;
    json expected;
  } cases[] = {
      {"SELECT 'not json' AS x_json", "x", nullptr},
      {"SELECT NULL AS ai_json", "ai", nullptr},
      {"SELECT 7 AS x_json", "x", nullptr},  // not text
      {"SELECT '{\"a\":1}' AS x_json", "x", json{{"a", 1}}},
      {"SELECT 5 AS read", "read", true},
      {"SELECT 0 AS enabled", "enabled", false},
      {"SELECT 5 AS reads", "reads", 5},
      {"SELECT 2.5 AS v", "v", 2.5},
      {"SELECT x'00ff' AS b", "b", nullptr},
      {"SELECT CAST(x'61ff62' AS TEXT) AS t", "t",
       "a\xEF\xBF\xBD"
       "b"},
      {"SELECT 1 AS a, 2 AS a", "a", 2},   // the later column wins
      {"SELECT 1 AS _json", "", nullptr},  // five characters: a JSON column with an empty key
  };
  for (const Case& c : cases) {
    json r = query_row(db(), c.sql);
    EXPECT_EQ(r[c.key], c.expected) << c.sql;
  }
}

// The records written straight from the rows are the records' own dump(), whatever the
// columns hold: texts that are not UTF-8, reals, blobs, booleans by name, stored JSON in and out
// of the form dump() writes, repeated keys and keys that need escaping; a failing step is
// reported as query_rows reports it.
TEST_F(Sql, RowsWrittenAsTheyAreReadAreTheRecordsDumped) {
  const char* const columns[][2] = {
      {"''", "''"},
      {"'plain'", "'Ўзбек \"тили\"'"},
      {"CAST(x'ff' AS TEXT)", "CAST(x'e282' AS TEXT)"},
      {"CAST(x'c0af41' AS TEXT)", "CAST(x'eda080' AS TEXT)"},
      {"char(1, 31, 127, 10)", "'a/b\\c'"},
      {"9223372036854775807", "(-9223372036854775807 - 1)"},
      {"0.1", "-0.0"},
      {"1e300 * 1e300", "123456789.125"},
      {"5e-324", "1.0"},
      {"x'00ff'", "NULL"},
      {"'[]'", "'{}'"},
      {"'[\"ielts\",\"vip\"]'", "'{\"b\":1,\"a\":[1,2]}'"},
      {"'{\"a\":1,\"a\":2}'", "' [1] '"},
      {"'-0'", "'1e2'"},
      {"'18446744073709551615'", "'18446744073709551616'"},
      {"'-9223372036854775809'", "'\"\\u00e9\\/\"'"},
      {"'not json'", "'null'"},
      {"7", "x'5b5d'"},
      {"'{\"r\":0.57,\"s\":[1.5,-0.0,1e+20]}'", "'[0.50,1E+20,1.0]'"},
      {"CAST(x'efbbbf5b315d' AS TEXT)", "'[\"\\u0001\", 1.5, {\"z\": \"\\ud83d\\ude00\"}]'"},
  };
  const char* const names[] = {"t", "seen", "x", "read", "active", "notify"};
  std::string first = "SELECT ", second = " UNION ALL SELECT ";
  for (size_t i = 0; i < std::size(columns); ++i) {
    // The last rows are JSON columns.
    const std::string name = std::string(names[i % std::size(names)]) + std::to_string(i) + (i >= 10 ? "_json" : "");
    first += std::string(i ? ", " : "") + columns[i][0] + " AS " + name;
    second += std::string(i ? ", " : "") + columns[i][1];
  }
  // Booleans by name, a repeated key (the later one wins) and keys that need escaping.
  first +=
      ", 5 AS read, 2.5 AS done, 'yes' AS enabled, 1 AS dup, '[3]' AS dup_json, 2 AS dup, 'q' AS \"we\"\"ird\", 'r' AS "
      "\"Ўз\"";
  second += ", 0, 'no', 0.0, 'a', '[4]', 'b', 'x', 'y'";
  for (const std::string& sql : {first, first + second}) {
    const std::string expected = json(query_rows(db(), sql)).dump(-1, ' ', false, json::error_handler_t::replace);
    JsonWriter out;
    write_rows(out, db(), sql);
    EXPECT_EQ(out.out, expected) << sql;
    RowCursor rows(db(), sql);
    while (rows.next()) {
      JsonWriter one;
      rows.write_record(one);
      EXPECT_EQ(json::parse(one.out), rows.record());
    }
  }
  EXPECT_EQ(std::move(written_rows(db(), "SELECT 1 AS a WHERE 0")).text(), "[]");

  const std::string broken = "SELECT value FROM json_each(?1)";
  std::string read_failure, written_failure;
  try {
    query_rows(db(), broken, {std::string("not json")});
  } catch (const ApiError& e) {
    read_failure = e.text();
  }
  try {
    written_rows(db(), broken, {std::string("not json")});
  } catch (const ApiError& e) {
    written_failure = e.text();
  }
  EXPECT_FALSE(read_failure.empty());
  EXPECT_EQ(written_failure, read_failure);
}

TEST_F(Sql, QueryValueAndIntRules) {
  EXPECT_EQ(query_value(db(), "SELECT 1 AS active"), 1);  // never a boolean
  EXPECT_TRUE(query_value(db(), "SELECT 1 WHERE 0").is_null());
  struct Case {
    std::string sql;
    int64_t expected;
  } cases[] = {
      {"SELECT COUNT(*) FROM stages", 1},
      {"SELECT '12'", 12},
      {"SELECT '+12'", 12},
      {"SELECT '-12'", -12},
      {"SELECT ' 12'", 0},
      {"SELECT '12x'", 0},
      {"SELECT '99999999999999999999'", 0},
      {"SELECT 2.9", 2},
      {"SELECT -2.9", -2},
      {"SELECT 1e30", INT64_MAX},
      {"SELECT NULL", 0},
      {"SELECT 1 WHERE 0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(query_int(db(), c.sql), c.expected) << c.sql;
  EXPECT_EQ(query_text(db(), "SELECT 12"), std::nullopt);
  EXPECT_EQ(query_text(db(), "SELECT 'x'"), "x");
  EXPECT_EQ(placeholders(3), "?,?,?");
  EXPECT_EQ(placeholders(0), "");
}

TEST_F(Sql, WritesMapObjectsOntoColumns) {
  EXPECT_EQ(add_lead({{"id", 5}}), 5);
  EXPECT_NE(add_lead({{"id", "9"}}), 9);  // a string id is not an id
  update_row(db(), "leads", 5, {{"id", 9}, {"note", "call after six"}, {"nonsense", 1}});
  json row = query_row(db(), "SELECT id, note FROM leads WHERE id = 5");
  EXPECT_EQ(row["note"], "call after six");
  EXPECT_FALSE(query_optional_row(db(), "SELECT id FROM leads WHERE id = 9").has_value());

  update_row(db(), "leads", 5, json::object());  // nothing to write: nothing runs
  update_row(db(), "leads", 5, {{"nonsense", true}});
  update_row(db(), "leads", 5, {{"tags", nullptr}});
  EXPECT_EQ(query_text(db(), "SELECT tags_json FROM leads WHERE id = 5"), "null");
  EXPECT_TRUE(query_row(db(), "SELECT tags_json FROM leads WHERE id = 5")["tags"].is_null());
  update_row(db(), "leads", 5, {{"tags", json::array({"a"})}, {"tags_json", "ignored"}});
  EXPECT_EQ(query_text(db(), "SELECT tags_json FROM leads WHERE id = 5"), "[\"a\"]");

  try {
    update_row(db(), "leads", 5, {{"note", nullptr}});
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(),
              "error: NOT NULL constraint failed: leads.note in: UPDATE leads SET \"note\" = ?1 WHERE id = ?2");
  }
  try {
    insert_row(db(), "leads", {{"nothing", 1}});
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text().rfind("error: ", 0), 0u);
    EXPECT_NE(e.text().find(" in: INSERT INTO leads () VALUES ()"), std::string::npos) << e.text();
  }
  EXPECT_THROW(insert_row(db(), "leads", json::array()), ApiError);
}

TEST_F(Sql, RefusesTableNamesThatAreNotPlain) {
  for (const std::string name : {"", "leads;", "lead s", "leads--", "\"leads\""}) {
    try {
      table_columns(db(), name);
      FAIL() << name;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.text(), "invalid: Unknown table.") << name;
    }
  }
  EXPECT_TRUE(table_columns(db(), "no_such_table").empty());
  try {
    query_row(db(), "SELECT id FROM leads WHERE id = -1");
    FAIL();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "not_found: That record no longer exists.");
  }
}

TEST_F(Sql, SettingsLayStoredValuesOverDefaults) {
  EXPECT_EQ(effective_settings(db()), settings_defaults());
  EXPECT_FALSE(get_setting(db(), "centre_name").has_value());
  struct Case {
    json is_demo;
    json speed;
    int64_t factor;
  } cases[] = {{true, 120, 120}, {false, 120, 1}, {true, 0, 1}, {true, -5, 1}, {true, 2.5, 1}, {1, 120, 1}};
  for (const Case& c : cases) {
    put_setting(db(), "is_demo", c.is_demo);
    put_setting(db(), "demo_speed", c.speed);
    EXPECT_EQ(demo_speed_factor(db()), c.factor) << c.is_demo << " " << c.speed;
  }
  put_setting(db(), "channels", json::object());
  put_setting(db(), "workspace_mode", "sample");
  json s = effective_settings(db());
  EXPECT_EQ(s["channels"], json::object());
  EXPECT_FALSE(s.contains("workspace_mode"));
  EXPECT_EQ(get_setting(db(), "workspace_mode"), json("sample"));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM settings WHERE key = 'demo_speed'"), 1);
}

// A statement that runs itself again while it is being stepped: depth + depth-1 + ... + 0.
void nested_sum(sqlite3_context* ctx, int, sqlite3_value** argv) {
  Db& db = *static_cast<Db*>(sqlite3_user_data(ctx));
  const int64_t depth = sqlite3_value_int64(argv[0]);
  if (depth <= 0) return sqlite3_result_int64(ctx, 0);
  sqlite3_result_int64(ctx, depth + query_int(db, "SELECT nested_sum(?1) FROM stages LIMIT 1", {depth - 1}));
}

TEST_F(Sql, StatementsKeptPreparedStartAfreshAtEveryUse) {
  insert_row(db(), "stages", {{"key", "second"}, {"name", "Second"}});
  // A read that stops after its first row starts from the first row again next time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(query_optional_row(db(), "SELECT key FROM stages ORDER BY id")->at("key"), "new");
  // A failed run leaves the statement usable with other values.
  const std::string insert = "INSERT INTO stages (key, name) VALUES (?1, ?2)";
  EXPECT_THROW(execute_sql(db(), insert, {std::string("new"), std::string("Again")}), ApiError);
  EXPECT_EQ(execute_sql(db(), insert, {std::string("third"), std::string("Third")}), 1);
  EXPECT_THROW(execute_sql(db(), insert, {std::string("fourth")}), ApiError);           // a parameter short
  EXPECT_THROW(execute_sql(db(), insert, {std::string("fourth"), nullptr}), ApiError);  // NOT NULL
  EXPECT_EQ(execute_sql(db(), insert, {std::string("fourth"), std::string("Fourth")}), 1);

  // A statement prepared before a column was added reads the column afterwards, whichever
  // routine reads its rows.
  const std::string star = "SELECT * FROM stages WHERE key = ?1";
  const std::string all = "SELECT * FROM stages ORDER BY id";
  EXPECT_FALSE(query_row(db(), star, {std::string("new")}).contains("extra"));
  EXPECT_FALSE(query_rows(db(), all).front().contains("extra"));
  ensure_column(db(), "stages", "extra", "TEXT");
  EXPECT_TRUE(query_row(db(), star, {std::string("new")}).contains("extra"));
  EXPECT_TRUE(query_rows(db(), all).front().contains("extra"));
  const auto cols = table_columns(db(), "stages");
  EXPECT_EQ(cols.back(), "extra");

  // More statements than the connection keeps: each still answers, the oldest again too.
  for (int k = 0; k < 600; ++k) ASSERT_EQ(query_int(db(), "SELECT ?1 + " + std::to_string(k), {int64_t{1}}), k + 1);
  EXPECT_EQ(query_int(db(), "SELECT ?1 + 0", {int64_t{5}}), 5);

  // The same text used again while it is being stepped.
  ASSERT_EQ(sqlite3_create_function(db().handle(), "nested_sum", 1, SQLITE_UTF8, &db(), nested_sum, nullptr, nullptr),
            SQLITE_OK);
  EXPECT_EQ(query_int(db(), "SELECT nested_sum(?1) FROM stages LIMIT 1", {int64_t{4}}), 10);
}

TEST_F(Sql, NestedSavepointsUndoOnlyTheirOwnWrites) {
  auto stage = [&](const std::string& key) { insert_row(db(), "stages", {{"key", key}, {"name", key}}); };
  {
    Savepoint outer(db());
    stage("a");
    {
      Savepoint undone(db());
      stage("b");
    }
    {
      Savepoint kept(db());
      stage("c");
      {
        Savepoint deeper(db());
        stage("d");
        deeper.commit();
      }
      kept.commit();
    }
    EXPECT_THROW(in_transaction(db(),
                                [&] {
                                  stage("e");
                                  stage("e");  // the key is taken: this savepoint undoes both
                                }),
                 ApiError);
    outer.commit();
  }
  std::vector<std::string> keys;
  for (const json& r : query_rows(db(), "SELECT key FROM stages ORDER BY id")) keys.push_back(r["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"new", "a", "c", "d"}));
  EXPECT_FALSE(db().in_transaction());
}

// Reads side by side: on connections of their own (as many as there are cores, the first task
// on this one) while the transaction holds the write lock and has written nothing, each seeing
// what this connection sees; once it has written, or with no transaction, one after another on
// this connection, which alone sees the new row. A task that fails is thrown once every task
// has ended.
TEST_F(Sql, ReadsSideBySideSeeWhatTheirConnectionSees) {
  add_lead(json::object());
  // With four cores, each task waits for the others to have started: all four run at once.
  const bool meet = std::thread::hardware_concurrency() >= 4;
  const auto read_all = [&](std::vector<int64_t>& counts, std::vector<sqlite3*>& used, bool together = false) {
    counts.assign(4, -1);
    used.assign(4, nullptr);
    std::atomic<int> started{0};
    std::vector<std::function<void(Db&)>> tasks;
    for (size_t i = 0; i < 4; ++i)
      tasks.push_back([&, i](Db& r) {
        counts[i] = query_int(r, "SELECT COUNT(*) FROM leads");
        used[i] = r.handle();
        ++started;
        if (together && meet) test::eventually([&] { return started.load() >= 4; });
      });
    run_reads(db(), tasks);
  };
  std::vector<int64_t> counts;
  std::vector<sqlite3*> used;
  {
    Savepoint sp(db());
    read_all(counts, used, true);
    EXPECT_EQ(counts, (std::vector<int64_t>(4, 1)));
    EXPECT_EQ(used[0], db().handle());
    if (meet) {
      EXPECT_EQ(std::set<sqlite3*>(used.begin(), used.end()).size(), 4u);
    }

    add_lead({{"full_name", "Aziza Yusupova"}});
    read_all(counts, used);
    EXPECT_EQ(counts, (std::vector<int64_t>(4, 2)));
    EXPECT_EQ(used, (std::vector<sqlite3*>(4, db().handle())));
    sp.commit();
  }
  read_all(counts, used);
  EXPECT_EQ(counts, (std::vector<int64_t>(4, 2)));
  EXPECT_EQ(used, (std::vector<sqlite3*>(4, db().handle())));

  Savepoint sp(db());
  std::vector<int> done(3, 0);
  const auto failing = [&] {
    run_reads(db(), {[&](Db&) { done[0] = 1; }, [&](Db& r) { query_int(r, "SELECT COUNT(*) FROM no_such_table"); },
                     [&](Db& r) { done[2] = static_cast<int>(query_int(r, "SELECT COUNT(*) FROM leads")); }});
  };
  EXPECT_THROW(failing(), std::exception);
  EXPECT_EQ(done, (std::vector<int>{1, 0, 2}));
}

}  // namespace
}  // namespace crm
