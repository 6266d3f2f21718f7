// What the connection runs, for the tests that check how a figure is read: the statements of
// a call, and a statement's query plan.
#pragma once
#include <functional>
#include <set>
#include <string>

#include "db/sql.h"

namespace crm::test {

// The text of every statement the connection runs while `run` runs.
std::set<std::string> statements_run(Db& db, const std::function<void()>& run);
// The details of a statement's query plan, one a line, with its parameters left unbound.
std::string query_plan(Db& db, const std::string& sql);

}  // namespace crm::test
