// The workspace state (mode, centre, keys), the workspace operations and the sync thread.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

struct SyncStatus {
  std::string state;
  std::string message;
  std::optional<int64_t> last_ended_at;  // epoch seconds of the end of the last cycle
};
SyncStatus sync_status();
void set_sync_status(const std::string& state, const std::string& message);
void mark_sync_cycle_ended();

// Raised by operations that want a sync at once; the sync thread swaps it back.
extern std::atomic<bool> sync_requested;

void load_workspace_state(App& app);
std::string current_workspace_mode(App& app);
bool has_centre_key(App& app);
void sign_out_ended_sessions(App& app);
void start_sync_thread(std::shared_ptr<App> app);
void sync_cycle(App& app);
void relay_messages(App& app);

// workspace.* and recordings.* operations, and auth.login/auth.logout in centre mode.
json workspace_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);
// In centre mode brings one lead up to date before leads.get reads it.
void refresh_lead_before_get(App& app, const json& args);

}  // namespace crm
