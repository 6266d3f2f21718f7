// The workspace state (mode, centre, keys), the workspace operations and the sync thread.
// Accessors take the workspace-state lock for their own length only; operations that need
// both locks take the database lock first.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "centre/workspace_state.h"
#include "db/app.h"

namespace crm {

struct SyncStatus {
  std::string state;
  std::string message;
  std::optional<std::string> last_at;    // instant of the last exchange with the centre
  std::optional<int64_t> last_ended_at;  // epoch seconds of the end of the last cycle
};
SyncStatus sync_status();
void set_sync_status(const std::string& state, const std::string& message);
void mark_sync_cycle_ended();
// Replaces the whole status: "idle", no message, no times.
void reset_sync_status();

// Raised by operations that want a sync at once; the sync thread swaps it back.
extern std::atomic<bool> sync_requested;

void sign_out_ended_sessions(App& app);

// The status document every workspace operation answers.
json workspace_status(App& app);
// Empties the workspace's records and every setting but ui_language. The caller holds
// the database lock and has switched change tracking off.
void reset_workspace_data(Db& db);

void start_sync_thread(std::shared_ptr<App> app);
void sync_cycle(App& app);
void relay_messages(App& app);

// workspace.* and recordings.* operations, and auth.login/auth.logout in centre mode.
// Called without any lock held; takes each lock itself.
json workspace_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);
// In centre mode brings one lead up to date before leads.get reads it.
// centre.*: takes the database lock only for the session check.
json centre_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);

void refresh_lead_before_get(App& app, const json& args);

}  // namespace crm
