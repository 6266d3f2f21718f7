// One in-process benchmark case: an operation through the router beside a plain prepared
// read of the same rows. Shared by the desk's cases and the ones of other topics.
#pragma once
#include <string>
#include <vector>

#include "db/sql.h"
#include "workspace.h"

namespace crm::bench {

struct Stmt {
  std::string sql;
  Params params;
};

struct Case {
  std::string label;  // what the row of the table says
  std::string op;
  json args;
  std::vector<Stmt> plain;
  // Drops what the connection keeps (the queue badge's count among it) before each call, as
  // the first call after a change finds it.
  bool afresh = false;
};

// reports.today and reports.overview for 30 and 366 days (reports_bench.cpp).
std::vector<Case> report_cases(Workspace& ws);
// calls.queue for the whole desk (calls_bench.cpp).
std::vector<Case> call_desk_cases(Workspace& ws, json& notes);

}  // namespace crm::bench
