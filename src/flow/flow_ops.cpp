// flow_op: the engine's operations, matched by their whole name.
#include "db/ops.h"
#include "flow/automations.h"
#include "flow/campaigns.h"
#include "flow/flow.h"
#include "flow/message_ops.h"
#include "flow/sample_activity.h"

namespace crm {

// Built on the first call and shared by the later ones, so the returned reference stays good until
// the program ends. flow_op looks names up in this table, so a new operation has to be entered
// here to be reached through it.
const OpTable& flow_operations() {
  static const OpTable arms = {
      {"messages.send", {send_message_op}},
      {"messages.thread", {message_thread_op}},
      {"messages.conversations", {conversations_op}},
      {"messages.outbox", {outbox_op}},
      {"messages.stats", {message_stats_op}},
      {"automations.list", {automations_list_op}},
      {"automations.save", {automations_save_op}},
      {"automations.toggle", {automations_toggle_op}},
      {"automations.delete", {automations_delete_op}},
      {"automations.runs", {automations_runs_op}},
      {"automations.test", {automations_test_op}},
      {"campaigns.list", {list_campaigns_op}},
      {"campaigns.get", {get_campaign_op}},
      {"campaigns.save", {save_campaign_op}},
      {"campaigns.preview", {preview_campaign_op}},
      {"campaigns.send", {send_campaign_op}},
      {"campaigns.cancel", {cancel_campaign_op}},
      {"campaigns.delete", {delete_campaign_op}},
      {"demo.pulse", {demo_pulse_op}},
  };
  return arms;
}

// Handlers differ in what they return: messages.send gives json, while messages.conversations and
// messages.outbox give an Answer. value() brings both to json.
json flow_op(OpContext& ctx, const std::string& op, const json& args) {
  return run_op(flow_operations(), ctx, op, args).value();
}

}  // namespace crm
