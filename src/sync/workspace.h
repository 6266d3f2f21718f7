// The workspace operations, the sync status and the sync thread.
// Accessors take the workspace-state lock for their own length only; operations that need
// both locks take the database lock first.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/app.h"
#include "db/ops.h"

namespace crm {

using SteadyTime = std::chrono::steady_clock::time_point;

// The sync's monotonic clock: the steady clock, moved on by what tests add to it.
SteadyTime sync_clock();
void advance_sync_clock(std::chrono::milliseconds by);
void reset_sync_clock();

struct SyncStatus {
  std::string state = "idle";          // "idle", "syncing", "offline" or "error"
  std::string message;                 // empty: none
  std::optional<std::string> last_at;  // instant at which the last good cycle ended
  std::optional<SteadyTime> last_cycle_end;
  std::optional<SteadyTime> last_desk_check;
  std::optional<SteadyTime> offline_at;
  std::optional<SteadyTime> last_catalogue_pull;  // kept by the pull for its own feeds
  std::optional<SteadyTime> last_staff_pull;
  std::optional<bool> desk;  // unset counts as yes
};
SyncStatus sync_status();
void set_sync_status(const std::string& state, const std::string& message);
// Changes the status under its lock.
void update_sync_status(const std::function<void(SyncStatus&)>& change);
// Replaces the whole status: "idle", no message, no times, desk unset.
void reset_sync_status();

// Raised by operations that want a sync at once; the sync thread swaps it back.
extern std::atomic<bool> sync_requested;
// Held for the whole of one sync cycle.
extern std::mutex sync_cycle_lock;

void sign_out_ended_sessions(App& app);

// The status document every workspace operation answers.
json workspace_status(App& app);
// Empties the workspace's records, every setting but ui_language and the coach-text cache.
// The caller holds the database lock and has switched change tracking off. Returns the
// recording files of the removed calls, which go once the caller's transaction is committed
// (remove_recording_files).
std::vector<std::string> reset_workspace_data(Db& db);
// Deletes those of the files that lie in the recordings folder.
void remove_recording_files(const App& app, const std::vector<std::string>& files);

// The stored desk answer and interface language taken into the sync status and the centre
// client, then the sync thread started.
void prepare_sync_status(App& app);
void start_sync_thread(std::shared_ptr<App> app);
// One cycle; none after a good one, else "offline" or the failing stage's error text.
std::optional<std::string> sync_cycle(App& app);
// The sync thread's loop, which never returns, and one pass of it without the sleep.
void sync_loop(App& app);
void sync_pass(App& app);
// The built-in library handed to a centre that has none, for a leadership user with a key.
std::optional<CentreFailure> seed_library(App& app, int64_t user_id);

// The centre's display name: its name, else the words of its slug, else its host.
std::string centre_label(const CentreAddress& address);
// True when the workspace state holds a centre key for that user.
bool is_signed_in_at_centre(App& app, std::optional<int64_t> user_id);

// workspace.* and recordings.* operations, and auth.login/auth.logout in centre mode.
// Called without any lock held; takes each lock itself.
json workspace_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);
// centre.*: takes the database lock only for the session check.
json centre_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);

// The workspace, recordings and centre operations, and the steps this layer adds to desk
// operations (sign-in and sign-out at the centre while linked, the lead refresh of leads.get).
const OpTable& workspace_operations();
// demo.reset, and the same under the router's database lock.
const OpTable& sample_operations();
json sample_op(OpContext& ctx, const std::string& op, const json& args);

}  // namespace crm
