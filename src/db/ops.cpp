#include "db/ops.h"

namespace crm {

bool sync_tracking_active(Db& db) {
  // Guards read this: a failing read is reported, never taken as "not linked".
  return query_int(db, "SELECT active FROM sync_control WHERE id = 1") == 1;
}

}  // namespace crm
