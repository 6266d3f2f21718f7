// Sessions, password hashes and the role guards.
// The acting user belongs to the operation: a per-thread value that dispatch_op
// (lib/router.cpp) empties for the length of one call, that session_user sets to the person
// the token belongs to (and the centre sign-in, sync/principal.cpp, to the person it binds),
// and that the centre client reads (centre_key_for_request in centre/authorised.cpp) to
// send that person's key.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

OpContext session_user(Db& db, App& app, const std::optional<std::string>& token);
json strip_password_hash(json v);
int64_t require_user_id(const OpContext& ctx);
void require_admin(const OpContext& ctx);
bool is_admin(const OpContext& ctx);

// The PHC string of an Argon2id hash, or the empty text when hashing fails.
std::string hash_password(const std::string& password);
bool verify_password(const std::string& password, const std::string& phc);

// The digest that sessions.token keeps of a raw token.
std::string token_digest(const std::string& token);
// A fresh version-4 UUID from the system's secure random source.
std::string new_uuid_v4();

int64_t acting_user_id();
void set_acting_user_id(int64_t id);
// Sets the acting user for one scope and restores the previous value after it.
class ActingUserScope {
 public:
  ActingUserScope();
  ~ActingUserScope();

 private:
  int64_t saved_;
};

}  // namespace crm
