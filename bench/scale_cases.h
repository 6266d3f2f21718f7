// The cases of the in-process benchmark, and those that show how the desk scales: the
// register searched for a common surname and for phone digits, and sheets imported.
// Not thread-safe: run from the benchmark's main thread before the benchmarks start.
#pragma once
#include <string>
#include <vector>

#include "cases.h"

namespace crm::bench {

// The register's count and page of 50 (newest first) under a where clause, read plainly.
std::vector<Stmt> leads_page(const std::string& where, const Params& params);

// The register searched for the surname most leads share, and for seven digits of a phone.
std::vector<Case> search_cases(Workspace& ws, json& notes);

// leads.import of sheets of 1,000 and 20,000 new families on copies of `sample`; the
// figures in milliseconds per sheet.
json import_runs(Workspace& sample);

}  // namespace crm::bench
