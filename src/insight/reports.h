// The day report (reports.today) and the leadership overview (reports.overview).
// Both only read; they run under the database lock the router holds and take none.
#pragma once
#include <string>

#include "db/app.h"

namespace crm {

json reports_op(OpContext& ctx, const std::string& op, const json& args);

json today_report(OpContext& ctx);
json overview_report(OpContext& ctx, const json& args);
// Every lead the overview reads, and each lead's first call, message and timeline line (lead_id
// and the earliest time, one statement each).
extern const char* const OVERVIEW_LEADS_SQL;
extern const char* const OVERVIEW_STAGE_MOVES_SQL;
extern const char* const OVERVIEW_FIRST_TOUCH_SQL[3];

}  // namespace crm
