// flow_op: the engine's operations, matched by their whole name.
#include <map>

#include "flow/automations.h"
#include "flow/flow.h"
#include "flow/message_ops.h"

namespace crm {

namespace {

using Arm = json (*)(OpContext&, const json&);

// The campaigns and demo.pulse arms answer as an unknown operation until they are built.
const std::map<std::string, Arm>& flow_arms() {
  static const std::map<std::string, Arm> arms = {
      {"messages.send", send_message_op},
      {"messages.thread", message_thread_op},
      {"messages.conversations", conversations_op},
      {"messages.outbox", outbox_op},
      {"messages.stats", message_stats_op},
      {"automations.list", automations_list_op},
      {"automations.save", automations_save_op},
      {"automations.toggle", automations_toggle_op},
      {"automations.delete", automations_delete_op},
      {"automations.runs", automations_runs_op},
      {"automations.test", automations_test_op},
      {"campaigns.list", nullptr},
      {"campaigns.get", nullptr},
      {"campaigns.save", nullptr},
      {"campaigns.preview", nullptr},
      {"campaigns.send", nullptr},
      {"campaigns.cancel", nullptr},
      {"campaigns.delete", nullptr},
      {"demo.pulse", nullptr},
  };
  return arms;
}

}  // namespace

json flow_op(OpContext& ctx, const std::string& op, const json& args) {
  const auto& arms = flow_arms();
  auto it = arms.find(op);
  if (it == arms.end() || it->second == nullptr) throw unknown_operation(op);
  return it->second(ctx, args);
}

}  // namespace crm
