// The workspace state (mode, centre, keys), the workspace operations and the sync thread.
// Accessors take the workspace-state lock for their own length only; operations that need
// both locks take the database lock first.
#pragma once
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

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

// Fills mode, centre and keys from the database; the two locks are never held together.
void load_workspace_state(App& app);
std::string current_workspace_mode(App& app);
void set_workspace_mode(App& app, const std::string& mode);
bool in_centre_mode(App& app);
// The linked centre's address {origin, host, base, slug, name, timezone}, or none.
std::optional<json> current_centre_address(App& app);
// Without an address, the centre keys and the ended centre sessions go too.
void set_centre_address(App& app, const std::optional<json>& address);
bool has_centre_key(App& app);
void sign_out_ended_sessions(App& app);

// The language sent to the centre; behind a lock of its own.
void set_accept_language(const std::string& lang);
std::string accept_language();

// Six feature flags, all off: what a centre offers until it says otherwise.
json default_centre_features();
// "bright-academy_north" -> "Bright Academy North".
std::string words_from_slug(const std::string& slug);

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
void refresh_lead_before_get(App& app, const json& args);

}  // namespace crm
