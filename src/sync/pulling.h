// Writing what came from the centre: the pulling transaction, during which the outbox
// triggers stay silent, and the helpers that bind local rows to centre references.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

// Runs the step in a savepoint with `pulling` set, restoring its old value afterwards; a
// failing step rolls the whole savepoint back and is rethrown.
void with_pulling(Db& db, const std::function<void()>& step);

// The first row of the table whose external_id is the reference, or none.
std::optional<int64_t> local_id_of(Db& db, const std::string& table, const std::string& reference);

// The wish trimmed and lower-cased when no user holds it, else the first free "wish-n" (n from 2).
// The row `except` does not count as holding a name, so a user's own name stays free for it.
std::string unique_username(Db& db, const std::string& wish, std::optional<int64_t> except = std::nullopt);

void upsert_sync_meta(Db& db, const std::string& table, int64_t row_id, const json& value);

}  // namespace crm
