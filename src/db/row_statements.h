// Many rows written in few statements.
#pragma once
#include <cstddef>
#include <string>

#include "db/sql.h"

namespace crm {

// "(?,?),(?,?)...": `rows` groups of `per_row` placeholders, for one INSERT of many rows.
inline std::string placeholder_rows(size_t per_row, size_t rows) {
  const std::string row = "(" + placeholders(per_row) + ")";
  std::string out;
  out.reserve(rows * (row.size() + 1));
  for (size_t i = 0; i < rows; ++i) out += (i ? "," : "") + row;
  return out;
}

// The statements of an INSERT of `rows` rows: `most` rows each, then powers of two below it for
// the rest, so that the connection keeps each distinct statement prepared. Calls write(at, n)
// for each, in order.
template <class Write>
void in_row_statements(size_t rows, size_t most, Write&& write) {
  for (size_t at = 0; at < rows;) {
    size_t n = most;
    while (n > rows - at) n /= 2;
    write(at, n);
    at += n;
  }
}

}  // namespace crm
