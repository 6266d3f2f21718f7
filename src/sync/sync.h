// The sync with the centre as the layers above see it: the status the page shows, the sync's
// clock, and the sync thread with its cycle (push, message relay, recordings, pull).
// The status accessors take the status lock for their own length only; a cycle holds
// sync_cycle_lock throughout and takes the database lock step by step, never across a request.
#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "centre/address.h"
#include "centre/http.h"
#include "db/app.h"

namespace crm {

// Offline: no answer at all (callers stop quietly); Failed: an error text "code: message".
using SyncFailure = CentreFailure;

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

}  // namespace crm
