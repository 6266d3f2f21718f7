#include "db/sql.h"

#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <list>
#include <mutex>
#include <thread>

#include "db/clock.h"
#include "db/log_folder.h"
#include "db/log_writes.h"
#include "db/members.h"
#include "db/queue_rows.h"
#include "db/rows.h"
#include "db/session.h"
#include "db/sqlite_memory.h"
#include "db/text.h"

namespace crm {

const std::vector<std::string> BOOL_COLS = {"read",          "seen",          "done",        "active",
                                            "notify",        "enabled",       "consent_sms", "app_installed",
                                            "consent_email", "do_not_contact"};

Param opt_param(const std::optional<int64_t>& v) { return v ? Param(*v) : Param(nullptr); }
Param opt_param(const std::optional<std::string>& v) { return v ? Param(*v) : Param(nullptr); }

Param json_param(const json& v) {
  if (v.is_null()) return nullptr;
  if (v.is_boolean()) return int64_t(v.get<bool>() ? 1 : 0);
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      return double(v.get<uint64_t>());
    return v.get<int64_t>();
  }
  if (v.is_number_float()) return v.get<double>();
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

// A statement keeps the pages it changes as they were, so that it can be undone alone, in
// memory up to this size and in a temporary file beyond it. One statement of a sheet's new
// leads changes some 500 pages of the leads' two dozen indexes: kept in memory, they no longer
// cost a write to the disk each (SQLite's own bound is 64 KiB).
constexpr int kStatementUndoInMemory = 16 << 20;

void configure_sqlite() {
  static std::once_flag once;
  std::call_once(once, [] {
    use_sqlite_block_lists();
    // Allocation statistics cost a global mutex on every allocation; nothing reads them.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, kStatementUndoInMemory);
    gather_log_writes();
  });
}

namespace {
std::atomic<bool> damage_found{false};
std::atomic<bool> damage_told{false};
}  // namespace

ApiError sqlite_failure(sqlite3* handle, const std::string& where) {
  // A damaged page is no fault of the statement: the person is told what to do, not its SQL.
  if ((sqlite3_extended_errcode(handle) & 0xff) == SQLITE_CORRUPT) {
    damage_found.store(true);
    return ApiError(kDamagedWorkspace);
  }
  return internal_error(sqlite3_errmsg(handle) + where);
}

bool take_damage_report() { return damage_found.load() && !damage_told.exchange(true); }

FileCheck quick_check(Db& db, std::chrono::milliseconds budget) {
  sqlite3* h = db.handle();
  // SQLite walks every b-tree inside one step of its program, where a progress handler is never
  // called: the budget is kept by interrupting from a thread of its own. An interrupt that
  // comes before the step begins is cleared by it, so it is repeated until the check ends.
  std::mutex m;
  std::condition_variable ended;
  bool done = false;
  bool interrupted = false;
  std::thread timer([&] {
    std::unique_lock<std::mutex> lock(m);
    if (ended.wait_for(lock, budget, [&] { return done; })) return;
    do {
      interrupted = true;
      sqlite3_interrupt(h);
    } while (!ended.wait_for(lock, std::chrono::milliseconds(1), [&] { return done; }));
  });
  sqlite3_stmt* st = nullptr;
  std::string first;
  int rc = sqlite3_prepare_v2(h, "PRAGMA quick_check(1)", -1, &st, nullptr);
  if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW)
    if (const unsigned char* text = sqlite3_column_text(st, 0)) first = reinterpret_cast<const char*>(text);
  const std::string message = sqlite3_errmsg(h);
  {
    std::lock_guard<std::mutex> lock(m);
    done = true;
  }
  ended.notify_one();
  timer.join();
  sqlite3_finalize(st);
  // Cut short, the walk may take the pages it had no time for as damage: no verdict either way.
  if (interrupted) return FileCheck::Unfinished;
  if (first == "ok") return FileCheck::Sound;
  if (rc == SQLITE_ROW || (rc & 0xff) == SQLITE_CORRUPT) return FileCheck::Damaged;
  // Not a database at all, or not readable: its own failure says so.
  throw internal_error(message);
}

void make_durable(Db& db) {
  if (!db.is_open()) return;
  // A sync of the log covers every frame in it, and a checkpoint synced the file before it let
  // the log start over, so this alone suffices. Neither an empty transaction (no frame, so no
  // sync) nor a passive checkpoint (no sync when it has nothing it may copy) would do.
  sqlite3_file* log = nullptr;
  if (sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
      !log->pMethods)
    return;  // no log open: nothing was committed through one
  const int rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
  if (rc != SQLITE_OK) throw internal_error(std::string(sqlite3_errstr(rc)) + " in: the sync of the workspace's log");
}

// Statements kept prepared beyond this many are finalized, the least recently used first.
constexpr size_t kStatementCacheSize = 256;
// Texts longer than this (long lists of ids) are prepared for one use only. The longest fixed
// statement, the review figures' sums with their thirty JSON expressions, is some 3,300 bytes.
constexpr size_t kCachedSqlMax = 8192;

namespace {

// Versions are unique across connections, so a number kept for one connection never
// matches another connection opened later at the same address.
uint64_t fresh_version() {
  static std::atomic<uint64_t> last{0};
  return ++last;
}

// The header of a WAL database's index (the shared memory beside the file), as SQLite keeps
// it: every commit by any connection or process rewrites it, raising its change counter, and
// a checkpoint that starts the log again gives it new salts. SQLite reads it the same way,
// without a lock, before it takes one. Two copies are kept, written second copy first.
constexpr size_t kWalIndexHeaderBytes = 48;
using WalIndexHeader = std::array<unsigned char, kWalIndexHeaderBytes>;

// The header as one consistent copy; none when the connection has no index mapped or the two
// copies differ (a writer is rewriting them). Only for a connection that has read the file in
// WAL mode, whose index is open: on any other, mapping it would create one.
std::optional<WalIndexHeader> wal_index_header(sqlite3* db) {
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods ||
      file->pMethods->iVersion < 2 || !file->pMethods->xShmMap)
    return std::nullopt;
  volatile void* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, 32 * 1024, 0, &region) != SQLITE_OK || !region) return std::nullopt;
  const volatile unsigned char* copies = static_cast<const volatile unsigned char*>(region);
  WalIndexHeader first, second;
  for (size_t i = 0; i < kWalIndexHeaderBytes; ++i) first[i] = copies[i];
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (size_t i = 0; i < kWalIndexHeaderBytes; ++i) second[i] = copies[kWalIndexHeaderBytes + i];
  constexpr size_t kIsInit = 12;
  if (first != second || first[kIsInit] == 0) return std::nullopt;
  return first;
}

// The pager's count of changes to the file it has seen (its own and, from the start of each
// read transaction, everyone else's).
unsigned pager_changes(sqlite3* db) {
  unsigned n = 0;
  sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &n);
  return n;
}

}  // namespace

namespace {

// How one result column becomes a member of the row record: worked out once per statement.
struct Column {
  enum class Kind { Plain, Json, Bool };
  std::string key;
  Kind kind = Kind::Plain;
  int index = 0;
};

// A statement's columns as row records take them, with the names they were worked out from.
struct Described {
  std::vector<std::string> names;
  std::vector<Column> columns;
};

}  // namespace

struct DbState {
  struct Entry {
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;  // stepped by a caller right now: a nested use prepares its own
    std::list<std::string>::iterator order;
    Described described;  // its columns, kept from its last use that read a row
  };
  std::unordered_map<std::string, Entry> statements;
  std::list<std::string> recent;  // most recently used first
  int savepoint_depth = 0;
  ConnectionCaches caches;
  uint64_t queue_rows_version = fresh_version();
  std::string dropping;  // the table a DROP TABLE being prepared names
  // Column names by table, read at the schema version `columns_version`.
  std::unordered_map<std::string, std::vector<std::string>> columns;
  int64_t columns_version = -1;
  // What run_reads needs: the changes made before the transaction began, and its readers.
  int64_t changes_at_begin = -1;
  std::vector<std::unique_ptr<Db>> readers;
  // What other connections and processes had committed (PRAGMA data_version) when `caches`
  // were last found good, and the pager's count of changes when that was inside a
  // transaction: while that count stands, the transaction's snapshot is the one checked.
  int64_t caches_written_elsewhere = -1;
  bool caches_checked_in_snapshot = false;
  unsigned caches_snapshot = 0;
  // The WAL index header read just before a check that began its own snapshot: while the
  // file's header reads the same, nobody has committed since, and no snapshot is needed.
  std::optional<WalIndexHeader> caches_header;
  bool wal_index = false;                // the connection reads the file in WAL mode
  sqlite3_stmt* data_version = nullptr;  // "PRAGMA data_version", kept for that check alone
  sqlite3_stmt* journal_mode = nullptr;  // "PRAGMA journal_mode", until it says "wal"

  void finalize_all() {
    sqlite3_finalize(data_version);
    data_version = nullptr;
    sqlite3_finalize(journal_mode);
    journal_mode = nullptr;
    for (auto& [sql, e] : statements) sqlite3_finalize(e.stmt);
    statements.clear();
    recent.clear();
  }
};

namespace {

// The tables queue_rows_version follows, as registered at start-up; none before that.
std::atomic<const std::vector<std::string>*> g_queue_tables{nullptr};

bool is_queue_table(const char* table) {
  const std::vector<std::string>* tables = g_queue_tables.load(std::memory_order_acquire);
  if (!tables) return false;
  for (const std::string& t : *tables)
    if (t == table) return true;
  return false;
}

bool is_cached_table(const char* table) {
  return table && (std::strcmp(table, "users") == 0 || std::strcmp(table, "sessions") == 0 ||
                   std::strcmp(table, "settings") == 0 || is_queue_table(table));
}

void on_row_change(void* state, int, const char*, const char* table, sqlite3_int64) {
  auto* st = static_cast<DbState*>(state);
  if (!table) return;
  if (std::strcmp(table, "settings") == 0) {
    st->caches.effective_settings.reset();
    st->caches.settings_by_key.clear();
  } else if (std::strcmp(table, "users") == 0 || std::strcmp(table, "sessions") == 0) st->caches.session_users.clear();
  else if (is_queue_table(table)) st->queue_rows_version = fresh_version();
}

void on_rollback(void* state) {
  auto* st = static_cast<DbState*>(state);
  st->caches = ConnectionCaches{};
  st->queue_rows_version = fresh_version();
}

// A DELETE without WHERE empties a table without reporting its rows; on the cached tables
// it must delete row by row so the row hook sees it (SQLITE_IGNORE asks for that). A DROP
// TABLE asks about deleting too, right after the drop itself: that one must stay allowed.
int authorize(void* state, int action, const char* a, const char*, const char*, const char*) {
  auto* st = static_cast<DbState*>(state);
  if (action == SQLITE_DROP_TABLE || action == SQLITE_DROP_TEMP_TABLE) {
    st->dropping = a ? a : "";
    if (is_cached_table(a)) {
      st->caches = ConnectionCaches{};
      st->queue_rows_version = fresh_version();
    }
    return SQLITE_OK;
  }
  if (action != SQLITE_DELETE) return SQLITE_OK;
  if (a && st->dropping == a) {
    st->dropping.clear();
    return SQLITE_OK;
  }
  return is_cached_table(a) ? SQLITE_IGNORE : SQLITE_OK;
}

// acting_user(): the person the running operation acts for, NULL for work done for nobody
// in particular; the outbox triggers record it as the author of each change.
void acting_user_sql(sqlite3_context* ctx, int, sqlite3_value**) {
  const int64_t id = acting_user_id();
  if (id > 0) sqlite3_result_int64(ctx, id);
  else sqlite3_result_null(ctx);
}

}  // namespace

Db::Db() : state_(std::make_unique<DbState>()) {}

Db Db::open(const std::string& path) {
  configure_sqlite();
  Db d;
  int rc = sqlite3_open_v2(path.c_str(), &d.db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = d.db_ ? sqlite3_errmsg(d.db_) : sqlite3_errstr(rc);
    throw internal_error(msg);
  }
  if (sqlite3_busy_timeout(d.db_, 5000) != SQLITE_OK) throw internal_error(sqlite3_errmsg(d.db_));
  sqlite3_update_hook(d.db_, on_row_change, d.state_.get());
  sqlite3_rollback_hook(d.db_, on_rollback, d.state_.get());
  sqlite3_set_authorizer(d.db_, authorize, d.state_.get());
  if (sqlite3_create_function(d.db_, "acting_user", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, acting_user_sql,
                              nullptr, nullptr) != SQLITE_OK)
    throw internal_error(sqlite3_errmsg(d.db_));
  return d;
}

Db Db::open_reader(const std::string& path) {
  configure_sqlite();
  Db d;
  const int rc =
      sqlite3_open_v2(path.c_str(), &d.db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = d.db_ ? sqlite3_errmsg(d.db_) : sqlite3_errstr(rc);
    throw internal_error(msg);
  }
  if (sqlite3_busy_timeout(d.db_, 5000) != SQLITE_OK) throw internal_error(sqlite3_errmsg(d.db_));
  // Pages are copied into the reader's own bounded cache, not read from a map of the file: each
  // connection maps the file anew, and every page a map has touched stays in the process's
  // resident memory, once per reader (2.8 GiB after one overview at 100,000 leads).
  // Its page cache is SQLite's 2 MB unless the caller sets another.
  d.exec_batch("PRAGMA mmap_size = 0;");
  return d;
}

Db::Db(Db&& o) noexcept : db_(o.db_), state_(std::move(o.state_)), folder_(std::move(o.folder_)) { o.db_ = nullptr; }
Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    if (db_) {
      folder_.reset();
      state_->finalize_all();
      sqlite3_close_v2(db_);
    }
    db_ = o.db_;
    state_ = std::move(o.state_);
    folder_ = std::move(o.folder_);
    o.db_ = nullptr;
  }
  return *this;
}
Db::~Db() {
  // The folder's connection closes first: the writer's close, the last one, then folds the log.
  folder_.reset();
  if (!db_) return;
  state_->finalize_all();
  sqlite3_close_v2(db_);
}

void Db::fold_log(int64_t fold_pages, int64_t bound_pages) {
  folder_.reset();
  folder_ = std::make_unique<LogFolder>(*this, fold_pages, bound_pages);
}

void Db::exec_batch(const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    sqlite3_free(err);
    throw sqlite_failure(db_, "");
  }
}

int64_t Db::last_insert_id() const { return sqlite3_last_insert_rowid(db_); }
bool Db::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

namespace {

// The first column of a pragma's one row, through a statement kept for it; -1 or none when it
// fails.
int64_t pragma_int(sqlite3* db, sqlite3_stmt*& kept, const char* sql) {
  if (!kept && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK) return -1;
  const int64_t value = sqlite3_step(kept) == SQLITE_ROW ? sqlite3_column_int64(kept, 0) : -1;
  sqlite3_reset(kept);
  return value;
}
std::optional<std::string> pragma_text(sqlite3* db, sqlite3_stmt*& kept, const char* sql) {
  if (!kept && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &kept, nullptr) != SQLITE_OK) return {};
  std::optional<std::string> value;
  if (sqlite3_step(kept) == SQLITE_ROW)
    if (const unsigned char* text = sqlite3_column_text(kept, 0)) value = reinterpret_cast<const char*>(text);
  sqlite3_reset(kept);
  return value;
}

}  // namespace

ConnectionCaches& Db::caches() {
  DbState& st = *state_;
  if (!db_) return st.caches;
  const bool in_snapshot = sqlite3_txn_state(db_, "main") != SQLITE_TXN_NONE;
  if (in_snapshot) {
    if (st.caches_checked_in_snapshot && pager_changes(db_) == st.caches_snapshot) return st.caches;
  } else if (st.caches_header && wal_index_header(db_) == st.caches_header) {
    // Nobody committed since the last check: an answer from memory reads nothing of the file.
    return st.caches;
  }
  // Read before the version: a commit after this read changes the header, so the next check
  // looks again. Inside a snapshot the header may be newer than what the snapshot shows.
  const std::optional<WalIndexHeader> header = !in_snapshot && st.wal_index ? wal_index_header(db_) : std::nullopt;
  // A failure leaves it unknown: nothing kept is trusted, and the caller's own read reports it.
  const int64_t elsewhere = pragma_int(db_, st.data_version, "PRAGMA data_version");
  if (elsewhere < 0 || elsewhere != st.caches_written_elsewhere) {
    st.caches = ConnectionCaches{};
    st.caches_written_elsewhere = elsewhere;
  }
  // Asked once the check has read the file: in WAL mode that read opened the index.
  if (!st.wal_index && elsewhere >= 0)
    st.wal_index = pragma_text(db_, st.journal_mode, "PRAGMA journal_mode") == std::optional<std::string>("wal");
  st.caches_checked_in_snapshot = elsewhere >= 0 && sqlite3_txn_state(db_, "main") != SQLITE_TXN_NONE;
  if (st.caches_checked_in_snapshot) st.caches_snapshot = pager_changes(db_);
  st.caches_header = elsewhere >= 0 ? header : std::nullopt;
  return st.caches;
}
void Db::drop_caches() {
  state_->caches = ConnectionCaches{};
  state_->queue_rows_version = fresh_version();
}

uint64_t queue_rows_version(Db& db) { return db.state().queue_rows_version; }

void set_queue_tables(std::vector<std::string> tables) {
  // Each list is kept for the process's life: a row hook may still be reading the one before.
  static std::mutex kept_mutex;
  static std::list<std::vector<std::string>> kept;
  std::lock_guard<std::mutex> lock(kept_mutex);
  kept.push_back(std::move(tables));
  g_queue_tables.store(&kept.back(), std::memory_order_release);
}

namespace {

// One use of a prepared statement: taken from the connection's cache (or prepared for
// this use alone), and reset with its bindings cleared when the use ends.
class Stmt {
 public:
  Stmt(Db& db, const std::string& sql) : db_(db) {
    DbState& st = db.state();
    if (sql.size() <= kCachedSqlMax) {
      auto it = st.statements.find(sql);
      if (it != st.statements.end() && !it->second.busy) {
        entry_ = &it->second;
        st.recent.splice(st.recent.begin(), st.recent, entry_->order);
      } else if (it == st.statements.end()) {
        sqlite3_stmt* prepared = prepare(db, sql, SQLITE_PREPARE_PERSISTENT);
        if (!prepared) {
          s = nullptr;
          return;
        }
        if (st.statements.size() >= kStatementCacheSize) evict_one(st);
        st.recent.push_front(sql);
        DbState::Entry e;
        e.stmt = prepared;
        e.order = st.recent.begin();
        entry_ = &st.statements.emplace(sql, e).first->second;
      }
    }
    if (entry_) {
      entry_->busy = true;
      s = entry_->stmt;
    } else {
      s = prepare(db, sql, 0);
    }
  }
  ~Stmt() {
    if (!s) return;
    if (entry_) {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
      entry_->busy = false;
    } else {
      sqlite3_finalize(s);
    }
  }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  // The columns of the current row as a row record takes them (read after a step). A kept
  // statement keeps them while its column names stay the same: one that the schema outdated
  // is prepared again by its step, and "*" may then stand for other columns.
  const std::vector<Column>& columns();

  sqlite3_stmt* s = nullptr;

 private:
  static sqlite3_stmt* prepare(Db& db, const std::string& sql, unsigned flags) {
    sqlite3_stmt* out = nullptr;
    if (sqlite3_prepare_v3(db.handle(), sql.c_str(), static_cast<int>(sql.size()), flags, &out, nullptr) != SQLITE_OK) {
      sqlite3_finalize(out);
      throw sqlite_failure(db.handle(), " in: " + sql);
    }
    return out;
  }
  // Drops the least recently used statement that nobody is stepping.
  static void evict_one(DbState& st) {
    for (auto it = st.recent.end(); it != st.recent.begin();) {
      --it;
      auto found = st.statements.find(*it);
      if (found->second.busy) continue;
      sqlite3_finalize(found->second.stmt);
      st.statements.erase(found);
      st.recent.erase(it);
      return;
    }
  }

  Db& db_;
  DbState::Entry* entry_ = nullptr;
  Described own_;  // for a statement prepared for this use alone
};

[[noreturn]] void fail_with_sql(Db& db, const std::string& sql) { throw sqlite_failure(db.handle(), " in: " + sql); }

void bind_params(Db& db, const std::string& sql, const Params& params, Stmt& st) {
  if (!st.s) throw internal_error("no statement in: " + sql);
  const int expected = sqlite3_bind_parameter_count(st.s);
  if (expected != static_cast<int>(params.size()))
    throw internal_error("wrong number of parameters: the statement takes " + std::to_string(expected) + ", " +
                         std::to_string(params.size()) + " given in: " + sql);
  for (size_t i = 0; i < params.size(); ++i) {
    const int idx = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    const Param& p = params[i];
    if (std::holds_alternative<std::nullptr_t>(p)) rc = sqlite3_bind_null(st.s, idx);
    else if (auto iv = std::get_if<int64_t>(&p)) rc = sqlite3_bind_int64(st.s, idx, *iv);
    else if (auto dv = std::get_if<double>(&p)) rc = sqlite3_bind_double(st.s, idx, *dv);
    else {
      const std::string& t = std::get<std::string>(p);
      rc = sqlite3_bind_text(st.s, idx, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) fail_with_sql(db, sql);
  }
}

bool is_bool_col(const std::string& name) {
  return std::find(BOOL_COLS.begin(), BOOL_COLS.end(), name) != BOOL_COLS.end();
}

Column describe_column(const std::string& name, int index) {
  Column c;
  c.index = index;
  if (name.size() >= 5 && name.compare(name.size() - 5, 5, "_json") == 0) {
    c.key = name.substr(0, name.size() - 5);
    c.kind = Column::Kind::Json;
  } else {
    c.key = name;
    c.kind = is_bool_col(name) ? Column::Kind::Bool : Column::Kind::Plain;
  }
  return c;
}

json column_json(const Column& c, sqlite3_stmt* s) {
  const int col = c.index;
  const int type = sqlite3_column_type(s, col);
  if (c.kind == Column::Kind::Json) {
    if (type != SQLITE_TEXT) return nullptr;
    const auto* txt = sqlite3_column_text(s, col);
    const int n = sqlite3_column_bytes(s, col);
    // Most stored lists and objects are empty: no parser for those.
    if (n == 2 && txt[0] == '[' && txt[1] == ']') return json::array();
    if (n == 2 && txt[0] == '{' && txt[1] == '}') return json::object();
    json parsed =
        json::parse(reinterpret_cast<const char*>(txt), reinterpret_cast<const char*>(txt) + n, nullptr, false);
    if (parsed.is_discarded()) return nullptr;
    return parsed;
  }
  switch (type) {
    case SQLITE_INTEGER: {
      const int64_t v = sqlite3_column_int64(s, col);
      if (c.kind == Column::Kind::Bool) return v != 0;
      return v;
    }
    case SQLITE_FLOAT: {
      const double v = sqlite3_column_double(s, col);
      if (!std::isfinite(v)) return nullptr;
      return v;
    }
    case SQLITE_TEXT: {
      const auto* txt = sqlite3_column_text(s, col);
      const int n = sqlite3_column_bytes(s, col);
      return to_valid_utf8(txt, static_cast<size_t>(n));
    }
    default:  // NULL, blob
      return nullptr;
  }
}

// The member column_json gives, written as dump() writes it. A stored JSON text that is
// already in the form dump() writes is copied as it is, without being parsed.
void write_column(const Column& c, sqlite3_stmt* s, JsonWriter& out) {
  // Read through the column's value: one look-up of the column instead of one per call.
  sqlite3_value* v = sqlite3_column_value(s, c.index);
  const int type = sqlite3_value_type(v);
  if (type == SQLITE_TEXT || c.kind == Column::Kind::Json) {
    if (type != SQLITE_TEXT) return out.null();
    const auto* txt = reinterpret_cast<const char*>(sqlite3_value_text(v));
    const std::string_view text(txt, static_cast<size_t>(sqlite3_value_bytes(v)));
    if (c.kind != Column::Kind::Json) return out.stored_text(text);
    if (is_dumped_form(text)) return out.raw(text);
    json parsed = json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return out.null();
    return out.value(parsed);
  }
  switch (type) {
    case SQLITE_INTEGER: {
      const int64_t n = sqlite3_value_int64(v);
      if (c.kind == Column::Kind::Bool) return out.truth(n != 0);
      return out.whole(n);
    }
    case SQLITE_FLOAT:
      return out.real(sqlite3_value_double(v));
    default:  // NULL, blob
      return out.null();
  }
}

// The same, for a member that must hold an array: anything else is written as [].
void write_array_column(const Column& c, sqlite3_stmt* s, JsonWriter& out) {
  if (c.kind != Column::Kind::Json || sqlite3_column_type(s, c.index) != SQLITE_TEXT) return out.raw("[]");
  const auto* txt = reinterpret_cast<const char*>(sqlite3_column_text(s, c.index));
  const std::string_view text(txt, static_cast<size_t>(sqlite3_column_bytes(s, c.index)));
  if (is_dumped_form(text)) return out.raw(text[0] == '[' ? text : "[]");
  json parsed = json::parse(text.begin(), text.end(), nullptr, false);
  if (!parsed.is_array()) return out.raw("[]");
  return out.value(parsed);
}

// The statement's columns in the order of their keys; of columns sharing a key only the
// last is kept, since its value wins. Read after the first step (see query_rows).
std::vector<Column> row_columns(sqlite3_stmt* s) {
  const int n = sqlite3_column_count(s);
  std::vector<Column> cols;
  cols.reserve(n);
  for (int i = 0; i < n; ++i) {
    const char* name = sqlite3_column_name(s, i);
    cols.push_back(describe_column(name ? name : "", i));
  }
  std::stable_sort(cols.begin(), cols.end(), [](const Column& a, const Column& b) { return a.key < b.key; });
  std::vector<Column> out;
  out.reserve(cols.size());
  for (Column& c : cols) {
    if (!out.empty() && out.back().key == c.key) out.back() = std::move(c);
    else out.push_back(std::move(c));
  }
  return out;
}

// The row record of the current row; keys arrive in order, so each goes in at the end.
json row_record(const std::vector<Column>& cols, sqlite3_stmt* s) {
  json row = json::object();
  auto& members = row.get_ref<json::object_t&>();
  for (const Column& c : cols) members.emplace_hint(members.end(), c.key, column_json(c, s));
  return row;
}

bool same_names(const std::vector<std::string>& names, sqlite3_stmt* s) {
  if (static_cast<int>(names.size()) != sqlite3_column_count(s)) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    const char* name = sqlite3_column_name(s, static_cast<int>(i));
    if (names[i] != (name ? name : "")) return false;
  }
  return true;
}

const std::vector<Column>& Stmt::columns() {
  Described& d = entry_ ? entry_->described : own_;
  if (d.names.empty() || !same_names(d.names, s)) {
    const int n = sqlite3_column_count(s);
    d.names.clear();
    for (int i = 0; i < n; ++i) {
      const char* name = sqlite3_column_name(s, i);
      d.names.emplace_back(name ? name : "");
    }
    d.columns = row_columns(s);
  }
  return d.columns;
}

}  // namespace

struct RowCursor::Use {
  Use(Db& db, const std::string& sql) : st(db, sql) {}
  Stmt st;
  const std::vector<Column>* cols = nullptr;  // read at the first record, after the first step
  std::vector<std::string> members;           // each column's key as written, at the first written record
};

RowCursor::RowCursor(Db& db, const std::string& sql, const Params& params)
    : db_(db), sql_(sql), use_(std::make_unique<Use>(db, sql)) {
  bind_params(db, sql_, params, use_->st);
  st_ = use_->st.s;
}

RowCursor::RowCursor(Db& db, const std::string& sql, const Params& params, AsQueryRows) : RowCursor(db, sql, params) {
  bare_failures_ = true;
}

RowCursor::RowCursor(Db& db, const std::string& sql, Unbound)
    : db_(db), sql_(sql), use_(std::make_unique<Use>(db, sql)) {
  if (!use_->st.s) throw internal_error("no statement in: " + sql);
  st_ = use_->st.s;
}

RowCursor::~RowCursor() = default;

void RowCursor::fail() const { fail_with_sql(db_, sql_); }

void RowCursor::bind(int at, int64_t v) {
  if (sqlite3_bind_int64(st_, at, v) != SQLITE_OK) fail();
}

void RowCursor::bind(int at, const std::string& v) {
  const int n = v.find('\0') == std::string::npos ? -1 : static_cast<int>(v.size());
  if (sqlite3_bind_text(st_, at, v.c_str(), n, SQLITE_TRANSIENT) != SQLITE_OK) fail();
}

bool RowCursor::next() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) {
    if (bare_failures_) throw sqlite_failure(db_.handle(), "");
    fail();
  }
  return false;
}

void RowCursor::run() {
  next();
  reset();
}

void RowCursor::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

static_assert(static_cast<int>(RowCursor::Type::Integer) == SQLITE_INTEGER &&
              static_cast<int>(RowCursor::Type::Real) == SQLITE_FLOAT &&
              static_cast<int>(RowCursor::Type::Text) == SQLITE_TEXT &&
              static_cast<int>(RowCursor::Type::Blob) == SQLITE_BLOB &&
              static_cast<int>(RowCursor::Type::Null) == SQLITE_NULL);

RowCursor::Type RowCursor::type(int col) const { return static_cast<Type>(sqlite3_column_type(st_, col)); }

// The column's value is read through sqlite3_value: one look-up of the column instead of one
// per call (a connection has no mutex of its own and is used by one thread at a time).
std::optional<int64_t> RowCursor::integer(int col) const {
  sqlite3_value* v = sqlite3_column_value(st_, col);
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_value_int64(v);
}

std::optional<std::string_view> RowCursor::text(int col) const {
  sqlite3_value* v = sqlite3_column_value(st_, col);
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  return std::string_view(p, static_cast<size_t>(sqlite3_value_bytes(v)));
}

double RowCursor::real(int col) const { return sqlite3_column_double(st_, col); }

RowCursor::Number RowCursor::number(int col) const {
  sqlite3_value* v = sqlite3_column_value(st_, col);
  Number n;
  n.type = static_cast<Type>(sqlite3_value_type(v));
  if (n.type == Type::Integer) {
    n.whole = sqlite3_value_int64(v);
    n.real = static_cast<double>(n.whole);
  } else if (n.type != Type::Null) {
    n.real = sqlite3_value_double(v);  // a text or blob by its leading number, as real() reads it
  }
  return n;
}

std::optional<int64_t> RowCursor::instant(int col) const {
  auto t = text(col);
  if (!t) return std::nullopt;
  return parse_instant(*t);
}

json RowCursor::record() {
  if (!use_->cols) use_->cols = &use_->st.columns();
  return row_record(*use_->cols, st_);
}

void RowCursor::write_record(JsonWriter& out, std::initializer_list<std::string_view> arrays) {
  if (!use_->cols) use_->cols = &use_->st.columns();
  std::vector<std::string>& members = use_->members;
  if (members.size() != use_->cols->size()) {
    members.clear();
    for (const Column& c : *use_->cols) {
      JsonWriter key;
      if (!members.empty()) key.out += ',';
      key.key(c.key);
      members.push_back(std::move(key.out));
    }
  }
  out.open('{');
  for (size_t i = 0; i < members.size(); ++i) {
    const Column& c = (*use_->cols)[i];
    JsonWriter& member = out.written_member(members[i]);
    if (arrays.size() && std::find(arrays.begin(), arrays.end(), c.key) != arrays.end())
      write_array_column(c, st_, member);
    else write_column(c, st_, member);
  }
  out.close('}');
}

int RowCursor::column(std::string_view key) {
  if (!use_->cols) use_->cols = &use_->st.columns();
  for (const Column& c : *use_->cols)
    if (c.key == key) return c.index;
  return -1;
}

void write_rows(JsonWriter& out, Db& db, const std::string& sql, const Params& params) {
  RowCursor rows(db, sql, params, RowCursor::AsQueryRows{});
  out.open('[');
  while (rows.next()) rows.write_record(out);
  out.close(']');
}

Answer written_rows(Db& db, const std::string& sql, const Params& params) {
  JsonWriter out;
  write_rows(out, db, sql, params);
  return Answer::written(std::move(out.out));
}

int64_t execute_sql(Db& db, const std::string& sql, const Params& params) {
  Stmt st(db, sql);
  bind_params(db, sql, params, st);
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_ROW) throw internal_error("the statement returned rows in: " + sql);
  if (rc != SQLITE_DONE) fail_with_sql(db, sql);
  return sqlite3_changes64(db.handle());
}

std::vector<json> query_rows(Db& db, const std::string& sql, const Params& params) {
  Stmt st(db, sql);
  bind_params(db, sql, params, st);
  // The columns are read after the first step: a kept statement that the schema outdated
  // is prepared again by it, and "*" may then stand for more columns.
  const std::vector<Column>* cols = nullptr;
  json shape;
  std::vector<json> rows;
  for (;;) {
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw sqlite_failure(db.handle(), "");
    if (rows.empty()) {
      cols = &st.columns();
      shape = json::object();
      auto& keys = shape.get_ref<json::object_t&>();
      for (const Column& c : *cols) keys.emplace_hint(keys.end(), c.key, nullptr);
    }
    // Each row copies the members of the shape, already in key order, and takes their values.
    json row = shape;
    auto member = row.get_ref<json::object_t&>().begin();
    for (const Column& c : *cols) (member++)->second = column_json(c, st.s);
    rows.push_back(std::move(row));
  }
  return rows;
}

json query_row(Db& db, const std::string& sql, const Params& params) {
  auto row = query_optional_row(db, sql, params);
  if (!row) throw record_gone();
  return std::move(*row);
}

std::optional<json> query_optional_row(Db& db, const std::string& sql, const Params& params) {
  Stmt st(db, sql);
  bind_params(db, sql, params, st);
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) throw sqlite_failure(db.handle(), "");
  return row_record(st.columns(), st.s);
}

json query_value(Db& db, const std::string& sql, const Params& params) {
  Stmt st(db, sql);
  bind_params(db, sql, params, st);
  const int rc = sqlite3_step(st.s);
  if (rc == SQLITE_DONE) return nullptr;
  if (rc != SQLITE_ROW) throw sqlite_failure(db.handle(), "");
  if (sqlite3_column_count(st.s) == 0) return nullptr;
  return column_json(describe_column("value", 0), st.s);
}

int64_t json_to_int(const json& v) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (v.is_number()) return truncated_int(v);
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    if (i == s.size()) return 0;
    __int128 acc = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return 0;
      acc = acc * 10 + (s[i] - '0');
      if (acc > (__int128)kMax + 1) return 0;
    }
    if (neg) acc = -acc;
    if (acc > kMax || acc < kMin) return 0;
    return static_cast<int64_t>(acc);
  }
  return 0;
}

int64_t query_int(Db& db, const std::string& sql, const Params& params) {
  return json_to_int(query_value(db, sql, params));
}

std::vector<int64_t> query_ints(Db& db, const std::string& sql, const Params& params) {
  Stmt st(db, sql);
  bind_params(db, sql, params, st);
  std::vector<int64_t> out;
  for (;;) {
    const int rc = sqlite3_step(st.s);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw sqlite_failure(db.handle(), "");
    if (sqlite3_column_count(st.s) == 0) throw internal_error("the statement returned no columns in: " + sql);
    // Whole numbers are read as they are; anything else as query_int reads it.
    if (sqlite3_column_type(st.s, 0) == SQLITE_INTEGER) out.push_back(sqlite3_column_int64(st.s, 0));
    else out.push_back(json_to_int(column_json(describe_column("value", 0), st.s)));
  }
  return out;
}

std::optional<std::string> query_text(Db& db, const std::string& sql, const Params& params) {
  json v = query_value(db, sql, params);
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

std::string placeholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
  return out;
}

std::vector<std::string> table_columns(Db& db, const std::string& table) {
  if (table.empty()) throw invalid_error("Unknown table.");
  for (char c : table)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) throw invalid_error("Unknown table.");
  // Every write reads its table's columns: they are kept until the schema changes.
  DbState& st = db.state();
  const int64_t version = query_int(db, "PRAGMA schema_version");
  if (version != st.columns_version) {
    st.columns.clear();
    st.columns_version = version;
  }
  if (auto it = st.columns.find(table); it != st.columns.end()) return it->second;
  std::vector<std::string> cols;
  for (const json& row : query_rows(db, "PRAGMA table_info(" + table + ")"))
    if (row.contains("name") && row["name"].is_string()) cols.push_back(row["name"].get<std::string>());
  // A table that does not exist (yet) is not kept.
  if (!cols.empty()) st.columns.emplace(table, cols);
  return cols;
}

RowParams row_params(Db& db, const std::string& table, const json& object, bool ids_allowed) {
  if (!object.is_object()) throw invalid_error("An object was expected.");
  RowParams out;
  for (const std::string& col : table_columns(db, table)) {
    const bool is_json = col.size() >= 5 && col.compare(col.size() - 5, 5, "_json") == 0;
    const std::string key = is_json ? col.substr(0, col.size() - 5) : col;
    auto it = object.find(key);
    if (it == object.end()) continue;
    if (col == "id") {
      if (!ids_allowed) continue;
      if (!(it->is_number_integer() &&
            !(it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))))
        continue;
      out.columns.push_back(col);
      out.values.emplace_back(it->get<int64_t>());
      continue;
    }
    out.columns.push_back(col);
    if (is_json) out.values.emplace_back(it->dump());
    else out.values.push_back(json_param(*it));
  }
  return out;
}

int64_t insert_row(Db& db, const std::string& table, const json& object) {
  RowParams rp = row_params(db, table, object, true);
  std::string cols, vals;
  for (size_t i = 0; i < rp.columns.size(); ++i) {
    if (i) {
      cols += ", ";
      vals += ", ";
    }
    cols += "\"" + rp.columns[i] + "\"";
    vals += "?" + std::to_string(i + 1);
  }
  execute_sql(db, "INSERT INTO " + table + " (" + cols + ") VALUES (" + vals + ")", rp.values);
  return db.last_insert_id();
}

void update_row(Db& db, const std::string& table, int64_t id, const json& patch) {
  RowParams rp = row_params(db, table, patch, false);
  if (rp.columns.empty()) return;
  std::string sets;
  for (size_t i = 0; i < rp.columns.size(); ++i) {
    if (i) sets += ", ";
    sets += "\"" + rp.columns[i] + "\" = ?" + std::to_string(i + 1);
  }
  rp.values.emplace_back(id);
  execute_sql(db, "UPDATE " + table + " SET " + sets + " WHERE id = ?" + std::to_string(rp.columns.size() + 1),
              rp.values);
}

int64_t RowStore::store(Db& db, std::optional<int64_t> id, const json& row) const {
  if (!id) return insert_row(db, table, row);
  update_row(db, table, *id, row);
  return *id;
}

void RowStore::remove(Db& db, int64_t id) const { delete_row(db, table, id); }

void delete_row(Db& db, const std::string& table, int64_t id) {
  table_columns(db, table);
  execute_sql(db, "DELETE FROM " + table + " WHERE id = ?1", {id});
}

// Savepoints are named by their depth, so that the same few statements serve every one.
Savepoint::Savepoint(Db& db, bool as_reader) : db_(db), name_("sp" + std::to_string(db.state().savepoint_depth + 1)) {
  // The outermost one takes the write lock at once: a transaction that starts as a reader
  // fails at its first write when another connection wrote meanwhile, without waiting.
  // The transaction itself then stands for the outermost savepoint: with no savepoint open,
  // SQLite forgets each statement's undo pages as soon as the statement ends, instead of
  // keeping every one until the operation ends. A reader's BEGIN takes no lock at all:
  // one that finds everything it needs in memory never touches the file.
  if (!db_.in_transaction()) {
    execute_sql(db_, as_reader ? "BEGIN" : "BEGIN IMMEDIATE");
    db_.state().changes_at_begin = sqlite3_total_changes64(db_.handle());
    outer_ = true;
  } else {
    execute_sql(db_, "SAVEPOINT " + name_);
  }
  ++db_.state().savepoint_depth;
}

Savepoint::~Savepoint() {
  if (!open_) return;
  // A rollback restores rows without reporting them: what the caches hold may be gone.
  db_.drop_caches();
  try {
    if (outer_) {
      execute_sql(db_, "ROLLBACK");
    } else {
      execute_sql(db_, "ROLLBACK TO " + name_);
      execute_sql(db_, "RELEASE " + name_);
    }
  } catch (...) {
    // The connection is already in trouble; the failure that brought us here is what the caller reports.
  }
  close();
}

void Savepoint::commit() {
  if (!open_) return;
  if (!outer_) {
    execute_sql(db_, "RELEASE " + name_);
    close();
    return;
  }
  close();
  try {
    execute_sql(db_, "COMMIT");
  } catch (...) {
    // Never leave a transaction open for the next operation to nest into.
    db_.drop_caches();
    try {
      db_.exec_batch("ROLLBACK");
    } catch (...) {
    }
    throw;
  }
}

void Savepoint::close() {
  open_ = false;
  --db_.state().savepoint_depth;
}

}  // namespace crm

namespace crm {

namespace {
std::atomic<size_t> worth_threads{5000};
}  // namespace

int64_t rows_written(Db& db) { return sqlite3_total_changes64(db.handle()); }

void release_cache(Db& db) { sqlite3_db_release_memory(db.handle()); }

size_t rows_worth_threads() { return worth_threads.load(); }
void set_rows_worth_threads(size_t rows) { worth_threads.store(rows); }

void run_reads(Db& db, const std::vector<std::function<void(Db&)>>& tasks, bool side_by_side) {
  DbState& state = db.state();
  const char* file = sqlite3_db_filename(db.handle(), "main");
  // BEGIN IMMEDIATE holds the write lock: no one else can commit until this transaction ends.
  const bool frozen = sqlite3_txn_state(db.handle(), "main") == SQLITE_TXN_WRITE &&
                      sqlite3_total_changes64(db.handle()) == state.changes_at_begin;
  if (!side_by_side || tasks.size() < 2 || !frozen || file == nullptr || *file == '\0' ||
      std::thread::hardware_concurrency() < 2) {
    for (const auto& task : tasks) task(db);
    return;
  }
  // No more connections than cores: each takes the task of its own place, then the next one
  // left as it is free (this connection among them), so a caller puts its longest reads first.
  // Up to as many tasks as cores, each task has a connection and thread of its own.
  const size_t workers = std::min<size_t>(tasks.size(), std::thread::hardware_concurrency());
  while (state.readers.size() < workers - 1) state.readers.push_back(std::make_unique<Db>(Db::open_reader(file)));
  std::vector<std::exception_ptr> failures(tasks.size());
  std::atomic<size_t> next{workers};
  std::vector<std::thread> threads;
  for (size_t w = 1; w < workers; ++w)
    threads.emplace_back([&, w] {
      Db& reader = *state.readers[w - 1];
      for (size_t i = w; i < tasks.size(); i = next.fetch_add(1)) {
        try {
          // One snapshot per task, ended with it, so that the reader holds back no checkpoint.
          Savepoint sp(reader, true);
          tasks[i](reader);
          sp.commit();
        } catch (...) {
          failures[i] = std::current_exception();
        }
      }
    });
  for (size_t i = 0; i < tasks.size(); i = next.fetch_add(1)) {
    try {
      tasks[i](db);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  }
  for (std::thread& t : threads) t.join();
  // What the readers' threads freed stays in the malloc arenas they happened to use, each
  // keeping its share of every large read: give the free pages back (a few ms at 100,000 leads).
  malloc_trim(0);
  for (const std::exception_ptr& e : failures)
    if (e) std::rethrow_exception(e);
}

}  // namespace crm
