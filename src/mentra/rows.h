// A statement read column by column, for the assistant's passes over many rows where building
// a JSON record per row would cost more than the work itself.
// Not thread-safe; used under the database lock. Failures throw the query helpers' texts.
#pragma once
#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "db/rows.h"
#include "db/sql.h"

namespace crm {

class RowReader {
 public:
  // The statement comes from the connection's cache (a long pass prepares it once), and goes
  // back to it reset.
  RowReader(Db& db, std::string sql)
      : db_(db), sql_(std::move(sql)), cursor_(db, sql_, RowCursor::Unbound{}), st_(cursor_.statement()) {}
  RowReader(const RowReader&) = delete;
  RowReader& operator=(const RowReader&) = delete;

  void bind(int at, int64_t v) { check(sqlite3_bind_int64(st_, at, v)); }
  // A text without a NUL byte is bound as terminated: SQL functions that read it (an expression
  // index on a JSON column calls dozens) then take it as it is instead of copying it each time.
  void bind(int at, const std::string& v) {
    const int n = v.find('\0') == std::string::npos ? -1 : static_cast<int>(v.size());
    check(sqlite3_bind_text(st_, at, v.c_str(), n, SQLITE_TRANSIENT));
  }
  // True while there is a row.
  bool step() {
    const int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) fail();
    return false;
  }
  // Runs a statement that returns no rows, then makes it ready for new parameters.
  void run() {
    step();
    reset();
  }
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  int type(int col) const { return sqlite3_column_type(st_, col); }
  bool is_text(int col) const { return type(col) == SQLITE_TEXT; }
  // The column's text, empty for NULL and other types.
  std::string_view text(int col) const {
    if (!is_text(col)) return {};
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
    return {p, static_cast<size_t>(sqlite3_column_bytes(st_, col))};
  }
  std::optional<std::string> opt_text(int col) const {
    if (!is_text(col)) return std::nullopt;
    return std::string(text(col));
  }
  // An integer column; 0 for NULL, texts and reals.
  int64_t integer(int col) const { return type(col) == SQLITE_INTEGER ? sqlite3_column_int64(st_, col) : 0; }
  double real(int col) const { return sqlite3_column_double(st_, col); }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail();
  }
  [[noreturn]] void fail() { throw internal_error(std::string(sqlite3_errmsg(db_.handle())) + " in: " + sql_); }

  Db& db_;
  std::string sql_;
  RowCursor cursor_;
  sqlite3_stmt* st_ = nullptr;
};

}  // namespace crm
