// Automations and their runs.
#pragma once
#include <string>

#include "db/sql.h"

namespace crm {

// The step of the automation's run that holds the message turns done when the message leaves.
void update_run_step(Db& db, int64_t automation_id, int64_t lead_id, int64_t message_id, const std::string& at);

}  // namespace crm
