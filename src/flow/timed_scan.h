// The timed automations (trial reminders, overdue follow-ups, silence, inactivity).
#pragma once
#include "db/sql.h"

namespace crm {

// Runs on the engine's 20-second cadence when the workspace is not linked; reports its own
// failures on standard error.
void scan_timed_automations(Db& db, bool is_demo);

}  // namespace crm
