// The centre's address: what a person types turned into the centre's canonical origin and
// the base of every request. Pure: no state, no network.
#pragma once
#include <string>

#include "db/sql.h"

namespace crm {

struct CentreAddress {
  std::string origin;  // scheme://host[:port], no path, no trailing "/"
  std::string host;    // lower case, international names in their ASCII form, IPv6 in brackets
  std::string base;    // origin + "/api/v1"
  std::string slug;    // filled by the sign-in
  std::string name;
  std::string timezone;

  json to_json() const;
  // Each member taken when it is a text, else empty.
  static CentreAddress from_json(const json& record);
};

// The example host in the two address refusals.
extern const char* const kExampleCentreHost;

// The eight steps from a typed text to an address; throws "invalid: …" for a text that is
// empty or not an http(s) address with a host.
CentreAddress normalise_centre_address(const std::string& typed);

// True for "localhost", "127.0.0.1" and any name ending in ".localhost".
bool is_loopback_centre_host(const std::string& host);

}  // namespace crm
