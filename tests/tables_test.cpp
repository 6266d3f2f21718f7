// The declared tables against the schema: a table the schema creates but the list leaves
// out would outlive a workspace reset and lose its lead rows' deletion.
#include <gtest/gtest.h>

#include <set>

#include "db/records.h"
#include "db/schema.h"
#include "db/tables.h"
#include "desk_fixture.h"

namespace crm {
namespace {

// Checks that the table list of workspace_tables() matches what the schema really creates, that
// forget_leads() clears one lead's rows while leaving another's, and that the touch_days rows stay
// right through direct SQL writes. The Tables tests read sqlite_master and row counts. The
// TouchDays tests write activities, calls and messages, read the day rows kept along the way, then
// drop the table and let upgrade_schema() fill it again for comparison. The kept rows have to be
// read before that refill, because the refill replaces them.
class Tables : public test::Desk {};

TEST_F(Tables, EveryTableOfTheSchemaIsDeclaredOnce) {
  // Multisets keep duplicates, so a table declared twice fails the comparison; in plain sets the
  // second entry would vanish unnoticed.
  std::multiset<std::string> declared;
  for (const TableInfo& t : workspace_tables()) declared.insert(t.name);
  // An underscore is a wildcard in LIKE, so the patterns below escape it to match the literal
  // prefixes and leave out no table that merely resembles them.
  std::multiset<std::string> created;
  // The search index and its shadow tables are the leads' own, kept by their triggers.
  for (const json& row : query_rows(db(),
                                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                    "'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'leads\\_fts%' ESCAPE '\\'"))
    created.insert(row["name"].get<std::string>());
  EXPECT_EQ(declared, created);
}

// Both leads get the same rows: an activity, a task, a message and two jobs. A deletion that is
// too wide then shows on the kept lead, and one that is too narrow on the other.
TEST_F(Tables, ForgettingLeadsTakesTheirRowsAndNoOneElses) {
  const int64_t gone = raw_lead({{"full_name", "Gone"}});
  const int64_t kept = raw_lead({{"full_name", "Kept"}});
  for (int64_t lead : {gone, kept}) {
    add_activity(db(), lead, std::nullopt, "note", std::nullopt, "Note", "", json::object());
    insert_row(db(), "tasks",
               {{"title", "Call"},
                {"lead_id", lead},
                {"assignee_id", agent_id},
                {"due_at", now_iso()},
                {"created_at", now_iso()}});
    // The message_step job below names this id and not the lead, so forgetting the lead has to
    // find that job by way of its message.
    const int64_t message = insert_row(db(), "messages",
                                       {{"lead_id", lead},
                                        {"channel", "sms"},
                                        {"direction", "out"},
                                        {"body", "Hi"},
                                        {"status", "queued"},
                                        {"created_at", now_iso()}});
    insert_row(db(), "jobs",
               {{"kind", "message_step"},
                {"payload", {{"message_id", message}}},
                {"run_at", now_iso()},
                {"created_at", now_iso()}});
    insert_row(db(), "jobs",
               {{"kind", "reply"}, {"payload", {{"lead_id", lead}}}, {"run_at", now_iso()}, {"created_at", now_iso()}});
  }
  EXPECT_EQ(forget_leads(db(), {gone}), 1);
  for (const char* table : {"activities", "tasks", "messages"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE lead_id = ?1", {gone}), 0) << table;
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table + " WHERE lead_id = ?1", {kept}), 1) << table;
  }
  // Four jobs were queued, two for each lead, so two must be left.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 2);  // the kept lead's reply and message step
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE id = ?1", {gone}), 0);
}

// The touches' day rows after each kind of write, against the rows a workspace from before
// them is filled with from the same timeline entries, calls and messages.
class TouchDays : public test::Desk {
 protected:
  // The fixed order and the dump of whole rows make two states comparable as text, whatever order
  // the rows were written in.
  std::string rows() {
    std::string out;
    for (const json& r : query_rows(db(), "SELECT * FROM touch_days ORDER BY lead_id, user_id, day"))
      out += r.dump() + "\n";
    return out;
  }
  // Replaces the table for good: later steps of a test go on from the refilled rows, so a caller
  // that wants the maintained ones must take rows() first.
  std::string filled() {
    execute_sql(db(), "DROP TABLE touch_days");
    upgrade_schema(db());
    return rows();
  }
  void entry(int64_t lead, std::optional<int64_t> user, const char* kind, const char* at) {
    insert_row(db(), "activities",
               {{"lead_id", lead},
                {"user_id", user ? json(*user) : json()},
                {"kind", kind},
                {"title", kind},
                {"created_at", at}});
  }
  // Within this fixture the name hides the call() that sends a method through the router in other
  // desk tests.
  void call(int64_t lead, int64_t user, const char* at) {
    insert_row(db(), "calls", {{"lead_id", lead}, {"user_id", user}, {"started_at", at}});
  }
  void message(int64_t lead, std::optional<int64_t> user, const char* direction, const char* at) {
    insert_row(db(), "messages",
               {{"lead_id", lead},
                {"user_id", user ? json(*user) : json()},
                {"channel", "sms"},
                {"direction", direction},
                {"body", "Hi"},
                {"created_at", at}});
  }
};

TEST_F(TouchDays, EveryWriteKeepsTheDayRowsAsAFillMakesThem) {
  const int64_t a = raw_lead({{"full_name", "A"}}), b = raw_lead({{"full_name", "B"}});
  // The steps run in this order on the same database, and the later ones change rows that the
  // earlier ones wrote.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"timeline entries, one without a person",
       [&] {
         // The 12:00 note is written before the 09:00 call of the same day, so the day's first
         // touch has to move back when the earlier entry arrives late.
         entry(a, agent_id, "note", "2026-12-01T12:00:00Z");
         entry(a, agent_id, "call", "2026-12-01T09:00:00Z");
         entry(a, agent_id, "sms", "2026-12-02T09:00:00Z");
         entry(a, std::nullopt, "stage", "2026-12-01T08:00:00Z");
       }},
      {"calls",
       [&] {
         call(a, agent_id, "2026-12-01T09:30:00Z");
         call(b, admin_id, "2026-12-02T12:00:00Z");
       }},
      {"messages out, in and without a person",
       [&] {
         // The inbound message at 07:00 is earlier than everything else on that day, so counting
         // it on one side of the comparison alone would show in first_at.
         message(a, agent_id, "out", "2026-12-01T11:00:00Z");
         message(a, agent_id, "in", "2026-12-01T07:00:00Z");
         message(b, std::nullopt, "out", "2026-12-03T07:00:00Z");
       }},
      {"an entry moved to another day",
       [&] { execute_sql(db(), "UPDATE activities SET created_at = '2026-12-03T10:00:00Z' WHERE kind = 'note'"); }},
      {"a contact turned into a note",
       [&] { execute_sql(db(), "UPDATE activities SET kind = 'note' WHERE kind = 'call'"); }},
      {"a message turned inbound",
       [&] {
         execute_sql(db(), "UPDATE messages SET direction = 'in' WHERE user_id = ?1 AND direction = 'out'", {agent_id});
       }},
      {"a call given to another person and lead",
       [&] {
         // Takes the call away from one lead and person and gives it to another pair, so the day
         // rows of both pairs have to follow.
         execute_sql(db(), "UPDATE calls SET user_id = ?1, lead_id = ?2 WHERE lead_id = ?3", {admin_id, b, a});
       }},
      {"a status changed", [&] { execute_sql(db(), "UPDATE messages SET status = 'sent'"); }},
      {"a call deleted", [&] { execute_sql(db(), "DELETE FROM calls WHERE started_at = '2026-12-02T12:00:00Z'"); }},
      {"a lead forgotten", [&] { forget_leads(db(), {a}); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    // Taken before filled(), which drops the table these rows are in.
    const std::string kept = rows();
    EXPECT_EQ(kept, filled()) << what;
    // Two empty tables would also be equal, so the rows must not be empty; after the last step
    // those of the other lead remain.
    EXPECT_NE(kept, "") << what;
  }
  // A day's first and last touch, and its first contact (a note is none).
  entry(b, agent_id, "note", "2026-12-05T10:00:00Z");
  // The 12:00 e-mail comes before the 11:00 app entry, so first_contact must fall back to 11:00,
  // while the 10:00 note sets first_at alone.
  entry(b, agent_id, "email", "2026-12-05T12:00:00Z");
  entry(b, agent_id, "app", "2026-12-05T11:00:00Z");
  EXPECT_EQ(query_row(db(),
                      "SELECT first_at, last_at, first_contact FROM touch_days WHERE lead_id = ?1 AND day = "
                      "'2026-12-05'",
                      {b}),
            json({{"first_at", "2026-12-05T10:00:00Z"},
                  {"last_at", "2026-12-05T12:00:00Z"},
                  {"first_contact", "2026-12-05T11:00:00Z"}}));
  // The day rows must go along with the emptied tables, and the empty refill shows that no
  // activity, call or message was left to fill them from.
  empty_tables(db(), &TableInfo::sample);
  EXPECT_EQ(rows(), "");
  EXPECT_EQ(filled(), "");
}

// A call written again whole with the same values, as a pull writes it, leaves the day rows
// alone; one that moves to another day changes them.
TEST_F(TouchDays, ARowWrittenAgainUnchangedWritesNoDayRow) {
  const int64_t a = raw_lead({{"full_name", "A"}});
  call(a, agent_id, "2026-12-01T09:30:00Z");
  // Naming the columns in SET sets off SQLite's UPDATE OF triggers even when the values stay
  // equal, so this exercises the case where they must find nothing to do.
  const std::string update = "UPDATE calls SET lead_id = lead_id, user_id = user_id, started_at = ?1";
  // The counter is a running total, so it is read after the setup rows and used as a base.
  const int64_t before = rows_written(db());
  execute_sql(db(), update, {"2026-12-01T09:30:00Z"});
  EXPECT_EQ(rows_written(db()) - before, 1);
  execute_sql(db(), update, {"2026-12-02T09:30:00Z"});
  // Still measured from the same base: 1 for the first update plus 3 for this one.
  EXPECT_EQ(rows_written(db()) - before, 4);  // the call, the old day's row gone, the new day's
  // Had the old day's row stayed, the text would hold both days joined by a comma.
  EXPECT_EQ(query_text(db(), "SELECT group_concat(day) FROM touch_days"), "2026-12-02");
}

}  // namespace
}  // namespace crm
