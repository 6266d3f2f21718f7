// Call-script routines the call desk shares with the library operations.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

struct ScriptFigures {
  int64_t used = 0;
  int64_t success_rate = 0;  // good calls per answered call, in whole percent
};
using ScriptStats = std::map<int64_t, ScriptFigures>;

// Use and success of every script that finished calls used.
ScriptStats script_stats(Db& db);
// The script record with its usage_count and success_rate.
json add_script_stats(json script, const ScriptStats& stats);
// Steps or objections with unique ids ("s1", "s2", ... or "o1", ... where one is missing or taken).
json normalise_script_items(const json& value, const std::string& prefix);
// One more message went out from the template.
void count_template_use(Db& db, int64_t template_id);
// Templates and scripts as given.
extern const RowStore TEMPLATE_ROWS;
extern const RowStore SCRIPT_ROWS;
// The purpose of the script for a lead in this stage, or none.
std::optional<std::string> script_purpose_for_stage(const std::string& key, const std::string& kind);

}  // namespace crm
