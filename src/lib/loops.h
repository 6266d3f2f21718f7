// The two background loops: the engine tick and the sync loop. Neither returns.
#pragma once
#include "db/app.h"

namespace crm {

void tick_loop(App& app);
void sync_loop(App& app);
// One pass of each loop, without the sleep (the loops call these; tests too).
void tick_pass(App& app);
void sync_pass(App& app);

}  // namespace crm
