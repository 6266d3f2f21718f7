#include "sync/push/push.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include "db/tables.h"

namespace crm {

namespace {
const char* const kGuard = "(SELECT active = 1 AND pulling = 0 FROM sync_control WHERE id = 1)";
const char* const kLeadColumns =
    "stage_id, owner_id, full_name, phone, email, course_id, source_id, value, language, tags_json, note, "
    "app_installed, consent_sms, consent_email, do_not_contact, contact_kind, student_name, student_age, school, "
    "district, lost_reason";
const char* const kTaskColumns = "title, kind, priority, due_at, done_at, note, assignee_id, lead_id";
}  // namespace

namespace {

struct Trigger {
  std::string name, create;  // create: the statement as sqlite_master keeps it
};

Trigger outbox_trigger(const std::string& table, const std::string& op_word, const std::string& columns,
                       const std::string& row_expr, const std::string& ext_expr, int deleted,
                       const std::string& extra_condition) {
  std::string suffix;
  for (size_t i = 0; i < 3 && i < op_word.size(); ++i)
    suffix.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(op_word[i]))));
  Trigger t;
  t.name = "sync_" + table + "_" + suffix;
  std::string& out = t.create;
  out += "CREATE TRIGGER " + t.name + " AFTER " + op_word + " ";
  if (!columns.empty()) out += "OF " + columns + " ";
  out += "ON " + table + " WHEN " + kGuard + extra_condition;
  out += " BEGIN INSERT OR REPLACE INTO sync_outbox (tbl, row_id, ext, deleted, at, attempts) VALUES ('" + table +
         "', " + row_expr + ", " + ext_expr + ", " + std::to_string(deleted) +
         ", strftime('%Y-%m-%dT%H:%M:%f', 'now'), 0); END";
  return t;
}

// The author of a queued change is the person the program's operation acts for, which only
// the program's own connection knows (its SQL function acting_user()). So the triggers kept
// in the file call no function of the program, and another writer of the file, such as the
// sqlite3 tool, can still write: its changes are queued without an author, as work done for
// nobody in particular. This trigger lives on the program's connection alone (TEMP) and names
// the author of each row the triggers above queue, under the same guard.
const std::string kAuthorTrigger =
    std::string(
        "CREATE TEMP TRIGGER IF NOT EXISTS sync_outbox_author AFTER INSERT ON main.sync_outbox WHEN NEW.author_id "
        "IS NULL AND acting_user() IS NOT NULL AND ") +
    kGuard + " BEGIN UPDATE sync_outbox SET author_id = acting_user() WHERE rowid = NEW.rowid; END";

}  // namespace

void install_outbox_triggers(Db& db) {
  std::vector<Trigger> triggers;
  for (const std::string& t : tables_where(&TableInfo::outbox)) {
    const std::string cols = t == "leads" ? kLeadColumns : t == "tasks" ? kTaskColumns : "";
    triggers.push_back(outbox_trigger(t, "INSERT", "", "NEW.id", "NULL", 0, ""));
    triggers.push_back(outbox_trigger(t, "UPDATE", cols, "NEW.id", "NULL", 0, ""));
    triggers.push_back(outbox_trigger(t, "DELETE", "", "OLD.id", "OLD.external_id", 1, ""));
  }
  triggers.push_back(outbox_trigger("activities", "INSERT", "", "NEW.id", "NULL", 0, ""));
  triggers.push_back(outbox_trigger("messages", "INSERT", "", "NEW.id", "NULL", 0, " AND NEW.direction = 'out'"));
  const std::string settings_keys = " AND NEW.key IN ('working_hours', 'first_response_minutes')";
  triggers.push_back(outbox_trigger("settings", "INSERT", "", "NEW.rowid", "NEW.key", 0, settings_keys));
  triggers.push_back(outbox_trigger("settings", "UPDATE", "", "NEW.rowid", "NEW.key", 0, settings_keys));
  triggers.push_back(outbox_trigger("users", "UPDATE", "daily_call_goal, monthly_enrol_goal", "NEW.id", "NULL", 0,
                                    " AND NEW.external_id IS NOT NULL"));
  db.exec_batch(kAuthorTrigger);
  // Every start comes here: when the triggers stand as written, rewriting them would only cost
  // a schema change and a sync of the file.
  std::map<std::string, std::string> stored;
  for (const json& row : query_rows(db, "SELECT name, sql FROM sqlite_master WHERE type = 'trigger'"))
    if (row["name"].is_string() && row["sql"].is_string()) stored[row["name"]] = row["sql"];
  const bool current = std::all_of(triggers.begin(), triggers.end(), [&](const Trigger& t) {
    auto it = stored.find(t.name);
    return it != stored.end() && it->second == t.create;
  });
  if (current) return;
  std::string sql;
  for (const Trigger& t : triggers) sql += "DROP TRIGGER IF EXISTS " + t.name + ";\n" + t.create + ";\n";
  in_transaction(db, [&] { db.exec_batch(sql); });
}

}  // namespace crm
