// The sync thread: once a second, while the device is linked, relays messages and runs a
// sync cycle when one was asked for or the last ended over ten seconds ago.
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "centre/workspace_state.h"
#include "sync/message_relay/message_relay.h"
#include "sync/sync.h"

namespace crm {

namespace {
std::atomic<int64_t> g_clock_shift_ms{0};
}  // namespace

SteadyTime sync_clock() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(g_clock_shift_ms.load());
}
void advance_sync_clock(std::chrono::milliseconds by) { g_clock_shift_ms += by.count(); }
void reset_sync_clock() { g_clock_shift_ms = 0; }

void sync_pass(App& app) {
  try {
    if (current_workspace_mode(app) != "centre") return;
    sign_out_ended_sessions(app);
    if (!has_centre_key(app)) {
      set_sync_status("error", "Sign in to bring your centre's changes in.");
      return;
    }
    try {
      // No answer is left to the cycle, which reports the device offline.
      const std::optional<SyncFailure> failure = relay_messages(app);
      if (failure && failure->kind == SyncFailure::Kind::Failed)
        std::cerr << "[crm] messages: " << failure->text << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "[crm] messages: " << e.what() << std::endl;
    }
    if (!sync_requested.exchange(false)) {
      const auto last = sync_status().last_cycle_end;
      if (last && sync_clock() - *last < std::chrono::seconds(10)) return;
    }
    if (auto failure = sync_cycle(app)) std::cerr << "[crm] sync: " << *failure << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "[crm] sync: " << e.what() << std::endl;
  }
}

void sync_loop(App& app) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    sync_pass(app);
  }
}

}  // namespace crm
