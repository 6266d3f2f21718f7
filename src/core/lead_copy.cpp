#include "core/lead_copy.h"

namespace crm {

int64_t insert_lead_row(Db& db, const json& row) { return insert_row(db, "leads", row); }

void update_lead_row(Db& db, int64_t lead_id, const json& fields) { update_row(db, "leads", lead_id, fields); }

void set_lead_centre_ids(Db& db, int64_t lead_id, const std::optional<std::string>& external_id,
                         std::optional<int64_t> student_id, std::optional<int64_t> version) {
  execute_sql(db, "UPDATE leads SET external_id = ?1, student_id = ?2, server_version = ?3 WHERE id = ?4",
              {opt_param(external_id), opt_param(student_id), opt_param(version), lead_id});
}

void set_lead_server_version(Db& db, int64_t lead_id, int64_t version) {
  execute_sql(db, "UPDATE leads SET server_version = ?1 WHERE id = ?2", {version, lead_id});
}

void put_lead_back_in_stage(Db& db, int64_t lead_id, int64_t stage_id) {
  execute_sql(db, "UPDATE leads SET stage_id = ?1 WHERE id = ?2", {stage_id, lead_id});
}

void store_lead_tags(Db& db, int64_t lead_id, const json& tags) {
  execute_sql(db, "UPDATE leads SET tags_json = ?1 WHERE id = ?2", {tags.dump(), lead_id});
}

void set_lead_app_contact(Db& db, int64_t lead_id, std::optional<int64_t> contact) {
  execute_sql(db, "UPDATE leads SET app_contact_id = ?1, app_installed = ?2 WHERE id = ?3",
              {opt_param(contact), int64_t{contact ? 1 : 0}, lead_id});
}

void mark_lead_history_synced(Db& db, int64_t lead_id, const std::string& at) {
  execute_sql(db, "UPDATE leads SET history_synced_at = ?1 WHERE id = ?2", {at, lead_id});
}

void set_lead_stage_changed_at(Db& db, int64_t lead_id, const std::string& at) {
  execute_sql(db, "UPDATE leads SET stage_changed_at = ?1 WHERE id = ?2", {at, lead_id});
}

void set_lead_last_contact(Db& db, int64_t lead_id, const std::string& at) {
  execute_sql(db, "UPDATE leads SET last_contact_at = ?1 WHERE id = ?2", {at, lead_id});
}

void set_lead_last_contact_later(Db& db, int64_t lead_id, const std::string& at) {
  execute_sql(
      db, "UPDATE leads SET last_contact_at = ?1 WHERE id = ?2 AND (last_contact_at IS NULL OR last_contact_at < ?1)",
      {at, lead_id});
}

}  // namespace crm
