// Whether the rows the call queue reads (leads, tasks, calls, stages) may have changed on a
// connection, for a count kept above the database layer.
#pragma once
#include <cstdint>

#include "db/sql.h"

namespace crm {

// A number that changes whenever a row of those tables is written on this connection, a
// transaction or savepoint rolls back, or the connection's caches are dropped. Equal
// numbers mean none of that happened in between.
uint64_t queue_rows_version(Db& db);

}  // namespace crm
