/*
 * Turns a centre principal into a local users row with a session, and translates between users
 * rows and the references kept in external_id. Sign-in runs in three stages under
 * apply_centre_principal: prepare_centre_user computes the values, upsert_centre_user writes them
 * in one transaction, and adopt_centre_user updates the state outside that transaction. One
 * CentreSignInWrites passes through all three, so the stored digest and the returned token come
 * from the same value. The reference functions at the end work only on the connection they are
 * given.
 */
#include "sync/principal.h"

#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/sync.h"

namespace crm {

std::string principal_reference(const CentrePrincipal& principal) {
  const json& id = principal.user.contains("principal_id") ? principal.user["principal_id"] : json(nullptr);
  // A JSON integer above INT64_MAX is held as unsigned and would turn negative in int64_t, so it
  // counts as no id: 9223372036854775808 gives 0, while 42 stays 42.
  const int64_t number =
      id.is_number_integer() && !(id.is_number_unsigned() && id.get<uint64_t>() > uint64_t(INT64_MAX))
          ? id.get<int64_t>()
          : 0;
  return text_or_empty(principal.user, "principal_kind") + ":" + std::to_string(number);
}

CentreSignInWrites prepare_centre_user(App& app, const CentrePrincipal& principal, const std::string& password) {
  // The values follow the field order of CentreSignInWrites; all four are strings, so a swapped
  // pair would still compile.
  CentreSignInWrites writes{principal_reference(principal), new_uuid_v4(), hash_password(password),
                            key_row_text(app, principal.key)};
  // Thrown before the transaction starts, so no account is left with an empty hash by a sign-in.
  if (writes.password_hash.empty()) throw internal_error("The password could not be hashed.");
  return writes;
}

// Features and desk are overwritten each time. The branch and the three texts are written only
// when the principal brings a usable value, so a missing or blank one keeps what is stored.
void store_centre_profile(Db& db, const CentrePrincipal& principal) {
  put_setting(db, "centre_features", principal.features);
  put_setting(db, "centre_desk", principal.desk);
  const json& branches = principal.user.contains("branch_ids") ? principal.user["branch_ids"] : json(nullptr);
  // Only the first branch becomes the desk's: [7, 9] stores 7.
  if (branches.is_array() && !branches.empty() && branches[0].is_number_integer())
    put_setting(db, "centre_branch", branches[0]);
  if (const std::string name = trim(text_or_empty(principal.centre, "name")); !name.empty())
    put_setting(db, "centre_name", name);
  if (const std::string branch = trim(text_or_empty(principal.user, "branch_name")); !branch.empty())
    put_setting(db, "branch", branch);
  if (const std::string zone = trim(text_or_empty(principal.centre, "timezone")); !zone.empty())
    put_setting(db, "timezone", zone);
}

namespace {

CentreUser write_centre_user(Db& db, const CentrePrincipal& principal, const CentreSignInWrites& writes) {
  const json& p = principal.user;
  const std::string wished = text_or_empty(p, "username");
  const std::string now = now_iso();
  // Bound by the reference alone: a local account of the same name is never taken over.
  const std::optional<int64_t> found = local_id_of(db, "users", writes.reference);
  // Shared by the update and the insert. Setting active to 1 also switches on a person whom
  // local_user_for_principal had made inactive.
  json row = {{"password_hash", writes.password_hash},
              {"full_name", text_or_empty(p, "full_name")},
              {"role", text_or_empty(p, "role")},
              {"title", text_or_empty(p, "title")},
              {"phone", text_or_empty(p, "phone")},
              {"email", text_or_empty(p, "email")},
              {"active", 1},
              {"external_id", writes.reference}};
  int64_t id = 0;
  if (found) {
    // Looks for another user holding the name in any letter case. If there is none the wished name
    // is taken back, even when the row carried a variant until now.
    const bool name_held = query_int(db, "SELECT COUNT(*) FROM users WHERE lower(username) = lower(?1) AND id != ?2",
                                     {wished, *found}) > 0;
    // Its own earlier variant of the name stays free for it, so the name does not move on
    // every sign-in.
    row["username"] = name_held ? unique_username(db, wished, *found) : wished;
    update_row(db, "users", *found, row);
    id = *found;
  } else {
    row["username"] = unique_username(db, wished);
    // Goals are set only for a new row, so signing in again keeps the goals a person already has.
    row["daily_call_goal"] = 30;
    row["monthly_enrol_goal"] = 18;
    row["created_at"] = now;
    id = insert_row(db, "users", row);
  }
  // The row is written even when row_key is empty: its presence alone tells the staff feed that
  // the person has signed in here, which protects their role and active flag.
  execute_sql(db,
              "INSERT INTO centre_keys (user_id, key, created_at) VALUES (?1, ?2, ?3) ON CONFLICT(user_id) DO UPDATE "
              "SET key = excluded.key, created_at = excluded.created_at",
              {id, writes.row_key, now});
  // A password replaced at this sign-in ends the person's other sessions.
  if (principal.password_changed) execute_sql(db, "DELETE FROM sessions WHERE user_id = ?1", {id});
  // Must come after the delete above, which would otherwise remove this session too. The table
  // gets only the digest; the raw token leaves in the returned CentreUser.
  execute_sql(db, "INSERT INTO sessions (token, user_id, created_at) VALUES (?1, ?2, ?3)",
              {token_digest(writes.token), id, now});
  upsert_sync_meta(db, "users", id,
                   {{"messaging_user_id", p.contains("messaging_user_id") ? p["messaging_user_id"] : json(nullptr)},
                    {"branch_ids", p.contains("branch_ids") ? p["branch_ids"] : json::array()}});
  store_centre_profile(db, principal);
  return {id, strip_password_hash(query_row(db, "SELECT * FROM users WHERE id = ?1", {id})), writes.token};
}

}  // namespace

// While pulling is raised the guard in the outbox triggers is false, so these writes are not
// queued to go back to the centre.
CentreUser upsert_centre_user(Db& db, const CentrePrincipal& principal, const CentreSignInWrites& writes) {
  return with_pulling(db, [&] { return write_centre_user(db, principal, writes); });
}

// Call it after the commit and without holding db_mutex, which it may lock itself.
void adopt_centre_user(App& app, const CentrePrincipal& principal, const CentreSignInWrites& writes, int64_t user_id) {
  // An empty row_key means the row holds no key yet. If the vault then refuses it, the key is
  // written to the row so that it is not lost.
  if (writes.row_key.empty() && !vault_centre_key(app, user_id, principal.key)) {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    execute_sql(app.db, "UPDATE centre_keys SET key = ?2 WHERE user_id = ?1", {user_id, principal.key});
  }
  update_sync_status([&](SyncStatus& s) { s.desk = principal.desk; });
  store_centre_key(app, user_id, principal.key);
  set_acting_user_id(user_id);
  // Raised last, when the key and the acting user are already in place for the sync.
  sync_requested = true;
}

CentreUser apply_centre_principal(App& app, const CentrePrincipal& principal, const std::string& password) {
  const CentreSignInWrites writes = prepare_centre_user(app, principal, password);
  CentreUser made;
  {
    // The lock ends with this block because adopt_centre_user may take the same non-recursive
    // mutex. If the transaction throws, adoption is never reached and the state in memory stays as
    // it was.
    std::lock_guard<std::mutex> lock(app.db_mutex);
    in_transaction(app.db, [&] { made = upsert_centre_user(app.db, principal, writes); });
  }
  adopt_centre_user(app, principal, writes, made.id);
  return made;
}

std::string principal_reference_text(const std::string& kind, int64_t id) { return kind + ":" + std::to_string(id); }

// Finds or creates the user. Without a display name, {kind: "teacher", id: 7} becomes username
// "teacher-7", or a free variant of it, with external_id "teacher:7". A user already there is
// returned unchanged, even if the display name differs.
std::optional<int64_t> local_user_for_principal(Db& db, const json& reference) {
  if (!reference.is_object()) return std::nullopt;
  const json& kind = reference.contains("kind") ? reference["kind"] : json(nullptr);
  const std::optional<int64_t> id = as_whole(reference.contains("id") ? reference["id"] : json(nullptr));
  if (!kind.is_string() || !id) return std::nullopt;
  const std::string ref = principal_reference_text(kind.get<std::string>(), *id);
  if (auto found = local_id_of(db, "users", ref)) return found;
  std::string name = trim(text_or_empty(reference, "display_name"));
  if (name.empty()) name = words_from_slug(kind.get<std::string>()) + " " + std::to_string(*id);
  // Inactive until the staff feed lists the person: it shows on the records that name it,
  // not among the team.
  return insert_row(db, "users",
                    {{"username", unique_username(db, kind.get<std::string>() + "-" + std::to_string(*id))},
                     {"password_hash", ""},
                     {"full_name", name},
                     {"role", "agent"},
                     {"title", ""},
                     {"phone", ""},
                     {"email", ""},
                     {"active", false},
                     {"daily_call_goal", 30},
                     {"monthly_enrol_goal", 18},
                     {"created_at", now_iso()},
                     {"external_id", ref}});
}

std::optional<json> principal_of_reference(const std::string& ref) {
  // Splits at the first colon, so in "a:b:7" the rest is "b:7", which is no integer, and the
  // result is none.
  const size_t colon = ref.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::optional<int64_t> id = decimal_integer(ref.substr(colon + 1));
  if (!id) return std::nullopt;
  return json{{"kind", ref.substr(0, colon)}, {"id", *id}};
}

std::optional<json> user_principal(Db& db, std::optional<int64_t> user_id) {
  if (!user_id) return std::nullopt;
  const std::optional<std::string> ref = external_id_of(db, "users", *user_id);
  if (!ref) return std::nullopt;
  return principal_of_reference(*ref);
}

// Rebuilds the text from the parsed parts instead of returning the stored one, so an id stored as
// "007" comes out as "7".
std::optional<std::string> user_principal_ref(Db& db, std::optional<int64_t> user_id) {
  const std::optional<json> principal = user_principal(db, user_id);
  if (!principal) return std::nullopt;
  return principal_reference_text((*principal)["kind"].get<std::string>(), (*principal)["id"].get<int64_t>());
}

}  // namespace crm
