#include "db/tables.h"

namespace crm {

namespace {

constexpr const char* kByLead = "lead_id IN ({ids})";
// By person first, each person's rows of the leads found by a seek.
constexpr const char* kTouchDays = "user_id IN (SELECT id FROM users) AND lead_id IN ({ids})";
// A lead's delayed jobs: the replies a family is about to send and the delivery steps of
// its messages. Campaign batches name many leads and stay.
constexpr const char* kLeadJobs =
    "json_valid(payload_json) AND ((kind = 'reply' AND json_extract(payload_json, '$.lead_id') IN ({ids})) OR (kind = "
    "'message_step' AND json_extract(payload_json, '$.message_id') IN (SELECT id FROM messages WHERE lead_id IN "
    "({ids}))))";

}  // namespace

const std::vector<TableInfo>& workspace_tables() {
  //                                 name  owner  sample workspace centre outbox lead rows
  static const std::vector<TableInfo> tables = {
      {"settings", "db", false, false, false, false, nullptr},  // emptied by their own rules
      {"events", "db", true, false, false, false, nullptr},
      {"users", "core", true, true, true, false, nullptr},
      {"sessions", "core", false, true, false, false, nullptr},
      {"stages", "core", true, true, true, true, nullptr},
      {"sources", "core", true, true, true, true, nullptr},
      {"courses", "core", true, true, true, true, nullptr},
      {"leads", "core", true, true, true, true, nullptr},
      // Kept by triggers from the three tables below: emptied before them, so that their
      // deletes find nothing left to keep (the triggers take the rows of anyone else's).
      {"touch_days", "db", true, true, false, false, kTouchDays},
      {"activities", "core", true, true, true, false, kByLead},
      {"tasks", "core", true, true, true, true, kByLead},
      {"notices", "core", true, true, false, false, kByLead},
      {"scripts", "core", true, true, true, true, nullptr},
      {"templates", "core", true, true, true, true, nullptr},
      {"jobs", "flow", true, true, false, false, kLeadJobs},  // before messages: found through them
      {"messages", "flow", true, true, true, false, kByLead},
      {"automations", "flow", true, true, true, true, nullptr},
      {"automation_runs", "flow", true, true, true, true, kByLead},
      {"campaigns", "flow", true, true, true, true, nullptr},
      {"calls", "core", true, true, true, true, kByLead},
      {"ai_conversations", "mentra", true, true, false, false, nullptr},
      {"ai_messages", "mentra", true, true, false, false, nullptr},
      {"centre_keys", "centre", false, true, false, false, nullptr},
      {"sync_control", "sync", false, false, false, false, nullptr},
      {"sync_outbox", "sync", false, true, false, false, nullptr},
      {"sync_meta", "sync", false, true, false, false, nullptr},
      {"desk_cache", "sync", false, true, false, false, nullptr},
      {"lead_threads", "sync", false, true, false, false, nullptr},
      {"recordings", "sync", false, true, false, false, nullptr},
  };
  return tables;
}

std::vector<std::string> tables_where(bool TableInfo::*part) {
  std::vector<std::string> names;
  for (const TableInfo& t : workspace_tables())
    if (t.*part) names.emplace_back(t.name);
  return names;
}

void empty_tables(Db& db, bool TableInfo::*part) {
  for (const std::string& table : tables_where(part)) execute_sql(db, "DELETE FROM " + table);
}

int64_t forget_leads(Db& db, const std::vector<int64_t>& ids) {
  if (ids.empty()) return 0;
  const std::string list = placeholders(ids.size());
  for (const TableInfo& t : workspace_tables()) {
    if (!t.lead_rows) continue;
    std::string where = t.lead_rows;
    Params params;
    for (size_t pos; (pos = where.find("{ids}")) != std::string::npos;) {
      where.replace(pos, 5, list);
      params.insert(params.end(), ids.begin(), ids.end());
    }
    execute_sql(db, std::string("DELETE FROM ") + t.name + " WHERE " + where, params);
  }
  return execute_sql(db, "DELETE FROM leads WHERE id IN (" + list + ")", Params(ids.begin(), ids.end()));
}

}  // namespace crm
