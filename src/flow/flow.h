// The automation, messaging and campaign engine.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

json flow_op(OpContext& ctx, const std::string& op, const json& args);

// One pass of the engine; the caller holds the database lock.
void engine_tick(Db& db);

struct LeadEvent {
  // CallFinished: a call ended, with its outcome (busy and no_answer are missed calls).
  enum class Kind { Created, StageChanged, TaskDone, CallFinished } kind;
  std::optional<int64_t> lead_id;
  std::string old_stage_key;
  std::string new_stage_key;
  std::optional<int64_t> task_id;
  std::string outcome = {};
};
// Runs the automations a lead event triggers, then rescores the lead. Never fails its
// caller: its own failures go to standard error.
void on_lead_event(Db& db, const LeadEvent& event);

}  // namespace crm
