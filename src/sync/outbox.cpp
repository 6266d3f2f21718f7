/*
 * Builds one batch of SQLite trigger definitions and runs it on the given connection.
 * install_outbox_triggers picks the tables, events and conditions, and outbox_trigger_sql appends
 * the text of one trigger per call. Once the batch has run, SQLite itself fills sync_outbox as
 * matching rows change, so the code that writes those rows needs no queueing of its own.
 */
#include "sync/outbox.h"

#include <cctype>

#include "db/tables.h"

namespace crm {

namespace {
// With no row of id 1 the subquery is NULL, which WHEN takes as false, so nothing is queued.
const char* const kGuard = "(SELECT active = 1 AND pulling = 0 FROM sync_control WHERE id = 1)";
const char* const kLeadColumns =
    "stage_id, owner_id, full_name, phone, email, course_id, source_id, value, language, tags_json, note, "
    "app_installed, consent_sms, consent_email, do_not_contact, contact_kind, student_name, student_age, school, "
    "district, lost_reason";
const char* const kTaskColumns = "title, kind, priority, due_at, done_at, note, assignee_id, lead_id";
}  // namespace

// Arguments enter the SQL as they stand: row_expr and ext_expr are SQL expressions, and
// extra_condition must begin with " AND " because it directly follows the guard. "UPDATE" on
// "leads" gives the name sync_leads_upd.
void outbox_trigger_sql(std::string& out, const std::string& table, const std::string& op_word,
                        const std::string& columns, const std::string& row_expr, const std::string& ext_expr,
                        int deleted, const std::string& extra_condition) {
  std::string suffix;
  for (size_t i = 0; i < 3 && i < op_word.size(); ++i)
    suffix.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(op_word[i]))));
  const std::string name = "sync_" + table + "_" + suffix;
  out += "DROP TRIGGER IF EXISTS " + name + ";\n";
  out += "CREATE TRIGGER " + name + " AFTER " + op_word + " ";
  if (!columns.empty()) out += "OF " + columns + " ";
  out += "ON " + table + " WHEN " + kGuard + extra_condition;
  out +=
      " BEGIN INSERT OR REPLACE INTO sync_outbox (tbl, row_id, ext, deleted, at, attempts, author_id) VALUES "
      "('" +
      table + "', " + row_expr + ", " + ext_expr + ", " + std::to_string(deleted) +
      ", strftime('%Y-%m-%dT%H:%M:%f', 'now'), 0, acting_user()); END;\n";
}

void install_outbox_triggers(Db& db) {
  std::string sql;
  for (const std::string& t : tables_where(&TableInfo::outbox)) {
    // UPDATE OF fires only when a listed column is in the SET clause; an empty list leaves OF out,
    // so an update of any column fires.
    const std::string cols = t == "leads" ? kLeadColumns : t == "tasks" ? kTaskColumns : "";
    outbox_trigger_sql(sql, t, "INSERT", "", "NEW.id", "NULL", 0, "");
    outbox_trigger_sql(sql, t, "UPDATE", cols, "NEW.id", "NULL", 0, "");
    // After a delete the row can no longer be read, so its external_id is saved in ext.
    outbox_trigger_sql(sql, t, "DELETE", "", "OLD.id", "OLD.external_id", 1, "");
  }
  outbox_trigger_sql(sql, "activities", "INSERT", "", "NEW.id", "NULL", 0, "");
  outbox_trigger_sql(sql, "messages", "INSERT", "", "NEW.id", "NULL", 0, " AND NEW.direction = 'out'");
  const std::string settings_keys = " AND NEW.key IN ('working_hours', 'first_response_minutes')";
  outbox_trigger_sql(sql, "settings", "INSERT", "", "NEW.rowid", "NEW.key", 0, settings_keys);
  outbox_trigger_sql(sql, "settings", "UPDATE", "", "NEW.rowid", "NEW.key", 0, settings_keys);
  outbox_trigger_sql(sql, "users", "UPDATE", "daily_call_goal, monthly_enrol_goal", "NEW.id", "NULL", 0,
                     " AND NEW.external_id IS NOT NULL");
  db.exec_batch(sql);
}

}  // namespace crm
