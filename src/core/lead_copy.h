// The lead as another holder of it has it: the centre's copy of a lead written here, and
// the centre's marks on a lead (its ids and version, its history, its messaging contact).
// Each writes exactly the columns it names, with no timeline entry, event, check or
// rescoring: the sync runs them inside its pulling transaction, so that nothing of them
// goes back to the centre, and tells the desk itself. Callers hold the database lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

// A lead row, or the given columns of one, as given (the keys checked against the table's
// columns). Returns the new lead's id.
int64_t insert_lead_row(Db& db, const json& row);
void update_lead_row(Db& db, int64_t lead_id, const json& fields);
// The centre's names of a lead it took in: its id there (none: not named yet), its student
// record and its version.
void set_lead_centre_ids(Db& db, int64_t lead_id, const std::optional<std::string>& external_id,
                         std::optional<int64_t> student_id, std::optional<int64_t> version);
void set_lead_server_version(Db& db, int64_t lead_id, int64_t version);
// Back in the stage the centre has it in, without a move: the centre refused the move.
void put_lead_back_in_stage(Db& db, int64_t lead_id, int64_t stage_id);
// The tags, leaving the lead's last change as it is.
void store_lead_tags(Db& db, int64_t lead_id, const json& tags);
// The family's user in the centre's messaging service (none: not found), and whether the
// family is there.
void set_lead_app_contact(Db& db, int64_t lead_id, std::optional<int64_t> contact);
// The lead's history was fetched from the centre at `at`.
void mark_lead_history_synced(Db& db, int64_t lead_id, const std::string& at);
void set_lead_stage_changed_at(Db& db, int64_t lead_id, const std::string& at);
// The lead's last contact becomes `at`; the "later" form only moves it forward.
void set_lead_last_contact(Db& db, int64_t lead_id, const std::string& at);
void set_lead_last_contact_later(Db& db, int64_t lead_id, const std::string& at);

}  // namespace crm
