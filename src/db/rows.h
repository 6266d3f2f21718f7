// Rows of one statement read column by column, without building records: for the reads of
// many rows (the reports, the call queue) where a record per row would cost more than the
// work; or read as records one at a time, for a pass that stops before the last row.
// The statement comes from the connection's cache, like every query helper's.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/sql.h"

namespace crm {

class RowCursor {
 public:
  // Prepares (or takes from the cache) and binds; throws the query helpers' error texts.
  RowCursor(Db& db, const std::string& sql, const Params& params = {});
  // Prepares (or takes from the cache) and leaves the parameters for the caller to bind.
  struct Unbound {};
  RowCursor(Db& db, const std::string& sql, Unbound);
  ~RowCursor();
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  // True while there is a row.
  bool next();
  // The column's value when it holds that SQL type, else none.
  std::optional<int64_t> integer(int col) const;
  std::optional<std::string_view> text(int col) const;
  // A text column read as an instant.
  std::optional<int64_t> instant(int col) const;
  // The whole row as query_rows gives it.
  json record();
  // The statement itself, for a reader that binds and reads its columns directly.
  sqlite3_stmt* statement() const;

 private:
  struct Use;
  Db& db_;
  std::string sql_;
  std::unique_ptr<Use> use_;
};

}  // namespace crm
