#include "flow/timed_scan.h"

namespace crm {

// No timed automation runs yet.
void scan_timed_automations(Db& /*db*/, bool /*is_demo*/) {}

}  // namespace crm
