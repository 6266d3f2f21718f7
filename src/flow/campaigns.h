// Campaigns to audiences.
#pragma once
#include "db/sql.h"

namespace crm {

// Starts sending a campaign: by campaigns.send, and by the engine pass for a scheduled one.
void start_campaign(Db& db, int64_t campaign_id);

}  // namespace crm
