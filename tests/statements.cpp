/*
 * Shows a test what SQLite does on a connection, by tracing the statements a callback runs and by
 * asking for the query plan of one statement.
 */
#include "statements.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace crm::test {

std::set<std::string> statements_run(Db& db, const std::function<void()>& run) {
  std::set<std::string> statements;
  sqlite3_trace_v2(
      db.handle(), SQLITE_TRACE_STMT,
      [](unsigned, void* ctx, void* p, void*) {
        // This is the text with its placeholders, so a statement run again with other values stays
        // one entry.
        static_cast<std::set<std::string>*>(ctx)->insert(sqlite3_sql(static_cast<sqlite3_stmt*>(p)));
        return 0;
      },
      &statements);
  // The trace points at the local set, so it must be switched off on both ways out, before the set
  // is gone.
  try {
    run();
  } catch (...) {
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    throw;
  }
  sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
  return statements;
}

std::string query_plan(Db& db, const std::string& sql) {
  sqlite3_stmt* plan = nullptr;
  if (sqlite3_prepare_v2(db.handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db.handle()) << "\n  in: " << sql;
    return "";
  }
  std::string details;
  while (sqlite3_step(plan) == SQLITE_ROW)
    details += std::string(reinterpret_cast<const char*>(sqlite3_column_text(plan, 3))) + "\n";
  sqlite3_finalize(plan);
  return details;
}

}  // namespace crm::test
