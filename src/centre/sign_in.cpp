#include "centre/sign_in.h"

#include <algorithm>
#include <chrono>

#include "centre/authorised.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/error.h"
#include "db/members.h"
#include "db/text.h"

namespace crm {

namespace {

const char* const kNoCrm = "This account may not work the centre's CRM. Ask leadership for the CRM permission.";
const char* const kWhoAreYou = "The centre signed you in but would not say who you are. Try again.";

// Any text, trimmed (an empty one included).
std::optional<std::string> any_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  return trim(as_text(value));
}

// The desk user's text when non-blank, else the profile's when it is a text, else the fallback.
std::string pick_text(const json& desk, const json& profile, const char* desk_key, const char* profile_key,
                      const std::string& fallback) {
  if (auto text = trimmed_text(member_or_null(desk, desk_key))) return *text;
  if (auto text = any_text(member_or_null(profile, profile_key))) return *text;
  return fallback;
}

std::vector<std::string> permissions_of(const json& profile) { return arg_texts(profile, "effective_permissions"); }

}  // namespace

std::string centre_host(const CentreAddress& address) {
  const size_t scheme = address.origin.find("://");
  if (scheme == std::string::npos) return address.host;
  const std::string rest = address.origin.substr(scheme + 3);
  return rest.empty() ? address.host : rest;
}

bool has_permission(const std::vector<std::string>& permissions, const std::string& wanted) {
  const std::string any_of_kind = wanted.substr(0, wanted.find(':')) + ":*";
  for (const std::string& p : permissions)
    if (p == wanted || p == "*:*" || p == any_of_kind) return true;
  return false;
}

void centre_sign_out(const CentreAddress& address, const std::string& key) {
  RequestOptions options;
  options.timeout = std::chrono::milliseconds(5000);
  run_centre_request(address, key, "POST", "/auth/logout/", {}, std::nullopt, options);
}

namespace {

// Where one sign-in goes, and what no answer from there means.
struct SignInTarget {
  const CentreAddress& address;
  std::string host;
  ApiError unreachable;
};

// The error of a refusal that comes after the centre handed out a key: that key's session
// is ended first.
ApiError refused(const SignInTarget& to, const std::string& key, const ApiError& error) {
  centre_sign_out(to.address, key);
  return error;
}

// The role login's answer; a refusal is thrown in the centre's terms.
json role_login(const SignInTarget& to, const std::string& typed, const std::string& password) {
  const auto login = run_centre_request(to.address, std::nullopt, "POST", "/auth/role-login/", {},
                                        json{{"username", typed}, {"password", password}, {"platform", "desktop"}});
  if (!login) throw to.unreachable;
  if (login->ok()) return login->data;
  const int status = login->status;
  if (status == 401 || login->code == "invalid_credentials" || status == 400 || status == 422)
    throw invalid_error("The username or password is not right.");
  if (status == 404 || status == 405)
    throw api_error("not_found", "There is no Orrinvale centre at " + to.host + ". Check the address.");
  if (status == 429) throw invalid_error("Too many attempts. Wait a minute and try again.");
  if (status >= 500)
    throw api_error("offline", "The centre at " + to.host + " had a problem answering. Try again in a moment.");
  throw internal_error("The centre at " + to.host + " answered in a way this app does not understand (" +
                       std::to_string(status) + ").");
}

// The one-time password replaced by the person's own: the key of the new session.
std::string change_one_time_password(const SignInTarget& to, const std::string& key, const std::string& password,
                                     const std::optional<std::string>& new_password) {
  if (!new_password || new_password->empty())
    throw refused(to, key,
                  api_error("password_change",
                            "This account still has its one-time password: choose your own password to go on."));
  const auto changed = run_centre_request(to.address, key, "POST", "/auth/password/change/", {},
                                          json{{"old_password", password}, {"new_password", *new_password}});
  if (!changed) throw to.unreachable;
  if (changed->ok()) {
    const json& fresh = member_or_null(changed->data, "access");
    // Without a new key the old one is not worth keeping: it opened a session under the
    // one-time password.
    if (!fresh.is_string() || fresh.get<std::string>().empty())
      throw refused(to, key, invalid_error("Your new password is set: sign in with it."));
    return fresh.get<std::string>();
  }
  const bool weak = changed->code == "new_password" || changed->code == "weak_password" ||
                    (changed->errors.is_object() && changed->errors.contains("new_password"));
  if (weak)
    throw refused(to, key,
                  api_error("password_weak", "Choose a password of 10 to 128 characters that is not easy to guess."));
  throw refused(to, key, ApiError(centre_error_message(*changed)));
}

// The desk session and the profile of a signed-in key. Both are asked before either is judged.
struct CentreSession {
  CentreAnswer desk;
  CentreAnswer me;
};
CentreSession read_centre_session(const SignInTarget& to, const std::string& key) {
  const auto desk = run_centre_request(to.address, key, "GET", "/desk/session/", {}, std::nullopt);
  if (!desk) throw to.unreachable;
  const auto me = run_centre_request(to.address, key, "GET", "/users/me/", {}, std::nullopt);
  if (!me) throw to.unreachable;
  if (desk->status == 403 && desk->code == "crm_not_allowed") throw refused(to, key, api_error("forbidden", kNoCrm));
  if (!me->ok()) {
    if (me->code == "password_change_required")
      throw refused(to, key,
                    invalid_error("This account still has its one-time password. Sign in to Vendrel once, set your "
                                  "own password, then sign in here."));
    throw refused(to, key, internal_error(kWhoAreYou));
  }
  return {*desk, *me};
}

// What the profile's role memberships say: the branches (the profile's own first), and the
// first branch name and account type name given.
struct Memberships {
  json branches = json::array();
  std::string branch_name;
  std::string account_type_name;
};
Memberships read_memberships(const json& profile) {
  Memberships out;
  const json& listed = member_or_null(profile, "role_memberships");
  const json memberships = listed.is_array() ? listed : json::array();
  if (auto own = as_whole(member_or_null(profile, "branch"))) out.branches.push_back(*own);
  for (const json& m : memberships) {
    if (auto b = as_whole(member_or_null(m, "branch"));
        b && std::find(out.branches.begin(), out.branches.end(), json(*b)) == out.branches.end())
      out.branches.push_back(*b);
    if (out.branch_name.empty())
      if (auto text = trimmed_text(member_or_null(m, "branch_name"))) out.branch_name = *text;
    if (out.account_type_name.empty())
      if (auto text = trimmed_text(member_or_null(m, "account_type_name"))) out.account_type_name = *text;
  }
  return out;
}

// The local role: the desk's when it names one, else by the CRM permission.
std::string local_role_of(const json& desk_user, const std::vector<std::string>& permissions) {
  const json& desk_role = member_or_null(desk_user, "role");
  if (desk_role == "admin" || desk_role == "agent") return desk_role.get<std::string>();
  return has_permission(permissions, "crm:manage") ? "admin" : "agent";
}

// The branches the desk lists for the person, else the profile's.
json branch_ids_of(const json& desk_user, const json& branches) {
  const json& listed = member_or_null(desk_user, "branch_ids");
  if (!listed.is_array() || listed.empty()) return branches;
  json ids = json::array();
  for (const json& b : listed)
    if (auto id = as_whole(b)) ids.push_back(*id);
  return ids;
}

json centre_of(const json& desk_centre, const json& profile) {
  const std::optional<std::string> tenant_slug = any_text(member_or_null(profile, "tenant_slug"));
  std::string name;
  if (auto given = trimmed_text(member_or_null(desk_centre, "name"))) name = *given;
  else name = words_from_slug(tenant_slug.value_or(""));
  return {
      {"slug", pick_text(desk_centre, profile, "slug", "tenant_slug", "")},
      {"name", name},
      {"timezone", pick_text(desk_centre, profile, "timezone", "organization_timezone", "Asia/Tashkent")},
  };
}

// The person as this desk keeps them, from the desk session (when the centre runs the desk
// service) and the profile; a person without the desk service needs the CRM permission,
// and one the centre does not name by id cannot be bound to a local account.
CentrePrincipal principal_of(const SignInTarget& to, const std::string& key, const CentreSession& session,
                             const std::string& typed) {
  const json& profile = session.me.data;
  const std::vector<std::string> permissions = permissions_of(profile);
  const Memberships memberships = read_memberships(profile);
  const bool has_desk = session.desk.ok();
  const json desk_user = has_desk ? member_or_null(session.desk.data, "user") : json(nullptr);
  const json desk_centre = has_desk ? member_or_null(session.desk.data, "centre") : json(nullptr);
  if (!has_desk && !has_permission(permissions, "crm:read")) throw refused(to, key, api_error("forbidden", kNoCrm));

  const std::string local_role = local_role_of(desk_user, permissions);
  json principal_id = nullptr;
  if (auto id = as_whole(member_or_null(desk_user, "principal_id"))) principal_id = *id;
  else if (auto id = as_whole(member_or_null(profile, "id"))) principal_id = *id;
  if (principal_id.is_null()) throw refused(to, key, internal_error(kWhoAreYou));
  const std::optional<int64_t> messaging = as_whole(member_or_null(profile, "messaging_user_id"));

  CentrePrincipal principal;
  principal.key = key;
  principal.desk = has_desk;
  principal.user = {
      {"principal_kind", pick_text(desk_user, profile, "principal_kind", "principal_kind", "")},
      {"principal_id", principal_id},
      {"username", pick_text(desk_user, profile, "username", "username", typed)},
      {"full_name", pick_text(desk_user, profile, "full_name", "full_name", typed)},
      {"phone", pick_text(desk_user, profile, "phone", "phone", "")},
      {"email", pick_text(desk_user, profile, "email", "email", "")},
      {"role", local_role},
      {"title", !memberships.account_type_name.empty() ? memberships.account_type_name
                : local_role == "admin"                ? "Leadership"
                                                       : "Admissions"},
      {"branch_ids", branch_ids_of(desk_user, memberships.branches)},
      {"branch_name", memberships.branch_name},
      {"messaging_user_id", messaging ? json(*messaging) : json(nullptr)},
  };
  principal.centre = centre_of(desk_centre, profile);
  const json features = has_desk ? member_or_null(session.desk.data, "features") : json(nullptr);
  principal.features = features.is_object() ? features : default_centre_features();
  return principal;
}

}  // namespace

CentrePrincipal centre_sign_in(const CentreAddress& address, const std::string& username, const std::string& password,
                               const std::optional<std::string>& new_password) {
  const std::string host = centre_host(address);
  const SignInTarget to{
      address, host,
      api_error("offline", "The centre at " + host + " cannot be reached. Check the connection and the address.")};
  const std::string typed = trim(username);

  const json granted = role_login(to, typed, password);
  const json& access = member_or_null(granted, "access");
  if (!access.is_string() || access.get<std::string>().empty())
    throw internal_error("The centre at " + host + " did not hand out a session.");
  std::string key = access.get<std::string>();
  // From here on a refusal ends the session the centre just opened.
  const json& role = member_or_null(granted, "role");
  if (!(role == "staff" || role == "teacher"))
    throw refused(to, key, api_error("forbidden", "Only the centre's staff can use Orrinvale CRM."));
  // Only the JSON value true asks for a new password.
  const bool password_changed = member_or_null(granted, "must_change_password") == json(true);
  if (password_changed) key = change_one_time_password(to, key, password, new_password);

  CentrePrincipal principal = principal_of(to, key, read_centre_session(to, key), typed);
  principal.password_changed = password_changed;
  return principal;
}

}  // namespace crm
