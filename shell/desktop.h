// Desktop mode: the shell context, the crm channel and the window, for start-up.
#pragma once
#include <memory>

#include "db/app.h"

namespace crm::shell {

// Runs the window until it closes; returns the process's exit status.
int run_desktop(std::shared_ptr<App> app);

}  // namespace crm::shell
