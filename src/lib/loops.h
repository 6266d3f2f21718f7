// The engine's background loop; it never returns. The sync loop is the sync's (sync/workspace.h).
#pragma once
#include <chrono>
#include <string>

#include "db/app.h"

namespace crm {

void tick_loop(App& app);
// One pass of the loop, without the sleep (the loop calls it; tests too).
void tick_pass(App& app);

// The day's rescoring that start-up leaves to the tick thread: steps of `step_leads` leads at
// a time under the database lock for up to kStepTime (db/step_lock.h), handing it over between
// steps so that the desk answers meanwhile. A failing step ends the pass with a
// "[crm] rescore: " line; the day is then not noted.
constexpr int64_t RESCORE_STEP_LEADS = 250;
void rescore_in_steps(App& app, const std::string& day, int64_t step_leads = RESCORE_STEP_LEADS);

}  // namespace crm
