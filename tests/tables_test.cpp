// The declared tables against the schema: a table the schema creates but the list leaves
// out would outlive a workspace reset and lose its lead rows' deletion.
#include <gtest/gtest.h>

#include <set>

#include "db/records.h"
#include "db/tables.h"
#include "desk_fixture.h"

namespace crm {
namespace {

class Tables : public test::Desk {};

TEST_F(Tables, EveryTableOfTheSchemaIsDeclaredOnce) {
  std::multiset<std::string> declared;
  for (const TableInfo& t : workspace_tables()) declared.insert(t.name);
  std::multiset<std::string> created;
  // The search index and its shadow tables are the leads' own, kept by their triggers.
  for (const json& row : query_rows(db(),
                                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                                    "'sqlite\\_%' ESCAPE '\\' AND name NOT LIKE 'leads\\_fts%' ESCAPE '\\'"))
    created.insert(row["name"].get<std::string>());
  EXPECT_EQ(declared, created);
}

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
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs"), 2);  // the kept lead's reply and message step
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE id = ?1", {gone}), 0);
}

}  // namespace
}  // namespace crm
