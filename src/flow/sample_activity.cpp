#include "flow/sample_activity.h"

namespace crm {

// The sample families do not answer or enquire by themselves yet.
void maybe_queue_reply(Db& /*db*/, const json& /*message*/, bool /*is_demo*/) {}

std::optional<std::string> simulate_reply(Db& /*db*/, int64_t /*lead_id*/, const std::string& /*channel*/,
                                          std::optional<int64_t> /*message_id*/, bool /*to_everyone*/) {
  return std::nullopt;
}

PulseResult pick_reply_target(Db& /*db*/, std::optional<int64_t> /*manager_id*/, bool /*to_everyone*/) { return {}; }

PulseResult simulate_enquiry(Db& /*db*/) { return {}; }

}  // namespace crm
