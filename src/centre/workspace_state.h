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
