// The call desk and the reports.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

json calls_op(OpContext& ctx, const std::string& op, const json& args);
// The leads that should be called, highest priority first, at most 40.
json call_queue(Db& db, std::optional<int64_t> owner_id);

}  // namespace crm
