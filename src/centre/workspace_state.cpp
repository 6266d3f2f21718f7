/*
 * Keeps the workspace's mode, centre address and session keys in memory, and decides whether the
 * keys rest in the database rows or in the Secret Service. Loading reads the settings and rows,
 * fetches or moves the keys, then publishes the result under ws_mutex, where the small accessors
 * read and change it. choose_key_home has to run before load_workspace_state: with no vault
 * chosen, a row with an empty key counts as lost and is deleted. The database, vault and state
 * locks are taken one after another here, not nested, and service calls run outside them.
 */
#include "centre/workspace_state.h"

#include <algorithm>
#include <filesystem>

#include "centre/key_vault.h"
#include "db/log_folder.h"
#include "db/members.h"
#include "db/records.h"
#include "db/settings.h"

namespace crm {

namespace {

std::mutex g_language_mutex;
std::string g_language;

}  // namespace

void set_accept_language(const std::string& lang) {
  std::lock_guard<std::mutex> lock(g_language_mutex);
  g_language = lang;
}

// Returns a copy made under the lock, so a later change by another thread does not touch the
// caller's text.
std::string accept_language() {
  std::lock_guard<std::mutex> lock(g_language_mutex);
  return g_language;
}

namespace {

// The workspace's name in the session's Secret Service, which then holds the keys (the
// centre_keys rows only say who has one); empty: the keys are in the rows themselves. One
// per process, as the program opens one workspace; a run that never chooses keeps the file.
std::mutex g_vault_mutex;
std::string g_vault;

// Returns a copy, so that no lock is held during the slow service calls that follow. The App plays
// no part, as the choice is one per process.
std::string vault_of(App&) {
  std::lock_guard<std::mutex> lock(g_vault_mutex);
  return g_vault;
}

// The keys of the rows: a row without its key has it in the service. A key missing there
// (another desktop, a service that is gone) leaves its owner signed out; a key in the file
// while the service answers moves there.
std::map<int64_t, std::string> keys_of_rows(App& app, const std::vector<std::pair<int64_t, std::string>>& rows) {
  // Read once, so every row of this pass is handled by the same choice even if another thread
  // clears the vault meanwhile.
  const std::string vault = vault_of(app);
  std::map<int64_t, std::string> keys;
  std::vector<int64_t> gone, moved;
  // With a vault, rows (1, "abc") and (2, "") where the service has nothing for 2 give keys {1:
  // "abc"}, moved [1] and gone [2]. If storing fails, user 1 still gets the key and the row keeps
  // it. Database changes are only collected here, because the service calls block and must not
  // hold db_mutex.
  for (const auto& [user_id, text] : rows) {
    if (!text.empty()) {
      keys[user_id] = text;
      if (!vault.empty() && vault_store_key(vault, user_id, text)) moved.push_back(user_id);
      continue;
    }
    VaultLookup found = vault.empty() ? VaultLookup{} : vault_lookup_key(vault, user_id);
    if (found.key && !found.key->empty()) keys[user_id] = std::move(*found.key);
    else gone.push_back(user_id);
  }
  if (gone.empty() && moved.empty()) return keys;
  std::lock_guard<std::mutex> db_lock(app.db_mutex);
  // A moved key is overwritten in the file's pages and dropped from its log, not just freed.
  if (!moved.empty()) app.db.exec_batch("PRAGMA secure_delete = ON;");
  in_transaction(app.db, [&] {
    for (int64_t id : gone) execute_sql(app.db, "DELETE FROM centre_keys WHERE user_id = ?1", {id});
    for (int64_t id : moved) execute_sql(app.db, "UPDATE centre_keys SET key = '' WHERE user_id = ?1", {id});
  });
  // This follows the transaction because a checkpoint can only carry over committed pages.
  // TRUNCATE then cuts the log to nothing, so no older page with the key stays in it.
  if (!moved.empty()) {
    app.db.exec_batch("PRAGMA secure_delete = OFF;");
    checkpoint_writer(app.db, "TRUNCATE");
  }
  return keys;
}

}  // namespace

void choose_key_home(App& app) {
  std::error_code ec;
  // The resolved path is the vault's name, so one folder reached through a relative path or a link
  // finds the same keys. A folder that is moved gets another name, and its old secrets are no
  // longer found. On an error the name stays empty and the keys stay in the rows.
  const std::filesystem::path folder = std::filesystem::weakly_canonical(app.data_dir, ec);
  std::string vault;
  if (!ec && !folder.empty() && key_vault_reachable()) vault = folder.string();
  std::lock_guard<std::mutex> lock(g_vault_mutex);
  g_vault = vault;
}

std::string keys_stored(App& app) { return vault_of(app).empty() ? "workspace" : "secret_service"; }

// The text to write in a user's row. Call it after vault_centre_key: a failed store clears the
// vault, and only then does this return the key itself instead of an empty text.
std::string key_row_text(App& app, const std::string& key) { return vault_of(app).empty() ? key : std::string(); }

// False means the service does not hold the key, so the row must.
bool vault_centre_key(App& app, int64_t user_id, const std::string& key) {
  const std::string vault = vault_of(app);
  if (vault.empty()) return false;
  if (vault_store_key(vault, user_id, key)) return true;
  // A service that failed once is not trusted with the next keys of this run.
  std::lock_guard<std::mutex> lock(g_vault_mutex);
  g_vault.clear();
  return false;
}

// Removes only the service's copy; the row and the key in memory are left to the caller.
void forget_vaulted_key(App& app, int64_t user_id) {
  if (const std::string vault = vault_of(app); !vault.empty()) vault_remove_key(vault, user_id);
}

void forget_vaulted_keys(App& app) {
  if (const std::string vault = vault_of(app); !vault.empty()) vault_remove_all(vault);
}

void load_workspace_state(App& app) {
  std::string mode = "new";
  std::optional<json> centre;
  std::vector<std::pair<int64_t, std::string>> rows;
  {
    // The block ends the lock before keys_of_rows, which locks db_mutex itself: a std::mutex must
    // not be locked twice by one thread.
    std::lock_guard<std::mutex> db_lock(app.db_mutex);
    if (auto stored = get_setting(app.db, "workspace_mode"); stored && stored->is_string())
      mode = stored->get<std::string>();
    if (auto stored = get_setting(app.db, "centre"); stored && stored->is_object()) {
      json address = json::object();
      for (const char* key : {"origin", "host", "base", "slug", "name", "timezone"})
        address[key] = text_or_empty(*stored, key);
      // Without a base address there is nothing to talk to.
      if (!address["base"].get<std::string>().empty()) centre = address;
    }
    for (const json& row : query_rows(app.db, "SELECT user_id, key FROM centre_keys"))
      if (row["user_id"].is_number_integer() && row["key"].is_string())
        rows.emplace_back(row["user_id"].get<int64_t>(), row["key"].get<std::string>());
  }
  std::map<int64_t, std::string> keys = keys_of_rows(app, rows);
  // Mode, address and keys change under one lock, so no reader sees the new mode with the old
  // keys.
  std::lock_guard<std::mutex> ws_lock(app.ws_mutex);
  app.ws.mode = mode;
  app.ws.centre = centre;
  app.ws.centre_keys = std::move(keys);
}

std::string current_workspace_mode(App& app) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  return app.ws.mode.empty() ? "new" : app.ws.mode;
}

void set_workspace_mode(App& app, const std::string& mode) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  app.ws.mode = mode;
}

// Both tests share one lock. The mode "centre" without an address does not count.
bool in_centre_mode(App& app) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  return app.ws.mode == "centre" && app.ws.centre.has_value();
}

std::optional<json> current_centre_address(App& app) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  return app.ws.centre;
}

void set_centre_address(App& app, const std::optional<json>& address) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  app.ws.centre = address;
  // Without an address the keys and the ended sessions have no centre to belong to. Replacing one
  // address by another keeps both. Only memory changes here, not the rows or the service.
  if (!address) {
    app.ws.centre_keys.clear();
    app.ws.ended_centre_sessions.clear();
  }
}

bool has_centre_key(App& app) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  return !app.ws.centre_keys.empty();
}

std::optional<std::string> read_centre_key(App& app, int64_t user_id) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  auto it = app.ws.centre_keys.find(user_id);
  if (it == app.ws.centre_keys.end()) return std::nullopt;
  return it->second;
}

// Finding and erasing happen under one lock, so of two threads taking the same key only one gets
// it. Unlike end_centre_session, this does not list the user as ended.
std::optional<std::string> take_centre_key(App& app, int64_t user_id) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  auto it = app.ws.centre_keys.find(user_id);
  if (it == app.ws.centre_keys.end()) return std::nullopt;
  std::string key = std::move(it->second);
  app.ws.centre_keys.erase(it);
  return key;
}

void store_centre_key(App& app, int64_t user_id, const std::string& key) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  app.ws.centre_keys[user_id] = key;
  // A new key cancels an earlier ending not yet collected; otherwise the user would be reported as
  // ended just after signing in.
  auto& ended = app.ws.ended_centre_sessions;
  ended.erase(std::remove(ended.begin(), ended.end(), user_id), ended.end());
}

std::vector<std::pair<int64_t, std::string>> copy_centre_keys(App& app) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  return {app.ws.centre_keys.begin(), app.ws.centre_keys.end()};
}

std::vector<int64_t> take_ended_centre_sessions(App& app) {
  std::vector<int64_t> ended;
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  // The swap empties the shared list, so an ending is handed out once.
  ended.swap(app.ws.ended_centre_sessions);
  return ended;
}

void end_centre_session(App& app, int64_t user_id, const std::string& key) {
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  auto it = app.ws.centre_keys.find(user_id);
  // The key must still be the current one. If user 7 has signed in again with "new" and a late
  // caller reports "old" as ended, nothing happens and the new session stays.
  if (it == app.ws.centre_keys.end() || it->second != key) return;
  app.ws.centre_keys.erase(it);
  app.ws.ended_centre_sessions.push_back(user_id);
}

json default_centre_features() {
  return {{"ai", false},   {"sms", false},        {"email", false},
          {"push", false}, {"recordings", false}, {"transcription", false}};
}

// "north-star__school" becomes "North Star School", and an empty slug gives an empty text.
std::string words_from_slug(const std::string& slug) {
  std::string out;
  std::string piece;
  auto flush = [&] {
    // Leading, trailing or doubled separators leave an empty piece, which adds neither a word nor
    // a space.
    if (piece.empty()) return;
    // Only a to z is raised, so the bytes of other UTF-8 letters stay whole.
    if (piece[0] >= 'a' && piece[0] <= 'z') piece[0] = char(piece[0] - 'a' + 'A');
    if (!out.empty()) out += ' ';
    out += piece;
    piece.clear();
  };
  for (char c : slug) {
    if (c == '-' || c == '_') flush();
    else piece.push_back(c);
  }
  // The last word has no separator after it, so it is added here.
  flush();
  return out;
}

}  // namespace crm
