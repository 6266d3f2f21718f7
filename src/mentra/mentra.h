// The assistant: its operations, lead scoring and insight, drafts and call reviews.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"
#include "mentra/scoring.h"

namespace crm {

// ai.ask and ai.draft: they take the database lock themselves, for their own steps only.
json ai_wait_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);
// Every other `ai` operation, under the router's database lock, for a signed-in user.
json ai_op(OpContext& ctx, const std::string& op, const json& args);

}  // namespace crm
