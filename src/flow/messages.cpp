/*
 * Decides whether a lead can be written to on a channel, stores automatic messages, and follows
 * them once a status is reported. queue_lead_message fills in the text, checks the channel and the
 * lead, and inserts either a queued or a failed row. When a report arrives, apply_relayed_status
 * updates that row, then the timeline, the automation's run and the screens. The timeline is
 * treated differently by origin: a person's message is entered when it is queued, an automatic one
 * when a report shows that it is on its way.
 */
#include "flow/messages.h"

#include "core/leads.h"
#include "core/library.h"
#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/settings.h"
#include "flow/automations.h"

namespace crm {

// The joins are LEFT because an automatic message has no user; an inner join would drop it from
// the threads and the outbox.
const char* const MESSAGE_SELECT =
    "SELECT m.id, m.lead_id, l.full_name AS lead_name, m.user_id, u.full_name AS user_name, m.channel, m.direction, "
    "m.subject, m.body, m.status, m.error, m.template_id, m.automation_id, m.campaign_id, m.created_at, m.send_at, "
    "m.sent_at, m.delivered_at, m.read_at FROM messages m LEFT JOIN leads l ON l.id = m.lead_id LEFT JOIN users u ON "
    "u.id = m.user_id";

namespace {

const char* const kChooseChannel = "Choose how to send it: the Orrinvale app, SMS or e-mail.";

}  // namespace

bool is_channel_word(const std::string& channel) { return channel == "app" || channel == "sms" || channel == "email"; }

std::string read_channel_arg(const json& args) {
  // A missing or unknown channel is an error here, since a message cannot be sent without one. The
  // list operations simply ignore such a word.
  if (auto channel = arg_text(args, "channel"); channel && is_channel_word(*channel)) return *channel;
  throw invalid_error(kChooseChannel);
}

bool channel_enabled(Db& db, const std::string& channel) {
  const json channels = effective_setting(db, "channels");
  // The channel counts as on unless the setting plainly says otherwise: a missing entry, a wrong
  // type or an "enabled" that is not a boolean all leave it on.
  if (!channels.is_object()) return true;
  auto entry = channels.find(channel);
  if (entry == channels.end() || !entry->is_object()) return true;
  auto enabled = entry->find("enabled");
  return !(enabled != entry->end() && enabled->is_boolean() && !enabled->get<bool>());
}

std::string channel_label(const std::string& channel) {
  if (channel == "app") return "The Orrinvale app";
  if (channel == "sms") return "SMS";
  return "E-mail";
}

// This must stay in step with check_reach. If a test there begins to read another fact and it is
// not marked here, a caller that skips unmarked facts leaves it false and gets a wrong refusal.
ReachNeeds reach_needs(const std::string& channel) {
  ReachNeeds needs;
  needs.app_installed = channel == "app";
  needs.phone = needs.consent_sms = channel == "sms";
  needs.email = needs.consent_email = channel == "email";
  return needs;
}

// The first obstacle found is the one reported, so the order matters. A family that asked not to
// be contacted gets that reason on every channel, and a lead with neither a phone nor SMS consent
// is reported as having no phone number.
std::optional<ReachCheck> check_reach(const ReachFacts& lead, const std::string& channel) {
  if (lead.do_not_contact)
    return ReachCheck{"do_not_contact", "This family asked not to be contacted.", "asked not to be contacted"};
  if (channel == "app" && !lead.app_installed)
    return ReachCheck{"no_app", "This family has not installed the Orrinvale app yet. Send an SMS instead.",
                      "no app yet"};
  if (channel == "sms") {
    if (!lead.has_phone) return ReachCheck{"no_address", "There is no phone number for this lead.", "no phone number"};
    if (!lead.consent_sms)
      return ReachCheck{"no_consent", "This family has not agreed to receive SMS.", "no consent for SMS"};
  }
  if (channel == "email") {
    if (!lead.has_email)
      return ReachCheck{"no_address", "There is no e-mail address for this lead.", "no e-mail address"};
    if (!lead.consent_email)
      return ReachCheck{"no_consent", "This family has not agreed to receive e-mails.", "no consent for e-mail"};
  }
  return std::nullopt;
}

// Reduces a lead view to the facts, so that both forms are judged by the same rules.
std::optional<ReachCheck> check_reach(const json& lead, const std::string& channel) {
  ReachFacts facts;
  facts.do_not_contact = is_true(lead, "do_not_contact");
  facts.app_installed = is_true(lead, "app_installed");
  facts.has_phone = arg_text(lead, "phone").has_value();
  facts.has_email = arg_text(lead, "email").has_value();
  facts.consent_sms = is_true(lead, "consent_sms");
  facts.consent_email = is_true(lead, "consent_email");
  return check_reach(facts, channel);
}

int64_t queue_message(Db& db, int64_t lead_id, const std::string& channel, const std::optional<std::string>& subject,
                      const std::string& body, std::optional<int64_t> template_id, std::optional<int64_t> automation_id,
                      std::optional<int64_t> campaign_id, int64_t delay_seconds) {
  // Checked before the lead is read, so a wrong channel gives its own error even when the lead id
  // is wrong too.
  if (!is_channel_word(channel)) throw invalid_error(kChooseChannel);
  return queue_lead_message(db, lead_by_id(db, lead_id), channel, subject, body, template_id, automation_id,
                            campaign_id, delay_seconds)
      .id;
}

QueuedMessage queue_lead_message(Db& db, const json& lead, const std::string& channel,
                                 const std::optional<std::string>& subject, const std::string& body,
                                 std::optional<int64_t> template_id, std::optional<int64_t> automation_id,
                                 std::optional<int64_t> campaign_id, int64_t delay_seconds) {
  // Repeated here because callers that already hold the lead view come in directly.
  if (!is_channel_word(channel)) throw invalid_error(kChooseChannel);
  const int64_t lead_id = id_of(lead);
  // Filled before the checks, so that a refused message is also stored with the text the family
  // would have received. No user is passed, as nobody in particular is the sender.
  const std::string filled = fill_template_for(db, body, lead, std::nullopt);
  std::optional<std::string> filled_subject;
  // A subject of nothing but spaces is stored as NULL, as is one given for an SMS.
  if (subject && channel != "sms" && !trim(*subject).empty())
    filled_subject = fill_template_for(db, *subject, lead, std::nullopt);
  const std::string now = now_iso();
  QueuedMessage out;
  out.channel_off = !channel_enabled(db, channel);
  // A switched-off channel is reported alone: the lead is not checked then, and unreachable stays
  // empty even if the family could not have been reached.
  if (!out.channel_off) out.unreachable = check_reach(lead, channel);
  std::optional<std::string> error;
  if (out.channel_off) error = channel_label(channel) + " is switched off in Settings.";
  else if (out.unreachable) error = std::string(out.unreachable->message);
  // A refused message gets no send time, in the result or in the row. With no delay the creation
  // time is used again, so the two columns are equal.
  if (!error) out.send_at = delay_seconds != 0 ? seconds_from_now(delay_seconds) : now;
  // Every queued message fills the same columns: one statement, with no row object to map.
  execute_sql(db,
              "INSERT INTO messages (lead_id, user_id, channel, direction, subject, body, status, error, template_id, "
              "automation_id, campaign_id, created_at, send_at) VALUES (?1, NULL, ?2, 'out', ?3, ?4, ?5, ?6, ?7, ?8, "
              "?9, ?10, ?11)",
              {lead_id, channel, opt_param(filled_subject), filled, error ? "failed" : "queued", opt_param(error),
               opt_param(template_id), opt_param(automation_id), opt_param(campaign_id), now,
               error ? Param(nullptr) : Param(out.send_at)});
  // Read right after the insert, since the calls below may insert rows of their own and change the
  // last id.
  out.id = db.last_insert_id();
  // A refused message raises its failure event, also within a campaign, and does not count as a
  // use of its template.
  if (error) {
    emit_message_status(db, lead_id, out.id, "failed", channel);
    return out;
  }
  // A campaign's messages are left out of both steps: queuing 500 of them here raises no queued
  // events and adds nothing to the template's count.
  if (template_id && !campaign_id) count_template_use(db, *template_id);
  if (!campaign_id) emit_message_status(db, lead_id, out.id, "queued", channel);
  return out;
}

void log_outbound_message(Db& db, int64_t lead_id, std::optional<int64_t> user_id, const std::string& channel,
                          const std::optional<std::string>& subject, const std::string& body, int64_t message_id,
                          std::optional<int64_t> automation_id, std::optional<int64_t> campaign_id) {
  // The timeline entry and the last contact take the same moment, so they agree to the second.
  const std::string now = now_iso();
  const json meta = {{"message_id", message_id},
                     {"subject", opt_json(subject)},
                     {"automation_id", opt_json(automation_id)},
                     {"campaign_id", opt_json(campaign_id)},
                     {"automatic", automation_id.has_value() || campaign_id.has_value()}};
  const std::string title = channel == "app"   ? "Message to the Orrinvale app"
                            : channel == "sms" ? "SMS sent"
                                               : "E-mail sent";
  add_activity_at(db, lead_id, user_id, channel, std::string("out"), title, body, meta, now);
  mark_lead_contacted(db, lead_id, now);
}

std::string message_status_title(const std::string& status) {
  if (status == "queued") return "Message is waiting to leave";
  if (status == "sent") return "Message sent";
  if (status == "delivered") return "Message delivered";
  if (status == "read") return "Message read";
  if (status == "failed") return "Message not delivered";
  // Any other status, "sending" among them, gets this general title.
  return "Message updated";
}

void emit_message_status(Db& db, int64_t lead_id, int64_t message_id, const std::string& status,
                         const std::string& channel) {
  emit_event(db, "message.status", message_status_title(status), "", lead_id, std::nullopt, false,
             {{"message_id", message_id}, {"status", status}, {"channel", channel}});
}

void log_failed_person_message(Db& db, int64_t lead_id, int64_t user_id, const std::string& channel, int64_t message_id,
                               const std::string& title, const std::string& error) {
  add_activity(db, lead_id, user_id, channel, std::string("out"), title, error,
               {{"message_id", message_id}, {"status", "failed"}});
}

json get_message(Db& db, int64_t id) { return query_row(db, std::string(MESSAGE_SELECT) + " WHERE m.id = ?1", {id}); }

void apply_relayed_status(Db& db, int64_t message_id, const std::string& status,
                          const std::optional<std::string>& error) {
  const auto row = query_optional_row(
      db,
      "SELECT id, lead_id, channel, user_id, automation_id, campaign_id, subject, body, status FROM messages WHERE id "
      "= ?1",
      {message_id});
  // A report for a message that is no longer stored is dropped without an error.
  if (!row) return;
  const int64_t lead_id = arg_int(*row, "lead_id").value_or(0);
  const std::string channel = (*row)["channel"].is_string() ? (*row)["channel"].get<std::string>() : "";
  const auto user_id = arg_int(*row, "user_id");
  const auto automation_id = arg_int(*row, "automation_id");
  const auto campaign_id = arg_int(*row, "campaign_id");
  const std::string now = now_iso();
  // A failure ends here: it leaves sent_at as it was, so a message that never left is not counted
  // as sent in the statistics.
  if (status == "failed") {
    const std::string text = error.value_or("It could not be sent.");
    execute_sql(db, "UPDATE messages SET status = 'failed', error = ?1 WHERE id = ?2", {text, message_id});
    // The timeline already shows a person's message as sent, so its failure needs an entry of its
    // own and an event addressed to the sender. An automatic message gets the plain status event.
    if (user_id) {
      const std::string name = query_text(db, "SELECT full_name FROM leads WHERE id = ?1", {lead_id}).value_or("");
      const std::string title = "Message to " + name + " was not sent";
      emit_event(db, "message.status", title, error.value_or(""), lead_id, user_id, true,
                 {{"message_id", message_id}, {"status", "failed"}, {"channel", channel}});
      log_failed_person_message(db, lead_id, *user_id, channel, message_id, title, text);
    } else {
      emit_message_status(db, lead_id, message_id, "failed", channel);
    }
    // The run is told as well, so that the automation's history shows the failed step.
    if (automation_id) fail_run_step(db, *automation_id, lead_id, message_id, now);
    return;
  }
  // The first report fixes the sent time and later ones keep it: with "sending" at 10:00 and
  // "delivered" at 10:02, sent_at stays 10:00.
  execute_sql(db, "UPDATE messages SET status = ?1, sent_at = COALESCE(sent_at, ?2) WHERE id = ?3",
              {status, now, message_id});
  // Only automatic messages are entered here; a person's message got its entry from
  // send_message_op.
  if (automation_id || campaign_id) {
    const json& subject = (*row)["subject"];
    log_outbound_message(db, lead_id, std::nullopt, channel,
                         subject.is_string() ? std::optional<std::string>(subject.get<std::string>()) : std::nullopt,
                         (*row)["body"].is_string() ? (*row)["body"].get<std::string>() : "", message_id, automation_id,
                         campaign_id);
  }
  if (automation_id) update_run_step(db, *automation_id, lead_id, message_id, now);
  // The row keeps "sending", but the screens are told "queued", since the message is still waiting
  // to leave as far as they are concerned.
  emit_message_status(db, lead_id, message_id, status == "sending" ? "queued" : status, channel);
}

}  // namespace crm
