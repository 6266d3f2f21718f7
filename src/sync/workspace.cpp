/*
 * Answers the workspace operations and builds the status document from the workspace mode, the
 * centre's address, the database and the in-memory sync status. Starting the sample and unlinking
 * share one path: under the database lock a single transaction switches change tracking off and
 * empties the tables, and the in-memory address and mode follow only after it has committed. The
 * sync status has its own mutex, apart from the database lock. workspace_status may take the
 * database lock itself, so the operations release theirs before they call it.
 */
#include "sync/workspace.h"

#include <iostream>
#include <thread>

#include "db/clock.h"
#include "db/records.h"
#include "db/session.h"
#include "db/settings.h"
#include "lib/loops.h"
#include "mentra/mentra.h"
#include "seed/seed.h"

namespace crm {

std::atomic<bool> sync_requested{false};

namespace {
std::mutex g_status_mutex;
SyncStatus g_status;

const char* const kVersion = "0.2.2";

// Emptied by linking, unlinking and starting the sample, in this order.
const char* const kWorkspaceTables[] = {
    "leads",    "activities", "tasks",   "calls",       "messages",  "scripts",          "templates",
    "automations", "automation_runs", "jobs", "campaigns", "stages", "sources", "courses",
    "ai_conversations", "ai_messages", "notices", "sessions", "users", "sync_outbox", "sync_meta",
    "desk_cache", "lead_threads", "recordings", "centre_keys"};

// A missing key and a value that is not text both give "", so callers need to test only for
// emptiness.
std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The signed-in user's id, or "unauthorized".
int64_t require_session(App& app, const std::optional<std::string>& token) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  OpContext ctx = session_user(app.db, app, token);
  return require_user_id(ctx);
}

void record_data_reset(Db& db) { emit_event(db, "data.reset", "", "", std::nullopt, std::nullopt, false, json::object()); }

json workspace_status_op(App& app, const json& args) {
  // The args may be null, and operator[] on a const json needs an existing key, hence both tests
  // before the read.
  const json lang = args.is_object() && args.contains("lang") ? args["lang"] : json(nullptr);
  if (lang.is_string()) {
    const std::string code = lang.get<std::string>();
    if (code == "uz" || code == "ru" || code == "en") {
      set_accept_language(code);
      std::lock_guard<std::mutex> lock(app.db_mutex);
      const auto stored = get_setting(app.db, "ui_language");
      // Writes only when the code differs, so repeated status calls in the same language open no
      // transaction.
      if (!stored || !stored->is_string() || stored->get<std::string>() != code)
        in_transaction(app.db, [&] { put_setting(app.db, "ui_language", code); });
    }
  }
  return workspace_status(app);
}

json start_sample(App& app) {
  // A first look without the lock gives the quick answers; the mode is read again under the lock
  // before anything is emptied.
  const std::string mode = current_workspace_mode(app);
  if (mode == "sample") return workspace_status(app);
  if (mode == "centre")
    throw invalid_error("This device works with your centre. Leadership can unlink it in Settings first.");
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // A second start that waited for the lock finds the sample already built.
    if (current_workspace_mode(app) != "sample") {
      // One transaction: a failed build leaves the device as it was.
      in_transaction(app.db, [&] {
        execute_sql(app.db, "UPDATE sync_control SET active = 0, pulling = 0 WHERE id = 1");
        reset_workspace_data(app.db);
        seed_sample(app.db);
        // Has to follow the reset, which deletes every setting but ui_language and would take the
        // mode with it.
        put_setting(app.db, "workspace_mode", "sample");
        daily_rescore(app.db);
        record_data_reset(app.db);
      });
      // Reached only after the commit, so a build that throws leaves the in-memory state alone.
      // The database lock is still held, so a second start waiting for it then reads "sample".
      set_centre_address(app, std::nullopt);
      set_workspace_mode(app, "sample");
    }
  }
  return workspace_status(app);
}

json sync_now(App& app, const std::optional<std::string>& token) {
  require_session(app, token);
  if (in_centre_mode(app)) sync_cycle(app);
  return workspace_status(app);
}

json unlink(App& app, const std::optional<std::string>& token) {
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // The leadership check has to come before the reset: that empties users and sessions, after
    // which the token belongs to nobody.
    OpContext ctx = session_user(app.db, app, token);
    require_admin(ctx);
  }
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    in_transaction(app.db, [&] {
      execute_sql(app.db, "UPDATE sync_control SET active = 0, pulling = 0 WHERE id = 1");
      // This also removes the stored workspace_mode, and no new one is written; the mode "new" is
      // set in memory below.
      reset_workspace_data(app.db);
      record_data_reset(app.db);
    });
  }
  set_centre_address(app, std::nullopt);
  set_workspace_mode(app, "new");
  reset_sync_status();
  return workspace_status(app);
}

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
void reset_sync_status() {
  std::lock_guard<std::mutex> lock(g_status_mutex);
  g_status = SyncStatus{"idle", "", std::nullopt, std::nullopt};
}

void sign_out_ended_sessions(App& app) {
  const std::vector<int64_t> ended = take_ended_centre_sessions(app);
  if (ended.empty()) return;
  std::lock_guard<std::mutex> lock(app.db_mutex);
  for (int64_t id : ended) {
    execute_sql(app.db, "DELETE FROM centre_keys WHERE user_id = ?1", {id});
    execute_sql(app.db, "DELETE FROM sessions WHERE user_id = ?1", {id});
  }
}

json workspace_status(App& app) {
  const std::string mode = current_workspace_mode(app);
  const bool centre_mode = mode == "centre";
  // Outside centre mode these defaults stand and the database lock is not taken. In centre mode it
  // is, so a caller must not already hold it.
  int64_t pending = 0;
  json features = default_centre_features();
  if (centre_mode) {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // A call still in progress is not ready to go.
    pending = query_int(app.db,
                        "SELECT COUNT(*) FROM sync_outbox o WHERE NOT (o.tbl = 'calls' AND EXISTS (SELECT 1 FROM calls "
                        "c WHERE c.id = o.row_id AND c.ended_at IS NULL))");
    // Stored features replace the defaults as a whole; the two are not merged key by key.
    if (auto stored = get_setting(app.db, "centre_features"); stored && stored->is_object()) features = *stored;
  }
  const std::optional<json> address = current_centre_address(app);
  json centre = nullptr;
  if (centre_mode && address) {
    const std::string slug = text_member(*address, "slug");
    std::string name = text_member(*address, "name");
    // An empty name falls back to the words of the slug, and with no slug either to the host.
    if (name.empty()) name = slug.empty() ? text_member(*address, "host") : words_from_slug(slug);
    std::string timezone = text_member(*address, "timezone");
    if (timezone.empty()) timezone = "Asia/Tashkent";
    centre = {{"url", text_member(*address, "origin")}, {"slug", slug}, {"name", name}, {"timezone", timezone}};
  }
  json sync = {{"state", "off"}, {"last_at", nullptr}, {"pending", 0}, {"error", nullptr}};
  if (centre_mode) {
    // One copy taken under the status mutex, so state, time and message belong to the same moment.
    const SyncStatus s = sync_status();
    sync = {{"state", s.state},
            {"last_at", s.last_at ? json(*s.last_at) : json(nullptr)},
            {"pending", pending},
            {"error", s.message.empty() ? json(nullptr) : json(s.message)}};
  }
  return {{"mode", mode}, {"centre", centre}, {"features", features}, {"sync", sync}, {"version", kVersion}};
}

// Opens no transaction of its own: both callers wrap it in one, so a delete that fails undoes the
// earlier ones.
void reset_workspace_data(Db& db) {
  for (const char* table : kWorkspaceTables) execute_sql(db, std::string("DELETE FROM ") + table);
  execute_sql(db, "DELETE FROM settings WHERE key NOT IN ('ui_language')");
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

// Only sync_now and unlink look at the token; the status and the sample start answer without a
// session.
json workspace_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token) {
  if (op == "workspace.status") return workspace_status_op(app, args);
  if (op == "workspace.start_sample") return start_sample(app);
  if (op == "workspace.sync_now") return sync_now(app, token);
  if (op == "workspace.unlink") return unlink(app, token);
  // Linking, recordings and the centre's sign-in arrive with the centre client.
  throw unknown_operation(op);
}

void refresh_lead_before_get(App& /*app*/, const json& /*args*/) {}

}  // namespace crm
