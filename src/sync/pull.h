// Bringing the centre's changes into the workspace, feed by feed.
#pragma once
#include <optional>

#include "sync/requests.h"

namespace crm {

// Runs the pull's feeds in order; the first failure ends it, what earlier feeds committed
// stays. Holds no lock between steps: requests run without the database lock.
std::optional<SyncFailure> pull_from_centre(App& app);

}  // namespace crm
