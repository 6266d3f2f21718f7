// The day report (reports.today) and the leadership overview (reports.overview).
// Both only read; they run under the database lock the router holds and take none.
#pragma once
#include <string>

#include "db/app.h"
#include "db/ops.h"

namespace crm {

const OpTable& reports_operations();
json reports_op(OpContext& ctx, const std::string& op, const json& args);

Answer today_report(OpContext& ctx);
json overview_report(OpContext& ctx, const json& args);
// The overview's reads of many rows: every lead, every stage move, every finished call (the
// period's calls and each lead's first outbound one), each lead's first message and timeline
// line (the earliest of each lead), and the period's sent messages (bound to start_at).
extern const char* const OVERVIEW_LEADS_SQL;
extern const char* const OVERVIEW_STAGE_MOVES_SQL;
extern const char* const OVERVIEW_CALLS_SQL;
extern const char* const OVERVIEW_FIRST_TOUCH_SQL[2];
extern const char* const OVERVIEW_MESSAGES_SQL;
// The day report's count of hot leads in open stages (an agent's own: " AND l.owner_id = ?1" added).
extern const char* const TODAY_HOT_LEADS_SQL;

}  // namespace crm
