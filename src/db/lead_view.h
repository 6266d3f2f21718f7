// The lead view (a lead joined with its stage, source, course and owner names and two
// counters) and the readers every operation uses for its JSON arguments.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"
#include "db/text.h"

namespace crm {

extern const char* const LEAD_SELECT;

json lead_by_id(Db& db, int64_t id);
int64_t stage_id_by_key(Db& db, const std::string& key);

// Whole number: a JSON integer that fits a signed 64-bit value (no fraction, no exponent).
std::optional<int64_t> as_whole(const json& v);

int64_t required_int(const json& args, const std::string& key);
std::string required_text(const json& args, const std::string& key);
std::optional<int64_t> arg_int(const json& args, const std::string& key);
std::optional<std::string> arg_text(const json& args, const std::string& key);
std::vector<int64_t> arg_ids(const json& args, const std::string& key);

}  // namespace crm
