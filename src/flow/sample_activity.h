// The sample workspace's families: replies to delivered or read messages, new enquiries.
#pragma once
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

struct PulseResult {
  std::string title;
  std::optional<int64_t> lead_id;
};

// May queue a reply job for a delivered SMS or a read app message or e-mail.
void maybe_queue_reply(Db& db, const json& message, bool is_demo);
// Writes one reply; returns "{name} replied", or none when the lead does not exist.
std::optional<std::string> simulate_reply(Db& db, int64_t lead_id, const std::string& channel,
                                          std::optional<int64_t> message_id, bool to_everyone);
PulseResult pick_reply_target(Db& db, std::optional<int64_t> manager_id, bool to_everyone);
PulseResult simulate_enquiry(Db& db);

}  // namespace crm
