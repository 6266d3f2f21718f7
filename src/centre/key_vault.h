// The session's Secret Service as the home of the centre keys. Each key is one secret named
// by the workspace (its folder) and the local user id, so a second workspace on the same
// desktop never sees another's keys. Every call is a blocking D-Bus round trip: callers use
// it at start-up and sign-in, never per request, and hold no lock of the App meanwhile.
// Safe from any thread. The glib types stay inside the .cpp.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace crm {

// True when a Secret Service runs on the session bus with an unlocked default collection.
// Without a bus, a service or an open collection it answers false at once: nothing here
// starts a daemon or asks the person for a password.
bool key_vault_reachable();

// A secret found, none when there is no such secret, or `failed` set when the service did
// not answer.
struct VaultLookup {
  std::optional<std::string> key;
  bool failed = false;
};

bool vault_store_key(const std::string& workspace, int64_t user_id, const std::string& key);
VaultLookup vault_lookup_key(const std::string& workspace, int64_t user_id);
// Removing what is not there succeeds.
bool vault_remove_key(const std::string& workspace, int64_t user_id);
// Every key of the workspace.
bool vault_remove_all(const std::string& workspace);

}  // namespace crm
