// The timed automations (trial reminders, overdue follow-ups, silence, inactivity).
#pragma once
#include "db/sql.h"

namespace crm {

// Runs on the engine's 20-second cadence when the workspace is not linked; reports its own
// failures on standard error. In the sample workspace it runs one lead at a time, paced.
void scan_timed_automations(Db& db, bool is_demo);

// True for the four trigger types the scan serves.
bool is_timed_trigger(const json& automation);

// For tests: the sample workspace's pacing as at process start.
void reset_timed_scan_pacing();

}  // namespace crm
