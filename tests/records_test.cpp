// Events, notices and timeline entries: how their rows are filled.
#include <gtest/gtest.h>

#include "db/clock.h"
#include "db/records.h"
#include "fixture.h"

namespace crm {
namespace {

using Records = test::Workspace;

// The notify flag alone decides whether a notice row appears: lead 7 and user 3 give none without
// it and one with it, and the case without lead or user splits the same way.
TEST_F(Records, AnEventWritesANoticeOnlyWhenMarkedForNotice) {
  struct Case {
    std::optional<int64_t> lead;
    std::optional<int64_t> user;
    bool notify;
    int64_t notices;
  } cases[] = {
      {std::nullopt, std::nullopt, false, 0},
      {7, 3, false, 0},
      {std::nullopt, std::nullopt, true, 1},  // for everyone
      {7, 3, true, 1},
  };
  for (const Case& c : cases) {
    // Each case counts the notices of its own event; without this delete the fourth case would
    // also find the row left by the third.
    execute_sql(db(), "DELETE FROM notices");
    // The clock moves 90 seconds past the fixed start, so the time expected below, 11:54:30, shows
    // that the event takes its time from the clock: 11:53:00 plus 90 s.
    set_test_clock(test::kFixedNow + 90);
    const int64_t seq = emit_event(db(), "lead.updated", "Title", "Body", c.lead, c.user, c.notify, {{"k", 1}});
    json e = query_row(db(), "SELECT * FROM events WHERE seq = ?1", {seq});
    EXPECT_EQ(e["kind"], "lead.updated");
    EXPECT_EQ(e["title"], "Title");
    EXPECT_EQ(e["body"], "Body");
    EXPECT_EQ(e["lead_id"], c.lead ? json(*c.lead) : json(nullptr));
    EXPECT_EQ(e["user_id"], c.user ? json(*c.user) : json(nullptr));
    EXPECT_EQ(e["notify"], c.notify);
    EXPECT_EQ(e["data"], (json{{"k", 1}}));
    EXPECT_EQ(e["at"], "2026-12-08T11:54:30Z");
    auto notices = query_rows(db(), "SELECT * FROM notices");
    ASSERT_EQ(static_cast<int64_t>(notices.size()), c.notices);
    // The notice carries the event's user, lead and time, and it starts unread. A missing user
    // stays null in both rows.
    if (c.notices) {
      const json& n = notices[0];
      EXPECT_EQ(n["user_id"], e["user_id"]);
      EXPECT_EQ(n["lead_id"], e["lead_id"]);
      EXPECT_EQ(n["kind"], "lead.updated");
      EXPECT_EQ(n["title"], "Title");
      EXPECT_EQ(n["body"], "Body");
      EXPECT_EQ(n["read"], false);
      EXPECT_EQ(n["created_at"], e["at"]);
    }
  }
}

// A plain SQLite rowid starts again at 1 once its table is empty. Deleting the events between b
// and c shows that seq does not, so a reader that remembers the last seq it saw misses no later
// event.
TEST_F(Records, SequenceNumbersOnlyGrow) {
  const int64_t a = emit_event(db(), "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
  const int64_t b = emit_event(db(), "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
  EXPECT_GT(b, a);
  execute_sql(db(), "DELETE FROM events");
  const int64_t c = emit_event(db(), "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
  EXPECT_GT(c, b);
}

TEST_F(Records, DataAndMetaAreStoredAsCompactJsonTexts) {
  const int64_t seq = emit_event(db(), "data.reset", "The sample centre is fresh again", "", std::nullopt, std::nullopt,
                                 false, json::object());
  EXPECT_EQ(query_text(db(), "SELECT data_json FROM events WHERE seq = ?1", {seq}), "{}");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM events"), 1);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM notices"), 0);
  // The keys go in as b, a and come out as a, b, without spaces: the stored text depends on the
  // content, not on the order in which the caller wrote it.
  emit_event(db(), "lead.updated", "", "", std::nullopt, std::nullopt, false, {{"b", {1, 2}}, {"a", "x"}});
  EXPECT_EQ(query_text(db(), "SELECT data_json FROM events ORDER BY seq DESC"), R"({"a":"x","b":[1,2]})");
}

TEST_F(Records, TimelineEntries) {
  // A null meta is stored as the JSON text "null", not as an SQL NULL, while the absent user and
  // direction do become NULL. The caller's own time is kept as given.
  const int64_t id =
      add_activity_at(db(), 5, std::nullopt, "note", std::nullopt, "Noted", "Body", nullptr, "2026-01-02T03:04:05Z");
  json row = query_row(db(), "SELECT * FROM activities WHERE id = ?1", {id});
  EXPECT_EQ(row["lead_id"], 5);
  EXPECT_TRUE(row["user_id"].is_null());
  EXPECT_TRUE(row["direction"].is_null());
  EXPECT_EQ(query_text(db(), "SELECT meta_json FROM activities WHERE id = ?1", {id}), "null");
  EXPECT_EQ(row["created_at"], "2026-01-02T03:04:05Z");

  // Nothing is validated: an unknown kind is written as given; the clock dates add_activity.
  const int64_t now = add_activity(db(), 5, 2, "whatever", std::string("in"), "T", "", {{"x", 1}});
  row = query_row(db(), "SELECT * FROM activities WHERE id = ?1", {now});
  EXPECT_EQ(row["kind"], "whatever");
  EXPECT_EQ(row["direction"], "in");
  EXPECT_EQ(row["user_id"], 2);
  EXPECT_EQ(row["meta"], (json{{"x", 1}}));
  EXPECT_EQ(row["created_at"], iso_from_epoch(test::kFixedNow));
}

// The event is written before its notice and is not rolled back when the notice fails, so the
// caller gets an ApiError although one event row exists.
TEST_F(Records, AFailedNoticeInsertIsReportedAndTheEventStays) {
  execute_sql(db(), "DROP TABLE notices");
  // The rebuilt table refuses the title 'T', which makes the second insert fail while the events
  // table still works.
  execute_sql(db(),
              "CREATE TABLE notices (id INTEGER PRIMARY KEY, user_id INTEGER, kind TEXT, title TEXT CHECK (title <> "
              "'T'), body TEXT, lead_id INTEGER, read INTEGER, created_at TEXT)");
  std::string text;
  try {
    emit_event(db(), "lead.updated", "T", "", std::nullopt, std::nullopt, true, json::object());
  } catch (const ApiError& e) {
    text = e.text();
  }
  // A result of 0 from rfind with position 0 means that the text starts with this prefix. The next
  // check wants the failing statement named after SQLite's own message.
  EXPECT_EQ(text.rfind("error: CHECK constraint failed", 0), 0u) << text;
  EXPECT_NE(text.find(" in: INSERT INTO notices ("), std::string::npos) << text;
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM events"), 1);
}

}  // namespace
}  // namespace crm
