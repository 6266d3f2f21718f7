// The sample workspace's families: replies to delivered or read messages, new enquiries,
// missed calls, and the demo menu that asks for one of them at once.
// Everything here runs with the database lock held by the caller and takes no lock.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"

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
// A family answers one of the newest answerable messages, the manager's families first;
// with none, an open family writes first.
PulseResult pick_reply_target(Db& db, std::optional<int64_t> manager_id, bool to_everyone);
PulseResult simulate_enquiry(Db& db);
// An open family with a phone calls and nobody picks up; the call is the lead's owner's,
// else the fallback user's.
PulseResult simulate_missed_call(Db& db, std::optional<int64_t> manager_id, int64_t fallback_user_id);

json demo_pulse_op(OpContext& ctx, const json& args);

}  // namespace crm
