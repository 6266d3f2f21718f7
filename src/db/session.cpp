/*
 * Resolves a raw token to a user record in the OpContext, which the guards then read without
 * touching the database again. The lookup goes from the token's digest to the connection's cache,
 * then to the sessions and users tables, and on success also sets the thread's acting user.
 * Password hashing and UUIDs share one random-byte helper but handle its failure differently: an
 * empty string from the first, an exception from the second.
 */
#include "db/session.h"

#include <argon2.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "db/lead_view.h"
#include "db/sha256.h"

namespace crm {

namespace {
thread_local int64_t t_acting_user = 0;
// More signed-in sessions than this start the cache afresh.
constexpr size_t kCachedSessions = 1024;

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
// continues from what has already arrived; on false the buffer may be partly filled.
bool secure_random(unsigned char* out, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<size_t>(r);
  }
  return true;
}
}  // namespace

int64_t acting_user_id() { return t_acting_user; }
void set_acting_user_id(int64_t id) { t_acting_user = id; }
ActingUserScope::ActingUserScope() : saved_(t_acting_user) { t_acting_user = 0; }
ActingUserScope::~ActingUserScope() { t_acting_user = saved_; }

json strip_password_hash(json v) {
  if (v.is_object()) v.erase("password_hash");
  return v;
}

std::string token_digest(const std::string& token) { return sha256_hex(token); }

OpContext session_user(Db& db, App& app, const std::optional<std::string>& token) {
  OpContext ctx{std::nullopt, db, app};
  if (!token || token->empty()) return ctx;
  const std::string digest = token_digest(*token);
  // Signed-in people are kept by their token's digest; any change of users or sessions
  // empties the cache (see ConnectionCaches), so an ended session is never found here.
  auto& cached = db.caches().session_users;
  if (auto hit = cached.find(digest); hit != cached.end()) {
    ctx.user = hit->second;
  } else {
    // An unknown token and a deactivated user both give no row, so the context stays without a
    // user; such misses are not cached.
    auto rows = query_rows(db,
                           "SELECT u.* FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token = ?1 AND "
                           "u.active = 1",
                           {digest});
    if (rows.empty()) return ctx;
    ctx.user = strip_password_hash(std::move(rows.front()));
    if (cached.size() >= kCachedSessions) cached.clear();
    cached.emplace(digest, *ctx.user);
  }
  ctx.session_digest = digest;
  if (auto id = as_whole((*ctx.user)["id"])) set_acting_user_id(*id);
  return ctx;
}

int64_t require_user_id(const OpContext& ctx) {
  if (!ctx.user) throw unauthorized();
  auto it = ctx.user->find("id");
  if (it == ctx.user->end()) throw unauthorized();
  auto id = as_whole(*it);
  if (!id) throw unauthorized();
  return *id;
}

void require_admin(const OpContext& ctx) {
  // Runs first so that a caller who is not signed in gets unauthorized, and only a signed-in
  // non-admin gets forbidden.
  require_user_id(ctx);
  if (!is_admin(ctx)) throw forbidden();
}

bool is_admin(const OpContext& ctx) {
  if (!ctx.user) return false;
  auto it = ctx.user->find("role");
  return it != ctx.user->end() && it->is_string() && it->get<std::string>() == "admin";
}

std::string hash_password(const std::string& password) {
  unsigned char salt[16];
  if (!secure_random(salt, sizeof salt)) return "";
  char encoded[256];
  // Two passes over 19456 KiB in one lane give a 32-byte hash; the encoded text carries these
  // parameters and the salt, so verify_password needs nothing else.
  const int rc = argon2id_hash_encoded(2, 19456, 1, password.data(), password.size(), salt, sizeof salt, 32, encoded,
                                       sizeof encoded);
  if (rc != ARGON2_OK) return "";
  return encoded;
}

bool verify_password(const std::string& password, const std::string& phc) {
  argon2_type type;
  // The closing dollar sign keeps "$argon2i$" from matching an "$argon2id$" hash; text with none
  // of the prefixes, the empty string included, verifies as false.
  if (phc.rfind("$argon2id$", 0) == 0) type = Argon2_id;
  else if (phc.rfind("$argon2i$", 0) == 0) type = Argon2_i;
  else if (phc.rfind("$argon2d$", 0) == 0) type = Argon2_d;
  else return false;
  return argon2_verify(phc.c_str(), password.data(), password.size(), type) == ARGON2_OK;
}

std::string new_uuid_v4() {
  unsigned char b[16];
  if (!secure_random(b, sizeof b)) throw internal_error("the system's random source failed");
  // Sets the version nibble to 4 and, next, the top two bits of byte 8 to binary 10: 0xab becomes
  // 0x4b here, and 0xff there becomes 0xbf.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace crm
