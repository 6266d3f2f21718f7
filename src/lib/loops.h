// The engine's background loop; it never returns. The sync loop is the sync's (sync/workspace.h).
#pragma once
#include "db/app.h"

namespace crm {

void tick_loop(App& app);
// One pass of the loop, without the sleep (the loop calls it; tests too).
void tick_pass(App& app);

}  // namespace crm
