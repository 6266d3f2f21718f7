// The engine's background loop; it never returns. The sync loop is the sync's (sync/workspace.h).
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"
#include "mentra/scoring/scoring.h"

namespace crm {

void tick_loop(App& app);
// One pass of the loop, without the sleep (the loop calls it; tests too).
void tick_pass(App& app);

// The reads of the day's rescoring: every lead's change, read on connections of the read pool
// without the database lock, the leads cut into ranges read side by side (rescore_parts). The
// readers' snapshots all begin while the lock is held, so that they see one file: what the
// writer had committed then. None without a file to read beside the writer. Throws what fails.
struct RescorePlan {
  std::vector<ScoreChange> changes;
  size_t next = 0;  // the first change not yet written
  // The writer and its count of rows written when the snapshot began, then after each step of
  // the pass: another count at a step's start means someone else wrote while the lock was free.
  sqlite3* writer = nullptr;
  int64_t written = 0;
};
std::optional<RescorePlan> read_rescoring(App& app);

// The day's rescoring that start-up leaves to the tick thread: its reads first (read_rescoring),
// then steps under the database lock for up to kStepTime (db/step_lock.h) that write what they
// found, `step_leads` leads at a time, handing the lock over between steps so that the desk
// answers meanwhile. When something else was written between two steps, the rest of the pass
// reads again as it goes, under the lock, `step_leads` leads at a time; so does a pass without
// its reads. A failing step ends the pass with a "[crm] rescore: " line; the day is then not
// noted.
constexpr int64_t RESCORE_STEP_LEADS = 250;
void rescore_in_steps(App& app, const std::string& day, int64_t step_leads = RESCORE_STEP_LEADS);
void rescore_in_steps(App& app, const std::string& day, int64_t step_leads, std::optional<RescorePlan> plan);

}  // namespace crm
