// The automation, messaging and campaign engine.
#pragma once
#include <optional>
#include <string>

#include "core/hooks.h"
#include "db/app.h"
#include "db/ops.h"

namespace crm {

// The messages, automations, campaigns and demo.pulse operations, each with how it runs.
const OpTable& flow_operations();
json flow_op(OpContext& ctx, const std::string& op, const json& args);

// One pass of the engine; the caller holds the database lock.
void engine_tick(Db& db);

// Runs the automations a lead event triggers (the first handler of lead events; the
// rescoring comes after it). Never fails its caller: its own failures go to standard error.
void on_lead_event(Db& db, const LeadEvent& event);

}  // namespace crm
