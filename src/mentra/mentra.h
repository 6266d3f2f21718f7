// The assistant: its operations, lead scoring and insight, drafts and call reviews.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"
#include "db/ops.h"
#include "mentra/scoring/scoring.h"

namespace crm {

// Every `ai` operation, each with how it runs.
const OpTable& ai_operations();
// One of the locked ones, under the router's database lock, for a signed-in user.
json ai_op(OpContext& ctx, const std::string& op, const json& args);

}  // namespace crm
