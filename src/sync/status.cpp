// The sync status, the sync thread's start and the sessions the centre ended.
#include <iostream>
#include <thread>

#include "centre/workspace_state.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"
#include "sync/sync.h"

namespace crm {

std::atomic<bool> sync_requested{false};
std::mutex sync_cycle_lock;

namespace {

// Guards g_status. The functions below hold it just long enough to copy or change the struct, and
// none hands out a reference into it.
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
// The callback runs while the mutex is held, so several fields change as one step. It must not
// call sync_status or another function here that locks, since one thread cannot take a std::mutex
// twice.
void update_sync_status(const std::function<void(SyncStatus&)>& change) {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  change(g_status);
}
void reset_sync_status() {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  g_status = SyncStatus{};
}

std::string centre_label(const CentreAddress& address) {
  if (!address.name.empty()) return address.name;
  if (!address.slug.empty()) return words_from_slug(address.slug);
  return address.host;
}

void sign_out_ended_sessions(App& app) {
  const std::vector<int64_t> ended = take_ended_centre_sessions(app);
  if (ended.empty()) return;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // A statement that fails is passed over: the next one still signs the person out.
    auto quietly = [&](const char* sql, int64_t id) {
      try {
        execute_sql(app.db, sql, {id});
      } catch (const ApiError&) {
      }
    };
    for (int64_t id : ended) {
      quietly("DELETE FROM centre_keys WHERE user_id = ?1", id);
      quietly("DELETE FROM sessions WHERE user_id = ?1", id);
    }
  }
  // Runs once the database lock is released, and for every ended id, whether or not its two
  // deletes succeeded.
  for (int64_t id : ended) forget_vaulted_key(app, id);
}

void prepare_sync_status(App& app) {
  std::optional<json> desk, language;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    desk = get_setting(app.db, "centre_desk");
    language = get_setting(app.db, "ui_language");
  }
  // A missing or non-boolean setting leaves desk unset, which counts as yes.
  if (desk && desk->is_boolean()) update_sync_status([&](SyncStatus& s) { s.desk = desk->get<bool>(); });
  if (language && language->is_string()) set_accept_language(language->get<std::string>());
}

void start_sync_thread(std::shared_ptr<App> app) {
  // Goes first so that the thread's first pass finds the stored desk answer and language in place.
  prepare_sync_status(*app);
  try {
    // The lambda's copy of the shared_ptr keeps the App alive for the detached thread, which
    // nothing joins.
    std::thread([app] { sync_loop(*app); }).detach();
  } catch (const std::system_error&) {
    std::cerr << "failed to spawn thread" << std::endl;
    std::exit(101);
  }
}

}  // namespace crm
