// Messages to families: the reach check, the switched-off test of a channel, queuing an
// automatic message, the timeline entry of a message that left, the status events, the
// record the screens get, and the status the centre reports for a relayed message.
// Everything here runs with the database lock held by the caller and takes no lock.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "db/sql.h"

namespace crm {

// The message as the screens get it; callers append their own filter and order.
extern const char* const MESSAGE_SELECT;

// Fixed texts, so that an audience of every lead can be checked without copying them.
struct ReachCheck {
  std::string_view code;     // do_not_contact, no_app, no_address, no_consent
  std::string_view message;  // shown to people, stored as a failed message's error
  std::string_view reason;   // a short phrase
};

bool is_channel_word(const std::string& channel);
// The `channel` argument trimmed, or the invalid text that asks for one of the three.
std::string read_channel_arg(const json& args);
// False only when the effective `channels` setting holds `enabled`: false for the channel.
bool channel_enabled(Db& db, const std::string& channel);
std::string channel_label(const std::string& channel);
// What the reach check reads of a lead.
struct ReachFacts {
  bool do_not_contact = false;
  bool app_installed = false;
  bool has_phone = false;  // a phone that is not blank
  bool has_email = false;
  bool consent_sms = false;
  bool consent_email = false;
};
// Which facts the reach check reads on the channel besides do_not_contact; the others can be
// left false without changing its answer.
struct ReachNeeds {
  bool app_installed = false;
  bool phone = false;
  bool email = false;
  bool consent_sms = false;
  bool consent_email = false;
};
ReachNeeds reach_needs(const std::string& channel);
// Why the lead (a lead view, or its facts) cannot be written to on the channel, or none.
std::optional<ReachCheck> check_reach(const ReachFacts& lead, const std::string& channel);
std::optional<ReachCheck> check_reach(const json& lead, const std::string& channel);

// Queues an automation's or a campaign's message; a switched-off channel or an unreachable
// family stores a failed row with the reason instead of failing. Returns the message id.
int64_t queue_message(Db& db, int64_t lead_id, const std::string& channel, const std::optional<std::string>& subject,
                      const std::string& body, std::optional<int64_t> template_id, std::optional<int64_t> automation_id,
                      std::optional<int64_t> campaign_id, int64_t delay_seconds);
// A message queued for a lead, and why it was refused if it was (stored as failed then).
struct QueuedMessage {
  int64_t id = 0;
  bool channel_off = false;
  std::optional<ReachCheck> unreachable;
  std::string send_at;  // when it leaves; empty for a refused one
  bool refused() const { return channel_off || unreachable.has_value(); }
};
// The same for the lead view the caller holds, read since the lead last changed.
QueuedMessage queue_lead_message(Db& db, const json& lead, const std::string& channel,
                                 const std::optional<std::string>& subject, const std::string& body,
                                 std::optional<int64_t> template_id, std::optional<int64_t> automation_id,
                                 std::optional<int64_t> campaign_id, int64_t delay_seconds);

// The lead's timeline entry of an outbound message, and its last contact.
void log_outbound_message(Db& db, int64_t lead_id, std::optional<int64_t> user_id, const std::string& channel,
                          const std::optional<std::string>& subject, const std::string& body, int64_t message_id,
                          std::optional<int64_t> automation_id, std::optional<int64_t> campaign_id);
std::string message_status_title(const std::string& status);
void emit_message_status(Db& db, int64_t lead_id, int64_t message_id, const std::string& status,
                         const std::string& channel);
// A person's message that failed after it was logged as sent: a second timeline entry in
// the words of its failure event.
void log_failed_person_message(Db& db, int64_t lead_id, int64_t user_id, const std::string& channel, int64_t message_id,
                               const std::string& title, const std::string& error);
json get_message(Db& db, int64_t id);

// The status the centre reported for a relayed message (inside the relay's transaction).
void apply_relayed_status(Db& db, int64_t message_id, const std::string& status,
                          const std::optional<std::string>& error);

}  // namespace crm
