/*
 * Defines the row stores for the automations, automation_runs and campaigns tables.
 */
#include "flow/automations.h"
#include "flow/campaigns.h"

namespace crm {

const RowStore AUTOMATION_ROWS{"automations"};
const RowStore AUTOMATION_RUN_ROWS{"automation_runs"};
const RowStore CAMPAIGN_ROWS{"campaigns"};

}  // namespace crm
