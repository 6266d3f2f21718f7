// Follow-ups (rows of tasks): their view and the lead's next action that follows them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

// A follow-up with its lead's name and phone and its assignee's name.
extern const char* const TASK_SELECT;

// The follow-up's view, or "not_found: That record no longer exists.".
json task_by_id(Db& db, int64_t id);
// Sets the lead's next_action_at to the earliest due time of its open follow-ups (null when none).
void recompute_next_action(Db& db, int64_t lead_id);
// Brings the lead's next action forward to `due_at` when it has none or a later one.
void advance_next_action(Db& db, int64_t lead_id, const std::string& due_at);
// Stores a follow-up row (its keys checked against the table's columns); returns its id.
int64_t insert_task(Db& db, const json& row);
// Marks the follow-up done at `at`.
void close_task(Db& db, int64_t task_id, const std::string& at);
// The given columns of a follow-up (keys checked against the table's columns), and the
// removal of one; the caller keeps the lead's next action in step.
void update_task_row(Db& db, int64_t task_id, const json& fields);
void delete_task_row(Db& db, int64_t task_id);
// The follow-up's id at the centre (none: not named).
void set_task_external_id(Db& db, int64_t task_id, const std::optional<std::string>& external_id);

}  // namespace crm
