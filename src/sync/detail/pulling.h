// Writing what came from the centre: the pulling transaction, during which the outbox
// triggers stay silent, and the sync's bookkeeping around it: the centre's last known copy
// of each row, whether a row still waits to go out, and the marks of the pull's feeds.
#pragma once
#include <optional>
#include <string>
#include <type_traits>

#include "db/app.h"
#include "db/sql.h"
#include "db/step_lock.h"

namespace crm {

namespace detail {
int64_t raise_pulling(Db& db);
void set_pulling(Db& db, int64_t value);
}  // namespace detail

// Runs the work with `pulling` raised. Outside a transaction it is one transaction of its
// own (BEGIN IMMEDIATE ... COMMIT, rolled back when the work throws, so `pulling` never
// stays raised). Inside a caller's transaction it takes no savepoint: the flag is put back
// to what it was and the caller's transaction keeps whatever the work wrote, even when the
// work throws. The caller holds the database lock.
template <typename Fn>
auto with_pulling(Db& db, Fn&& fn) -> decltype(fn()) {
  using Result = decltype(fn());
  if (!db.in_transaction()) {
    Savepoint sp(db);
    detail::raise_pulling(db);
    if constexpr (std::is_void_v<Result>) {
      fn();
      detail::set_pulling(db, 0);
      sp.commit();
    } else {
      Result result = fn();
      detail::set_pulling(db, 0);
      sp.commit();
      return result;
    }
  } else {
    const int64_t before = detail::raise_pulling(db);
    try {
      if constexpr (std::is_void_v<Result>) {
        fn();
        detail::set_pulling(db, before);
      } else {
        Result result = fn();
        detail::set_pulling(db, before);
        return result;
      }
    } catch (...) {
      detail::set_pulling(db, before);
      throw;
    }
  }
}

// The same, taking the database lock for the length of the work, which gets the connection.
template <typename Fn>
auto with_pulling(App& app, Fn&& fn) -> decltype(fn(app.db)) {
  StepLock lock(app);
  return with_pulling(app.db, [&]() -> decltype(fn(app.db)) { return fn(app.db); });
}

// The centre's last known copy of a local row; {} when none was kept.
json read_sync_meta(Db& db, const std::string& table, int64_t row_id);
void upsert_sync_meta(Db& db, const std::string& table, int64_t row_id, const json& value);

// The Idempotency-Key of the request that creates a local row at the centre: "{prefix}" and a
// random UUID, kept in the row's snapshot as `idem` from before the first attempt until the
// centre names the record, so that a lost answer, a crash and a later change of the row all
// repeat the same key. The caller holds the lock; a new key is stored before it returns.
std::string creation_key(Db& db, const std::string& table, int64_t row_id, const std::string& prefix);
// Drops the kept key once the centre has answered with the record's id.
void forget_creation_key(Db& db, const std::string& table, int64_t row_id);

// True while a change of the row waits in the outbox.
bool outbox_has_row(Db& db, const std::string& table, int64_t row_id);

// The marks of the pull's feeds, in the sync_marks setting (missing or not an object reads
// as {}). A time mark is its trimmed non-blank text, else none; a number mark a signed
// 64-bit integer, else 0.
json read_sync_marks(Db& db);
std::optional<std::string> read_time_mark(Db& db, const std::string& key);
int64_t read_number_mark(Db& db, const std::string& key);
// Sets one mark, leaving the others as they are.
void write_sync_mark(Db& db, const std::string& key, const json& value);

// The wish trimmed and lower-cased when no user holds it, else the first free "wish-n" (n from 2).
// The row `except` does not count as holding a name, so a user's own name stays free for it.
std::string unique_username(Db& db, const std::string& wish, std::optional<int64_t> except = std::nullopt);

}  // namespace crm
