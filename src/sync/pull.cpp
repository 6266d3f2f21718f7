#include "sync/pull.h"

namespace crm {

// The feeds arrive in their own step; until then a pull brings nothing in.
std::optional<SyncFailure> pull_from_centre(App& /*app*/) { return std::nullopt; }

}  // namespace crm
