// The engine's one-second pass: queued messages handed over (simulated when the workspace
// is not linked), due jobs, scheduled campaigns, the replies they collected, the clean-up
// and timed scan every 20 seconds, and the sample centre's own activity.
#pragma once
#include <string>

#include "db/sql.h"

namespace crm {

// Most queued messages and due jobs one pass takes; the rest wait for the next pass.
constexpr int kMessagesPerPass = 300;
constexpr int kJobsPerPass = 400;

// Draws the next moment of the sample centre's activity, 90 to 150 seconds from the clock.
void schedule_next_sample_event(Db& db);

// A line of the program's log: what a pass skipped and why.
void log_line(const std::string& text);

// Forgets when the last clean-up ran, so that the next pass runs it (as after a start).
void reset_engine_pacing();

}  // namespace crm
