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

CentrePrincipal centre_sign_in(const CentreAddress& address, const std::string& username, const std::string& password,
                               const std::optional<std::string>& new_password) {
  const std::string host = centre_host(address);
  const ApiError unreachable =
      api_error("offline", "The centre at " + host + " cannot be reached. Check the connection and the address.");
  const std::string typed = trim(username);

  // 2-4. The role login: the key, or the refusal in the centre's terms.
  const auto login = run_centre_request(address, std::nullopt, "POST", "/auth/role-login/", {},
                                        json{{"username", typed}, {"password", password}, {"platform", "desktop"}});
  if (!login) throw unreachable;
  if (!login->ok()) {
    const int status = login->status;
    if (status == 401 || login->code == "invalid_credentials" || status == 400 || status == 422)
      throw invalid_error("The username or password is not right.");
    if (status == 404 || status == 405)
      throw api_error("not_found", "There is no Orrinvale centre at " + host + ". Check the address.");
    if (status == 429) throw invalid_error("Too many attempts. Wait a minute and try again.");
    if (status >= 500)
      throw api_error("offline", "The centre at " + host + " had a problem answering. Try again in a moment.");
    throw internal_error("The centre at " + host + " answered in a way this app does not understand (" +
                         std::to_string(status) + ").");
  }
  const json& granted = login->data;
  const json& access = member_or_null(granted, "access");
  if (!access.is_string() || access.get<std::string>().empty())
    throw internal_error("The centre at " + host + " did not hand out a session.");
  std::string key = access.get<std::string>();
  // From here on a refusal ends the session the centre just opened.
  auto refuse = [&](const ApiError& error) {
    centre_sign_out(address, key);
    return error;
  };

  // 5.
  const json& role = member_or_null(granted, "role");
  if (!(role == "staff" || role == "teacher"))
    throw refuse(api_error("forbidden", "Only the centre's staff can use Orrinvale CRM."));

  // 6. Only the JSON value true asks for a new password.
  bool password_changed = false;
  if (member_or_null(granted, "must_change_password") == json(true)) {
    const bool have_new = new_password && !new_password->empty();
    if (!have_new)
      throw refuse(api_error("password_change",
                             "This account still has its one-time password: choose your own password to go on."));
    const auto changed = run_centre_request(address, key, "POST", "/auth/password/change/", {},
                                            json{{"old_password", password}, {"new_password", *new_password}});
    if (!changed) throw unreachable;
    if (changed->ok()) {
      const json& fresh = member_or_null(changed->data, "access");
      // Without a new key the old one is not worth keeping: it opened a session under the
      // one-time password.
      if (!fresh.is_string() || fresh.get<std::string>().empty())
        throw refuse(invalid_error("Your new password is set: sign in with it."));
      key = fresh.get<std::string>();
      password_changed = true;
    } else {
      const bool weak = changed->code == "new_password" || changed->code == "weak_password" ||
                        (changed->errors.is_object() && changed->errors.contains("new_password"));
      if (weak)
        throw refuse(
            api_error("password_weak", "Choose a password of 10 to 128 characters that is not easy to guess."));
      throw refuse(ApiError(centre_error_message(*changed)));
    }
  }

  // 7. Both asked before either is judged.
  const auto desk = run_centre_request(address, key, "GET", "/desk/session/", {}, std::nullopt);
  if (!desk) throw unreachable;
  const auto me = run_centre_request(address, key, "GET", "/users/me/", {}, std::nullopt);
  if (!me) throw unreachable;

  // 8-9.
  if (desk->status == 403 && desk->code == "crm_not_allowed") throw refuse(api_error("forbidden", kNoCrm));
  if (!me->ok()) {
    if (me->code == "password_change_required")
      throw refuse(
          invalid_error("This account still has its one-time password. Sign in to Vendrel once, set your "
                        "own password, then sign in here."));
    throw refuse(internal_error(kWhoAreYou));
  }

  // 10. The profile.
  const json& profile = me->data;
  const std::vector<std::string> permissions = permissions_of(profile);
  const json& memberships_value = member_or_null(profile, "role_memberships");
  const json memberships = memberships_value.is_array() ? memberships_value : json::array();
  json branches = json::array();
  if (auto own = as_whole(member_or_null(profile, "branch"))) branches.push_back(*own);
  std::string branch_name, account_type_name;
  for (const json& m : memberships) {
    if (auto b = as_whole(member_or_null(m, "branch"));
        b && std::find(branches.begin(), branches.end(), json(*b)) == branches.end())
      branches.push_back(*b);
    if (branch_name.empty())
      if (auto text = trimmed_text(member_or_null(m, "branch_name"))) branch_name = *text;
    if (account_type_name.empty())
      if (auto text = trimmed_text(member_or_null(m, "account_type_name"))) account_type_name = *text;
  }

  // 11. The desk service, or the CRM permission without it.
  const bool has_desk = desk->ok();
  const json desk_user = has_desk ? member_or_null(desk->data, "user") : json(nullptr);
  const json desk_centre = has_desk ? member_or_null(desk->data, "centre") : json(nullptr);
  if (!has_desk && !has_permission(permissions, "crm:read")) throw refuse(api_error("forbidden", kNoCrm));

  // 12.
  std::string local_role;
  const json& desk_role = member_or_null(desk_user, "role");
  if (desk_role == "admin" || desk_role == "agent") local_role = desk_role.get<std::string>();
  else local_role = has_permission(permissions, "crm:manage") ? "admin" : "agent";

  // 13.
  json principal_id = nullptr;
  if (auto id = as_whole(member_or_null(desk_user, "principal_id"))) principal_id = *id;
  else if (auto id = as_whole(member_or_null(profile, "id"))) principal_id = *id;
  // A person the centre does not name by id cannot be bound to a local account.
  if (principal_id.is_null()) throw refuse(internal_error(kWhoAreYou));

  json branch_ids = branches;
  if (const json& listed = member_or_null(desk_user, "branch_ids"); listed.is_array() && !listed.empty()) {
    branch_ids = json::array();
    for (const json& b : listed)
      if (auto id = as_whole(b)) branch_ids.push_back(*id);
  }
  const std::optional<int64_t> messaging = as_whole(member_or_null(profile, "messaging_user_id"));

  CentrePrincipal principal;
  principal.key = key;
  principal.password_changed = password_changed;
  principal.desk = has_desk;
  principal.user = {
      {"principal_kind", pick_text(desk_user, profile, "principal_kind", "principal_kind", "")},
      {"principal_id", principal_id},
      {"username", pick_text(desk_user, profile, "username", "username", typed)},
      {"full_name", pick_text(desk_user, profile, "full_name", "full_name", typed)},
      {"phone", pick_text(desk_user, profile, "phone", "phone", "")},
      {"email", pick_text(desk_user, profile, "email", "email", "")},
      {"role", local_role},
      {"title", !account_type_name.empty() ? account_type_name
                : local_role == "admin"    ? "Leadership"
                                           : "Admissions"},
      {"branch_ids", branch_ids},
      {"branch_name", branch_name},
      {"messaging_user_id", messaging ? json(*messaging) : json(nullptr)},
  };
  const std::optional<std::string> tenant_slug = any_text(member_or_null(profile, "tenant_slug"));
  std::string centre_name;
  if (auto name = trimmed_text(member_or_null(desk_centre, "name"))) centre_name = *name;
  else centre_name = words_from_slug(tenant_slug.value_or(""));
  principal.centre = {
      {"slug", pick_text(desk_centre, profile, "slug", "tenant_slug", "")},
      {"name", centre_name},
      {"timezone", pick_text(desk_centre, profile, "timezone", "organization_timezone", "Asia/Tashkent")},
  };
  const json features = has_desk ? member_or_null(desk->data, "features") : json(nullptr);
  principal.features = features.is_object() ? features : default_centre_features();
  return principal;
}

}  // namespace crm
