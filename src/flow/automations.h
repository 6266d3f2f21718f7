// Automations and their runs: the six operations, the run of one automation for one lead
// with its steps, and the steps that finish when a delayed message leaves. Everything runs
// with the database lock held by the caller and takes no lock.
#pragma once
#include <optional>
#include <string>

#include "db/answer.h"
#include "db/app.h"

namespace crm {

struct LeadEvent;

Answer automations_list_op(OpContext& ctx, const json& args);
json automations_save_op(OpContext& ctx, const json& args);
json automations_toggle_op(OpContext& ctx, const json& args);
json automations_delete_op(OpContext& ctx, const json& args);
json automations_runs_op(OpContext& ctx, const json& args);
json automations_test_op(OpContext& ctx, const json& args);

// Runs the automation (its row record) for the lead now, whatever its trigger; records the
// run with one step record per action, its timeline entry and its events. A run either
// lands whole or leaves nothing. Returns the run id.
int64_t run_automation(Db& db, const json& automation, int64_t lead_id, std::optional<int64_t> acting_user);
// running while a step waits for its message; failed or skipped when every step is; else done.
std::string run_status(const json& steps);

// The step of the automation's run that holds the message turns done when the message leaves.
void update_run_step(Db& db, int64_t automation_id, int64_t lead_id, int64_t message_id, const std::string& at);
// The step that holds the message turns failed when the message is refused or fails, so
// that no run waits for a message that will never leave.
void fail_run_step(Db& db, int64_t automation_id, int64_t lead_id, int64_t message_id, const std::string& at);

// The enabled automations a lead event starts (a lead created, moved, or a missed call),
// run in id order. Never fails its caller: failures go to standard error.
void run_event_automations(Db& db, const LeadEvent& event);

// Automations and their runs as given; removing an automation's row leaves its runs.
extern const RowStore AUTOMATION_ROWS;
extern const RowStore AUTOMATION_RUN_ROWS;

json list_automation_runs(Db& db, const json& args);
json get_automation_run(Db& db, int64_t run_id);

// At most three automation.run events in ten seconds are marked for notice.
bool automation_notice_allowed();
// For tests: the gate as at process start.
void reset_automation_notice_gate();

// One step of a run. `lead` is the lead view; steps that change the lead replace it with a
// fresh one. Returns the step record, or throws an error text that the run records as failed.
json run_step(Db& db, int64_t automation_id, const std::string& name, const json& action, json& lead,
              std::optional<int64_t> acting_user, const std::string& started_at);
// The agent to hand a lead to ({id, full_name}, and open_n, the agent's open leads, for
// least_busy), or none without an active agent. Any strategy but least_busy takes turns,
// which moves the workspace's turn on.
std::optional<json> pick_agent(Db& db, const std::string& strategy);
// The words of a message step.
std::string step_label(const std::string& channel, int64_t delay_minutes, const std::string& template_name);

// Longest delay of a message step and furthest due time of a follow-up step; larger stored
// numbers are brought down to it so that no date arithmetic overflows.
constexpr int64_t kLongestStepDelayMinutes = 366LL * 1440;

}  // namespace crm
