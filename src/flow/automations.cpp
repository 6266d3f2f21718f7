#include "flow/automations.h"

namespace crm {

// Runs keep no scheduled steps yet, so a leaving message has no step to finish.
void update_run_step(Db& /*db*/, int64_t /*automation_id*/, int64_t /*lead_id*/, int64_t /*message_id*/,
                     const std::string& /*at*/) {}

}  // namespace crm
