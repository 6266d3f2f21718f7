// Local sign-in and the team's accounts: auth.login, auth.logout, auth.accounts,
// auth.change_password, users.save and users.delete. Passwords only ever reach the
// database as Argon2id hashes and never appear in an answer or an error text.
#include "core/core.h"
#include "core/desk.h"
#include "core/fields.h"
#include "db/clock.h"
#include "db/config.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/session.h"
#include "db/settings.h"

namespace crm {

namespace {

const char* const kCentreAccounts =
    "Team accounts are your centre's: add people and give them roles in Vendrel, and they sign in here with their "
    "Orrinvale account.";
const char* const kShortPassword = "A password needs at least six characters.";
// One text for an unknown username, a wrong password and an account that changed during the check,
// so the answer does not tell which of them it was.
const char* const kNotRight = "The username or password is not right.";

json user_by_id(Db& db, int64_t id) {
  return strip_password_hash(query_row(db, "SELECT * FROM users WHERE id = ?1", {id}));
}

// An empty hash is the sign of failure. Both callers hash before they write, so a failure here
// leaves the stored password as it was.
std::string hash_or_fail(const std::string& password) {
  std::string hash = hash_password(password);
  if (hash.empty()) throw internal_error("The password could not be hashed.");
  return hash;
}

// A password change ends the person's sessions, except the one that made the change.
void end_other_sessions(OpContext& ctx, int64_t user_id) {
  // The token column holds digests, so the session to keep is compared by its digest, not by the
  // raw token.
  execute_sql(ctx.db, "DELETE FROM sessions WHERE user_id = ?1 AND token != ?2", {user_id, ctx.session_digest});
}

enum class Kind { Text, Whole, Flag };

// Each field present must have its JSON type; a wrong one is refused, never stored.
void check_types(const json& fields, const std::vector<std::pair<const char*, Kind>>& kinds) {
  // Absent fields pass, which lets an edit send only what changes. A present one must fit its
  // kind: `active` given as 1 is refused, being a number and not a boolean, and so is a null text.
  for (const auto& [name, kind] : kinds) {
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    const std::string field = std::string("`") + name + "`";
    if (kind == Kind::Text && !it->is_string()) throw invalid_error(field + " must be a text.");
    if (kind == Kind::Whole && !as_whole(*it)) throw invalid_error(field + " must be a whole number.");
    if (kind == Kind::Flag && !it->is_boolean()) throw invalid_error(field + " must be true or false.");
  }
}

json login(OpContext& ctx, const json& args) {
  const SignInAttempt attempt = find_sign_in(ctx.db, args);
  if (!password_matches(attempt, args)) throw invalid_error(kNotRight);
  return open_session(ctx.db, attempt);
}

// auth.login on this device: the password, slow to check by design, is checked between two
// short holds of the lock.
json sign_in_locally(App& app, const json& args, const Token&) {
  // Declared outside the first transaction because it carries the id and the hash across the gap
  // to the second one.
  SignInAttempt attempt;
  run_in_transaction(app, [&](Db& db) {
    attempt = find_sign_in(db, args);
    return json();
  });
  // No transaction is open here, so the account can change meanwhile; open_session therefore looks
  // at the row again before it writes a session.
  if (!password_matches(attempt, args)) throw invalid_error(kNotRight);
  return run_in_transaction(app, [&](Db& db) { return open_session(db, attempt); });
}

json logout(OpContext& ctx, const json&) {
  // Every session of the person ends, not just the one asking. With nobody signed in nothing is
  // deleted and the answer is the same null.
  if (auto id = signed_in_user_id(ctx)) execute_sql(ctx.db, "DELETE FROM sessions WHERE user_id = ?1", {*id});
  return nullptr;
}

json accounts(OpContext& ctx, const json&) {
  const json settings = effective_settings(ctx.db);
  const json& demo = settings["is_demo"];
  json out = json::array();
  // Only a JSON true opens the list; a missing setting, or one of another type, gives an empty
  // array.
  if (!(demo.is_boolean() && demo.get<bool>())) return out;
  const std::string password = sample_password();
  // The comparison yields 1 for leadership and 0 for others, so DESC puts leadership first, each
  // group then by id.
  for (json& row : query_rows(ctx.db,
                              "SELECT username, full_name, role, title FROM users WHERE active = 1 ORDER BY (role = "
                              "'admin') DESC, id")) {
    row["password"] = password;
    out.push_back(std::move(row));
  }
  return out;
}

// The person comes from the session, never from the arguments. The current password is checked
// before the new one is looked at, and the other sessions end only after the new hash is stored.
json change_password(OpContext& ctx, const json& args) {
  const int64_t actor = require_user_id(ctx);
  const std::string current = text_or_empty(args, "current");
  const std::string next = text_or_empty(args, "next");
  const std::string stored = query_text(ctx.db, "SELECT password_hash FROM users WHERE id = ?1", {actor}).value_or("");
  if (!verify_password(current, stored)) throw invalid_error("The current password is not right.");
  if (char_count(next) < 6) throw invalid_error(kShortPassword);
  execute_sql(ctx.db, "UPDATE users SET password_hash = ?1 WHERE id = ?2", {hash_or_fail(next), actor});
  end_other_sessions(ctx, actor);
  return nullptr;
}

// Edits a person when `id` is given and adds one when it is not. All checks of the given fields
// come before the first write. `password_hash` is not among the picked fields: it enters the row
// only through the hashing below.
json save_user(OpContext& ctx, const json& user) {
  const int64_t actor = require_user_id(ctx);
  json fields = pick_fields(user, {"username", "full_name", "role", "title", "phone", "email", "active",
                                   "daily_call_goal", "monthly_enrol_goal"});
  const json id_value = user.is_object() && user.contains("id") ? user["id"] : json(nullptr);
  const std::optional<int64_t> id = as_whole(id_value);
  if (!id && !id_value.is_null()) throw invalid_error("`id` must be a whole number.");
  check_types(fields, {{"username", Kind::Text},
                       {"full_name", Kind::Text},
                       {"role", Kind::Text},
                       {"title", Kind::Text},
                       {"phone", Kind::Text},
                       {"email", Kind::Text},
                       {"active", Kind::Flag},
                       {"daily_call_goal", Kind::Whole},
                       {"monthly_enrol_goal", Kind::Whole}});
  // The password is not part of `fields`, so check_types does not see it; a null is refused here
  // too.
  if (user.is_object() && user.contains("password") && !user["password"].is_string())
    throw invalid_error("`password` must be a text.");
  check_short_texts(fields, {"username", "full_name", "title", "phone", "email"});

  if (fields.contains("username")) {
    const std::string name = lower_text(trim(fields["username"].get<std::string>()));
    if (name.empty()) throw invalid_error("A username is required.");
    // The person's own row is left out, so saving an unchanged username is no conflict; a new
    // person has no id yet and 0 takes its place. Closed accounts are counted as well, so their
    // usernames stay taken.
    if (query_int(ctx.db, "SELECT COUNT(*) FROM users WHERE lower(username) = ?1 AND id != ?2",
                  {name, id.value_or(0)}) > 0)
      throw api_error("conflict", "That username is already taken.");
    // Stored trimmed and in lower case: " Asha " becomes "asha", the form find_sign_in compares
    // with.
    fields["username"] = name;
  }
  std::optional<std::string> role;
  if (fields.contains("role")) {
    role = fields["role"].get<std::string>();
    if (*role != "admin" && *role != "agent") throw invalid_error("A person is either leadership or an agent.");
  }
  const std::string password = text_or_empty(user, "password");
  // An empty password counts as not given: an edit keeps the stored hash, while a new person is
  // refused further down.
  if (!password.empty()) {
    if (char_count(password) < 6) throw invalid_error(kShortPassword);
    fields["password_hash"] = hash_or_fail(password);
  }
  const bool deactivating = fields.contains("active") && !fields["active"].get<bool>();

  if (id) {
    // Editing one's own row is fine while `role` is absent or "admin" and `active` is absent or
    // true.
    if (*id == actor && (deactivating || (role && *role != "admin")))
      throw invalid_error("You cannot take leadership or access away from yourself.");
    update_row(ctx.db, "users", *id, fields);
    // Closing an account ends all its sessions. A new password spares only the session making this
    // request, so for somebody else's account all of them end too.
    if (deactivating) execute_sql(ctx.db, "DELETE FROM sessions WHERE user_id = ?1", {*id});
    else if (!password.empty()) end_other_sessions(ctx, *id);
    return user_by_id(ctx.db, *id);
  }

  if (!arg_text(user, "username") || !arg_text(user, "full_name"))
    throw invalid_error("A name and a username are required.");
  if (password.empty()) throw invalid_error("A new person needs a password.");
  if (!role) fields["role"] = "agent";
  fields["created_at"] = now_iso();
  return user_by_id(ctx.db, insert_row(ctx.db, "users", fields));
}

// On a linked device the accounts are the centre's: only the goals are kept here.
json save_user_goals(OpContext& ctx, const json& user) {
  // Without an id this would be a new person, which only the centre can add.
  const std::optional<int64_t> id = arg_int(user, "id");
  if (!id) throw invalid_error(kCentreAccounts);
  const json goals = pick_fields(user, {"daily_call_goal", "monthly_enrol_goal"});
  for (const char* key : {"daily_call_goal", "monthly_enrol_goal"}) {
    auto it = goals.find(key);
    if (it == goals.end()) continue;
    const auto goal = as_whole(*it);
    // Both ends are allowed: 0 and 1000 pass, -1 and 1001 do not.
    if (!goal || *goal < 0 || *goal > 1000)
      throw invalid_error(std::string("`") + key + "` must be a whole number from 0 to 1000.");
  }
  query_row(ctx.db, "SELECT id FROM users WHERE id = ?1", {*id});
  update_row(ctx.db, "users", *id, goals);
  return user_by_id(ctx.db, *id);
}

json users_save(OpContext& ctx, const json& args) {
  const json user = args.is_object() && args.contains("user") ? args["user"] : json(nullptr);
  return sync_tracking_active(ctx.db) ? save_user_goals(ctx, user) : save_user(ctx, user);
}

json deactivate_user(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  // Refused before either write, so the person's account and sessions stay untouched.
  if (id == require_user_id(ctx)) throw invalid_error("You cannot remove your own account.");
  // Closed, not deleted: its leads, calls and history keep pointing at it.
  execute_sql(ctx.db, "UPDATE users SET active = 0 WHERE id = ?1", {id});
  // The closed row can no longer sign in, but sessions opened earlier would remain without this.
  execute_sql(ctx.db, "DELETE FROM sessions WHERE user_id = ?1", {id});
  return nullptr;
}

}  // namespace

// Finding no active account is not an error here: the attempt comes back without a user id, and
// password_matches then fails it like a wrong password.
SignInAttempt find_sign_in(Db& db, const json& args) {
  const std::string username = lower_text(arg_text(args, "username").value_or(""));
  SignInAttempt attempt;
  if (auto row = query_optional_row(db, "SELECT id, password_hash FROM users WHERE lower(username) = ?1 AND active = 1",
                                    {username})) {
    attempt.user_id = as_whole((*row)["id"]);
    if ((*row)["password_hash"].is_string()) attempt.hash = (*row)["password_hash"].get<std::string>();
  }
  return attempt;
}

// Works from the attempt and the arguments alone, without the database, which is what lets
// sign_in_locally call it between its transactions.
bool password_matches(const SignInAttempt& attempt, const json& args) {
  return attempt.user_id && verify_password(text_or_empty(args, "password"), attempt.hash);
}

// Does not check the password itself: callers must have passed password_matches first. If the
// password was changed after find_sign_in, the stored hash differs from the attempt's, no row is
// found and the sign-in is refused.
json open_session(Db& db, const SignInAttempt& attempt) {
  // The account must be as it was checked: still active, with the same password.
  auto row = attempt.user_id ? query_optional_row(db,
                                                  "SELECT * FROM users WHERE id = ?1 AND active = 1 AND "
                                                  "password_hash = ?2",
                                                  {*attempt.user_id, attempt.hash})
                             : std::nullopt;
  if (!row) throw invalid_error(kNotRight);
  const std::string token = new_uuid_v4();
  // The table keeps only the token's digest; the raw token goes to the page alone.
  execute_sql(db, "INSERT INTO sessions (token, user_id, created_at) VALUES (?1, ?2, ?3)",
              {token_digest(token), *attempt.user_id, now_iso()});
  return json{{"token", token}, {"user", strip_password_hash(std::move(*row))}};
}

void add_account_arms(OpTable& arms) {
  arms["auth.login"] = {.handler = login, .run = OpRun::waits, .open = true, .waits = sign_in_locally};
  arms["auth.logout"] = {logout};
  arms["auth.accounts"] = {.handler = accounts, .run = OpRun::reads, .open = true};
  arms["auth.change_password"] = {
      change_password, false,
      "This app signs in with your Orrinvale account: change your password in Vendrel or Tamsel."};
  // Carries no text of its own for linked devices, unlike its neighbours, because users_save
  // chooses between goals and the full account itself.
  arms["users.save"] = {users_save, true};
  arms["users.delete"] = {deactivate_user, true, kCentreAccounts};
}

}  // namespace crm
