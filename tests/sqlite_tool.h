// The sqlite3 tool run on a workspace file, as someone fixing a value by hand while the
// program runs: it has none of the program's SQL functions.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace crm::test {

// Runs the statements on dir/crm.db, waiting up to five seconds for a lock; fails the test
// when the tool does not end well.
inline void run_sqlite3_tool(const std::string& dir, const std::string& sql) {
  const std::string script = dir + "/change.sql";
  std::ofstream(script) << sql;
  const std::string command = "sqlite3 -cmd '.timeout 5000' '" + dir + "/crm.db' < '" + script + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace crm::test
