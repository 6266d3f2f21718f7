#include "flow/campaigns.h"

namespace crm {

// Nothing starts a campaign yet: a scheduled one stays scheduled.
void start_campaign(Db& /*db*/, int64_t /*campaign_id*/) {}

}  // namespace crm
