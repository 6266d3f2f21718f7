// The feeds that arrive in their own steps; until then each brings nothing in.
#include "sync/pull.h"

namespace crm {

std::optional<SyncFailure> pull_team_activity(App& /*app*/, bool /*first_pull*/) { return std::nullopt; }

}  // namespace crm
