// The assistant: lead scoring, insight, drafts and call reviews.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

// ai.ask, ai.draft and calls.finish: run without the database lock held by the caller.
json ai_wait_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);
json ai_op(OpContext& ctx, const std::string& op, const json& args);

// Once a day: reviews unreviewed answered calls and rescores every lead.
void daily_rescore(Db& db);
void save_lead_score(Db& db, int64_t lead_id);
json next_best_action(Db& db, int64_t lead_id);

}  // namespace crm
