// The loopback HTTP bridge: the same operations as the crm command, for the page in an
// ordinary browser. Answers only requests of the program's own loopback pages.
#pragma once
#include <string>

#include "db/app.h"

namespace crm {

struct BridgeReply {
  int status = 200;
  std::string body;
  std::string allow_origin = "*";
};

// The request's Origin (empty when absent) and Host headers against the bridge's port:
// the origin to echo when accepted, or nullopt when the request must be refused.
std::optional<std::string> accepted_origin(const std::string& origin, bool has_origin, const std::string& host,
                                           int port);
extern const char* const kForbiddenEnvelope;
extern const size_t kMaxBridgeBody;

// Answers one request: a non-POST gets the greeting; a POST body is one operation call.
BridgeReply bridge_request(App& app, const std::string& method, const std::string& body);

// Listens on 127.0.0.1:port and serves until listening fails; returns false when it
// could not listen (after writing its line to standard error).
bool serve_bridge(std::shared_ptr<App> app, int port);

// Reads a port argument: a decimal 0..65535 with an optional leading "+".
std::optional<int> parse_port(const std::string& text);

}  // namespace crm
