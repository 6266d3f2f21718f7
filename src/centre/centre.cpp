/*
 * Reports the link to the centre as one JSON document with the same seven keys in either case,
 * built without a request to the centre. A link whose session has ended still shows its address
 * and name, with connected false and an error text asking for a new sign-in.
 */
#include "centre/centre.h"

#include "centre/address.h"
#include "centre/workspace_state.h"
#include "db/clock.h"

namespace crm {

json centre_status(App& app) {
  const bool connected = in_centre_mode(app);
  const std::optional<json> stored = current_centre_address(app);
  const std::string mode = current_workspace_mode(app);
  if (!stored || mode != "centre") {
    return {{"connected", false},   {"url", nullptr},        {"username", nullptr}, {"centre_name", nullptr},
            {"user_name", nullptr}, {"checked_at", nullptr}, {"error", nullptr}};
  }
  const CentreAddress address = CentreAddress::from_json(*stored);
  // The first of these that is not empty is shown: the stored name, the words of the slug, the
  // host.
  std::string name = address.name;
  if (name.empty()) name = words_from_slug(address.slug);
  if (name.empty()) name = address.host;
  return {{"connected", connected},
          {"url", address.origin},
          {"username", nullptr},
          {"centre_name", name},
          {"user_name", nullptr},
          {"checked_at", now_iso()},
          {"error", connected ? json(nullptr) : json("Sign in again to reach the centre.")}};
}

}  // namespace crm
