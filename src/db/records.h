// Events (the polled feed), notices (messages for people) and the lead timeline.
// Every module writes them through these routines.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"

namespace crm {

int64_t emit_event(Db& db, const std::string& kind, const std::string& title, const std::string& body,
                   std::optional<int64_t> lead_id, std::optional<int64_t> user_id, bool notify, const json& data);

int64_t add_activity_at(Db& db, int64_t lead_id, std::optional<int64_t> user_id, const std::string& kind,
                        const std::optional<std::string>& direction, const std::string& title, const std::string& body,
                        const json& meta, const std::string& created_at);
int64_t add_activity(Db& db, int64_t lead_id, std::optional<int64_t> user_id, const std::string& kind,
                     const std::optional<std::string>& direction, const std::string& title, const std::string& body,
                     const json& meta);

struct ActivityEntry {
  int64_t lead_id = 0;
  std::optional<int64_t> user_id;
  std::string kind;
  std::optional<std::string> direction;
  std::string title, body;
  json meta = json::object();
  std::string created_at;
};
// Many timeline entries, in order, as add_activity_at writes each, but many a statement: SQLite
// keeps the undo copy of each page a statement changes once a statement.
void add_activities(Db& db, const std::vector<ActivityEntry>& entries);

}  // namespace crm
