// The people of the centre on this desk. A person signed in at the centre becomes a local
// user: the users row bound by the principal reference, the stored centre key, a new session
// and the centre's profile settings, all in one transaction; then the key is held in memory
// and a sync is asked for. The people the pulled records name become local users too.
// Only adopt_centre_user and apply_centre_principal take a lock; the rest run under the caller's.
#pragma once
#include <optional>
#include <string>

#include "centre/sign_in.h"
#include "db/app.h"

namespace crm {

// "kind:id" of the principal (id 0 when it has none).
std::string principal_reference(const CentrePrincipal& principal);

struct CentreUser {
  int64_t id = 0;
  json user;          // the users row without password_hash
  std::string token;  // the raw session token for the page
};

// Made before any lock: the reference, a fresh token and the hash of the password that
// now opens the account. A hash that cannot be made is an "error" text.
struct CentreSignInWrites {
  std::string reference;
  std::string token;
  std::string password_hash;
  std::string row_key;  // what the centre_keys row holds: the key, or "" when the service keeps it
};
CentreSignInWrites prepare_centre_user(App& app, const CentrePrincipal& principal, const std::string& password);

// Inside the caller's transaction, with pulling raised for its length so that nothing is
// queued for the centre: the users row, its centre key, the session, the snapshot of its
// centre ids and the profile settings.
CentreUser upsert_centre_user(Db& db, const CentrePrincipal& principal, const CentreSignInWrites& writes);
void store_centre_profile(Db& db, const CentrePrincipal& principal);

// After the commit: the key in the session's Secret Service (in the row when the service
// fails), the desk flag, the key in the workspace state, the acting user and a sync request.
// Takes the database lock only when the key has to go into the row after all.
void adopt_centre_user(App& app, const CentrePrincipal& principal, const CentreSignInWrites& writes, int64_t user_id);

// The whole of it under the database lock; a failure leaves nothing written.
CentreUser apply_centre_principal(App& app, const CentrePrincipal& principal, const std::string& password);

// The people the centre names in pulled records, by their principal reference "kind:id"
// stored in users.external_id. All run on the caller's connection and transaction.

// "kind:id" of a principal's kind and id.
std::string principal_reference_text(const std::string& kind, int64_t id);
// The local user of a reference object {kind, id, display_name}; a missing one is made
// inactive, as an agent. None when the object has no text kind or no integer id.
std::optional<int64_t> local_user_for_principal(Db& db, const json& reference);
// {kind, id} of a reference "kind:integer" (an optional sign, digits only, 64 bits); none
// for any other text.
std::optional<json> principal_of_reference(const std::string& ref);
// {kind, id} of the principal a local user stands for; none for a user made locally or a
// stored reference that is not "kind:integer".
std::optional<json> user_principal(Db& db, std::optional<int64_t> user_id);
// The same as its reference text, the id in plain decimal.
std::optional<std::string> user_principal_ref(Db& db, std::optional<int64_t> user_id);

}  // namespace crm
