// Signing one person in at the centre: the role login, the one-time password, the desk
// session and the profile, gathered into one principal. Writes nothing locally and holds
// no lock; the caller turns the principal into a local user.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "centre/address.h"

namespace crm {

struct CentrePrincipal {
  std::string key;    // the centre session key the caller now owns
  json user;          // principal_kind, principal_id, username, full_name, phone, email, role, title,
                      // branch_ids, branch_name, messaging_user_id
  json centre;        // slug, name, timezone
  json features;      // what the centre has switched on
  bool desk = false;  // the centre runs the CRM desk service
  bool password_changed = false;
};

// The principal, or throws the refusal's error text. A key handed out before a refusal is
// signed out again, except when the centre gave no answer.
CentrePrincipal centre_sign_in(const CentreAddress& address, const std::string& username, const std::string& password,
                               const std::optional<std::string>& new_password);

// Ends one key's session at the centre; the outcome is ignored.
void centre_sign_out(const CentreAddress& address, const std::string& key);

// The origin without its scheme: the host the texts name, port included.
std::string centre_host(const CentreAddress& address);

// "crm:read" is granted by "crm:read", "crm:*" and "*:*".
bool has_permission(const std::vector<std::string>& permissions, const std::string& wanted);

}  // namespace crm
