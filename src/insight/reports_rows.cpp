#include <sqlite3.h>

#include "insight/reports_parts.h"

namespace crm::reports {

RowReader::RowReader(Db& db, const std::string& sql, const Params& params) : db_(db), sql_(sql) {
  if (sqlite3_prepare_v2(db.handle(), sql.c_str(), -1, &st_, nullptr) != SQLITE_OK) fail();
  for (size_t i = 0; i < params.size(); ++i) {
    const int at = static_cast<int>(i + 1);
    int rc = SQLITE_OK;
    if (auto* v = std::get_if<int64_t>(&params[i])) rc = sqlite3_bind_int64(st_, at, *v);
    else if (auto* d = std::get_if<double>(&params[i])) rc = sqlite3_bind_double(st_, at, *d);
    else if (auto* t = std::get_if<std::string>(&params[i]))
      rc = sqlite3_bind_text(st_, at, t->data(), static_cast<int>(t->size()), SQLITE_TRANSIENT);
    else rc = sqlite3_bind_null(st_, at);
    if (rc != SQLITE_OK) fail();
  }
}

RowReader::~RowReader() { sqlite3_finalize(st_); }

void RowReader::fail() {
  const std::string what = sqlite3_errmsg(db_.handle());
  throw internal_error(what + " in: " + sql_);
}

bool RowReader::next() {
  const int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc != SQLITE_DONE) fail();
  return false;
}

std::optional<int64_t> RowReader::integer(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st_, col);
}

std::optional<std::string_view> RowReader::text(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

std::optional<int64_t> RowReader::instant(int col) const {
  auto t = text(col);
  if (!t) return std::nullopt;
  return parse_instant(std::string(*t));
}

}  // namespace crm::reports
