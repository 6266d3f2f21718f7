#include "sync/workspace.h"

#include <iostream>
#include <thread>

#include "db/clock.h"
#include "db/settings.h"
#include "lib/loops.h"

namespace crm {

std::atomic<bool> sync_requested{false};

namespace {
std::mutex g_status_mutex;
SyncStatus g_status;
}  // namespace

SyncStatus sync_status() {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  return g_status;
}
void set_sync_status(const std::string& state, const std::string& message) {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  g_status.state = state;
  g_status.message = message;
}
void mark_sync_cycle_ended() {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  g_status.last_ended_at = now_seconds();
}

void load_workspace_state(App& app) {
  std::lock_guard<std::mutex> db_lock(app.db_mutex);
  auto mode = get_setting(app.db, "workspace_mode");
  auto centre = get_setting(app.db, "centre");
  auto keys = query_rows(app.db, "SELECT user_id, key FROM centre_keys");
  std::lock_guard<std::mutex> ws_lock(app.ws_mutex);
  app.ws.mode = mode && mode->is_string() ? mode->get<std::string>() : "new";
  app.ws.centre = centre && centre->is_object() ? std::optional<json>(*centre) : std::nullopt;
  app.ws.centre_keys.clear();
  for (const json& row : keys)
    if (row["user_id"].is_number_integer() && row["key"].is_string())
      app.ws.centre_keys[row["user_id"].get<int64_t>()] = row["key"].get<std::string>();
}

std::string current_workspace_mode(App& app) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  return app.ws.mode.empty() ? "new" : app.ws.mode;
}

bool has_centre_key(App& app) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  return !app.ws.centre_keys.empty();
}

void sign_out_ended_sessions(App& app) {
  std::vector<int64_t> ended;
  {
    std::lock_guard<std::mutex> lock(app.ws_mutex);
    ended.swap(app.ws.ended_centre_sessions);
  }
  if (ended.empty()) return;
  std::lock_guard<std::mutex> lock(app.db_mutex);
  for (int64_t id : ended) {
    execute_sql(app.db, "DELETE FROM centre_keys WHERE user_id = ?1", {id});
    execute_sql(app.db, "DELETE FROM sessions WHERE user_id = ?1", {id});
  }
}

void start_sync_thread(std::shared_ptr<App> app) {
  try {
    std::thread([app] { sync_loop(*app); }).detach();
  } catch (const std::system_error&) {
    std::cerr << "failed to spawn thread" << std::endl;
    std::exit(101);
  }
}

// No centre client yet: a cycle only records that it ended.
void sync_cycle(App& /*app*/) { mark_sync_cycle_ended(); }

void relay_messages(App& /*app*/) {}

json workspace_op(App& /*app*/, const std::string& op, const json& /*args*/,
                  const std::optional<std::string>& /*token*/) {
  throw unknown_operation(op);
}

void refresh_lead_before_get(App& /*app*/, const json& /*args*/) {}

}  // namespace crm
