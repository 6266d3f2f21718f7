// The workspace database connection and the routines every module uses to reach it.
// Not thread-safe: callers hold the database lock of App for as long as they use it.
// Failures are thrown as ApiError with the texts "error: {description} in: {sql}".
// Each connection keeps its statements prepared, looked up by their SQL text.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace crm {

using json = nlohmann::json;

using Param = std::variant<std::nullptr_t, int64_t, double, std::string>;
using Params = std::vector<Param>;

// Helpers to build parameters from optional values.
Param opt_param(const std::optional<int64_t>& v);
Param opt_param(const std::optional<std::string>& v);
// A JSON scalar as a parameter (null, bool as 0/1, integer, real, text; others as JSON text).
Param json_param(const json& v);

// Process-wide SQLite options (memory statistics off, the log's writes gathered: db/log_writes.h);
// call before the first connection.
// Repeating it, or calling it once SQLite runs, changes nothing.
void configure_sqlite();

// The failure of the connection's last call: "error: " and SQLite's description, then `where`
// (" in: {sql}"). A damaged page gives kDamagedWorkspace instead, and is remembered.
ApiError sqlite_failure(sqlite3* handle, const std::string& where);
// True once in the process: the first time it is asked after a statement met a damaged page.
bool take_damage_report();

// What the layers above keep in memory for one connection. Dropped whenever a row of the
// tables it reflects changes on this connection, whenever a transaction or savepoint rolls
// back (a rollback restores rows without reporting them), and, when caches() is called,
// whenever another connection or process has committed to the file since they were filled.
struct ConnectionCaches {
  std::unordered_map<std::string, json> session_users;    // token digest -> user record (users, sessions)
  std::optional<json> effective_settings;                 // (settings)
  std::unordered_map<std::string, json> settings_by_key;  // (settings) keys read one at a time
};

struct DbState;
class LogFolder;

class Db {
 public:
  Db();
  // Opens (creating) the file read-write, URI names allowed, without SQLite's own mutex.
  static Db open(const std::string& path);
  // Opens an existing file read-only, for reads beside a connection that writes to it.
  static Db open_reader(const std::string& path);
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }
  // Runs several statements in one call (no parameters, no rows).
  void exec_batch(const std::string& sql);
  int64_t last_insert_id() const;
  bool in_transaction() const;
  // Empty on a closed connection's first use; valid while the connection is open. First checks
  // that no other writer committed since what was kept was found good, else drops it: inside a
  // transaction's snapshot by the file's data version, once per snapshot; outside one by the
  // header of the file's WAL index, which every commit rewrites, so that an answer from memory
  // reads nothing of the file. Take the reference anew for each use.
  ConnectionCaches& caches();
  void drop_caches();
  // The internal state of the SQL routines (statement cache, savepoint depth).
  DbState& state() { return *state_; }
  // This writer's log from here on folded by a LogFolder (db/log_folder.h) of these sizes, in
  // place of any before it, for as long as this is open: it ends before the connection closes.
  void fold_log(int64_t fold_pages, int64_t bound_pages);
  LogFolder* log_folder() const { return folder_.get(); }

 private:
  sqlite3* db_ = nullptr;
  std::unique_ptr<DbState> state_;
  std::unique_ptr<LogFolder> folder_;
};

// How the check of a workspace file's pages ended.
enum class FileCheck { Sound, Damaged, Unfinished };
// SQLite's quick check of every page and index, stopped (Unfinished) once `budget` has passed,
// so that a large workspace still opens at once; it writes nothing.
FileCheck quick_check(Db& db, std::chrono::milliseconds budget);

// The writer commits without waiting for the disk (synchronous = NORMAL): a commit outlives a
// crash of the program at once, a power cut only once this has run. It forces the write-ahead
// log, and so every commit made so far, to the disk; whatever tells the centre of local state
// runs it first. Throws when the disk refuses.
void make_durable(Db& db);

extern const std::vector<std::string> BOOL_COLS;

int64_t execute_sql(Db& db, const std::string& sql, const Params& params = {});
std::vector<json> query_rows(Db& db, const std::string& sql, const Params& params = {});
// First row, or "not_found: That record no longer exists.".
json query_row(Db& db, const std::string& sql, const Params& params = {});
std::optional<json> query_optional_row(Db& db, const std::string& sql, const Params& params = {});
// First column of the first row, converted as a column named "value"; null without a row.
json query_value(Db& db, const std::string& sql, const Params& params = {});
int64_t query_int(Db& db, const std::string& sql, const Params& params = {});
// The first column of every row, each read by the rules of query_int (ids, counts).
std::vector<int64_t> query_ints(Db& db, const std::string& sql, const Params& params = {});
std::optional<std::string> query_text(Db& db, const std::string& sql, const Params& params = {});

// A JSON value read as an integer by the rules of query_int: a number as truncated_int
// (db/members.h), a text of decimal digits (with a sign) that fits as that number, else 0.
int64_t json_to_int(const json& v);

std::string placeholders(size_t n);
std::vector<std::string> table_columns(Db& db, const std::string& table);

struct RowParams {
  std::vector<std::string> columns;
  Params values;
};
RowParams row_params(Db& db, const std::string& table, const json& object, bool ids_allowed);
int64_t insert_row(Db& db, const std::string& table, const json& object);
void update_row(Db& db, const std::string& table, int64_t id, const json& patch);
void delete_row(Db& db, const std::string& table, int64_t id);
// The rows of one table written as given, for those who keep a copy of them elsewhere (the
// centre's desk records): the table's owner declares it, and no check of its own saving
// applies. store updates the row `id` when given, else inserts one, and returns the row's id.
struct RowStore {
  const char* table;
  int64_t store(Db& db, std::optional<int64_t> id, const json& row) const;
  void remove(Db& db, int64_t id) const;
};

// A savepoint that rolls back unless committed. Nests inside the router's
// per-operation savepoint and inside other Savepoints; the outermost one begins the
// transaction as a writer, or as a reader that takes the write lock only at its first
// write when `as_reader` (for operations that only read: no lock is taken until they read).
class Savepoint {
 public:
  explicit Savepoint(Db& db, bool as_reader = false);
  ~Savepoint();
  void commit();
  Savepoint(const Savepoint&) = delete;
  Savepoint& operator=(const Savepoint&) = delete;

 private:
  void close();
  Db& db_;
  std::string name_;
  bool open_ = true;
  bool outer_ = false;  // began the transaction and ends it
};

// Reads of one operation that may run side by side, each task on a connection of its own:
// the first on this one, the others on read-only connections to the same file, opened at first
// use and kept with this one. Only while this connection holds the write lock and has changed
// nothing in its transaction (so nothing can change under the tasks and they all see what it
// sees), and on a file database with more than one core; otherwise the tasks run one after
// another here, as they also do when the caller finds them too small to be worth a thread
// (`side_by_side` false). Each task writes only its own results. The first failure is thrown
// once all end.
void run_reads(Db& db, const std::vector<std::function<void(Db&)>>& tasks, bool side_by_side = true);
// The rows this connection has inserted, updated or deleted since it opened, its triggers'
// among them: when it reads the same at two moments, this connection wrote no row between.
int64_t rows_written(Db& db);
// Frees the pages the connection keeps cached, after a walk whose pages nobody reads again.
void release_cache(Db& db);
// How many rows a read must reach before callers give it threads (5,000); tests lower it so
// that a small workspace takes the same way as a large one.
size_t rows_worth_threads();
void set_rows_worth_threads(size_t rows);

// Runs fn inside a Savepoint: committed when fn returns, rolled back when it throws.
template <typename Fn>
auto in_transaction(Db& db, Fn&& fn) -> decltype(fn()) {
  Savepoint sp(db);
  if constexpr (std::is_void_v<decltype(fn())>) {
    fn();
    sp.commit();
  } else {
    auto result = fn();
    sp.commit();
    return result;
  }
}

}  // namespace crm
