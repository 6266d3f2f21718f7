// Whether the rows a count kept above the database layer reads (the call queue's size) may
// have changed on a connection. The layer that keeps the count registers the tables it reads
// at start-up; the database layer names none of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "db/sql.h"

namespace crm {

// The tables whose rows queue_rows_version follows, replacing those set before. Set once at
// start-up, before the connections write; until then no write changes the number.
void set_queue_tables(std::vector<std::string> tables);

// A number that changes whenever a row of those tables is written on this connection, a
// transaction or savepoint rolls back, or the connection's caches are dropped. Equal
// numbers mean none of that happened in between.
uint64_t queue_rows_version(Db& db);

}  // namespace crm
