// The workspace state: mode, linked centre, each person's centre key and the people whose
// centre session ended. It lives beside the database in App behind its own lock; every
// accessor takes that lock for its own length only. Lock order: the database lock first.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/app.h"

namespace crm {

// Once at start-up, before the load: the keys live in the session's Secret Service when one
// answers, else in the workspace file.
void choose_key_home(App& app);
// "secret_service" or "workspace": where this run keeps the centre keys.
std::string keys_stored(App& app);
// What a centre_keys row holds for `key`: the key, or an empty text when the service has it.
std::string key_row_text(App& app, const std::string& key);
// After its row is committed, the key goes to the service; false when it did not (no
// service, or it failed: the caller then writes the key into the row, and this run keeps
// keys in the file from then on).
bool vault_centre_key(App& app, int64_t user_id, const std::string& key);
// The service's copy of one person's key, or of every key of the workspace, goes.
void forget_vaulted_key(App& app, int64_t user_id);
void forget_vaulted_keys(App& app);

// Fills mode, centre and keys from the database, the keys from the service where it holds
// them; no lock is held during a call to the service, and the two locks never together.
void load_workspace_state(App& app);
std::string current_workspace_mode(App& app);
void set_workspace_mode(App& app, const std::string& mode);
bool in_centre_mode(App& app);
// The linked centre's address {origin, host, base, slug, name, timezone}, or none.
std::optional<json> current_centre_address(App& app);
// Without an address, the centre keys and the ended centre sessions go too.
void set_centre_address(App& app, const std::optional<json>& address);
bool has_centre_key(App& app);
std::optional<std::string> read_centre_key(App& app, int64_t user_id);
// Removes and answers the person's key.
std::optional<std::string> take_centre_key(App& app, int64_t user_id);
// Also forgets that the person's session had ended.
void store_centre_key(App& app, int64_t user_id, const std::string& key);
std::vector<std::pair<int64_t, std::string>> copy_centre_keys(App& app);
std::vector<int64_t> take_ended_centre_sessions(App& app);
// Drops the person's key when it is still exactly `key`, and queues them to be signed out.
// A key replaced by a newer sign-in meanwhile stays.
void end_centre_session(App& app, int64_t user_id, const std::string& key);

// The language sent to the centre; behind a lock of its own.
void set_accept_language(const std::string& lang);
std::string accept_language();

// Six feature flags, all off: what a centre offers until it says otherwise.
json default_centre_features();
// "bright-academy_north" -> "Bright Academy North".
std::string words_from_slug(const std::string& slug);

}  // namespace crm
