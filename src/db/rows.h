// Rows of one statement read column by column, without building records: for the reads of
// many rows (the reports, the call queue, the assistant's passes) where a record per row
// would cost more than the work; read as records one at a time, for a pass that stops
// before the last row; or written as records, for the long answers that are sent as they are
// read. The one reader of statements for every layer above db/.
// The statement comes from the connection's cache, like every query helper's, and goes back
// to it reset. Not thread-safe; used under the database lock. Failures throw the query
// helpers' error texts ("error: {description} in: {sql}").
#pragma once
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/answer.h"
#include "db/json_writer.h"
#include "db/sql.h"

namespace crm {

class RowCursor {
 public:
  // Prepares (or takes from the cache) and binds.
  RowCursor(Db& db, const std::string& sql, const Params& params = {});
  // The same, for a reader that stands in for query_rows: a failing step is reported as
  // query_rows reports it, without the SQL.
  struct AsQueryRows {};
  RowCursor(Db& db, const std::string& sql, const Params& params, AsQueryRows);
  // Prepares (or takes from the cache) and leaves the parameters for the caller to bind, for
  // a statement run many times with new parameters (bind, next or run, reset).
  struct Unbound {};
  RowCursor(Db& db, const std::string& sql, Unbound);
  ~RowCursor();
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  void bind(int at, int64_t v);
  // A text without a NUL byte is bound as terminated: SQL functions that read it (an expression
  // index on a JSON column calls dozens) then take it as it is instead of copying it each time.
  void bind(int at, const std::string& v);
  // True while there is a row.
  bool next();
  // Runs a statement that returns no rows, then makes it ready for new parameters.
  void run();
  // Makes the statement ready to run again (bindings cleared), also after a failed step.
  void reset();

  // The SQL type a column holds in the current row.
  enum class Type { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };
  Type type(int col) const;
  bool is_text(int col) const { return type(col) == Type::Text; }
  // The column's value when it holds that SQL type, else none.
  std::optional<int64_t> integer(int col) const;
  std::optional<std::string_view> text(int col) const;
  // The column as SQLite converts it to a real: a number as it is, a text by its leading
  // number, NULL as 0.
  double real(int col) const;
  // A column's type with its value as integer() and real() give it, in one look-up of the column
  // (where a figure reads many numbers of a row, asking for the type first costs another).
  struct Number {
    Type type = Type::Null;
    int64_t whole = 0;  // of an Integer column
    double real = 0;    // what real() gives, 0 for NULL
  };
  Number number(int col) const;
  // A text column read as an instant.
  std::optional<int64_t> instant(int col) const;
  // The whole row as query_rows gives it.
  json record();
  // The same record written as dump() writes it, without building it. The members named in
  // `arrays` (which the statement selects) are written as [] unless they hold an array.
  void write_record(JsonWriter& out, std::initializer_list<std::string_view> arrays = {});
  // The result column that gives the record's member `key` (the last of that name), or -1.
  int column(std::string_view key);

 private:
  [[noreturn]] void fail() const;
  struct Use;
  Db& db_;
  std::string sql_;
  std::unique_ptr<Use> use_;
  sqlite3_stmt* st_ = nullptr;
  bool bare_failures_ = false;
};

// The rows as the array query_rows answers, written as dump() writes it; query_rows's failures.
void write_rows(JsonWriter& out, Db& db, const std::string& sql, const Params& params = {});
// The same as an operation's answer.
Answer written_rows(Db& db, const std::string& sql, const Params& params = {});

}  // namespace crm
