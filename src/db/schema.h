// The workspace schema: one batch of CREATE ... IF NOT EXISTS statements, and the
// in-place upgrade that start-up runs after it on every start. No version number.
#pragma once
#include <string>

#include "db/sql.h"

namespace crm {

extern const char* const SCHEMA_BATCH;

void apply_schema(Db& db);
// Adds missing columns and indexes, builds the leads' search index when the file lacks it,
// and marks an old database with staff as the sample workspace. The outbox triggers are the
// sync's: open_workspace (lib/startup.h) installs them after this.
void upgrade_schema(Db& db);
void ensure_column(Db& db, const std::string& table, const std::string& column, const std::string& type);

}  // namespace crm
