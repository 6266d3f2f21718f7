// What every dispatcher of operations shares.
#pragma once

#include "db/sql.h"

namespace crm {

// True when the device is linked to a centre and tracks its changes. A storage failure
// is thrown, so that the guards built on it never fail open.
bool sync_tracking_active(Db& db);

}  // namespace crm
