/*
 * Serves operation calls to pages over loopback HTTP. serve_bridge puts a Host and Origin check
 * before the routes, then hands each accepted request to bridge_request, which parses the body,
 * passes the call to dispatch_op and wraps the outcome in a JSON envelope. Failed calls still go
 * out with status 200, so a client must read "ok" in the envelope; a refused address gets 403. The
 * check and the route handler both call accepted_origin and must agree on its result.
 */
#include "lib/bridge.h"

#include <sys/socket.h>

#include <cstring>
#include <iostream>
#include <string_view>

#include "db/text.h"
#include "lib/call_text.h"
#include "lib/http_server.h"
#include "lib/router.h"

namespace crm {

const char* const kForbiddenEnvelope =
    R"({"error":"forbidden: This address only answers the program's own pages.","ok":false})";
const size_t kMaxBridgeBody = 72u * 1024 * 1024;

namespace {
const char* const kGreeting = R"({"data":"Orrinvale CRM core","ok":true})";
const char* const kShellScheme = "orrinvale://";

std::string lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 127 can be, hence the cast.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// dump escapes quotes and line breaks in the text, so the message stays one JSON string.
std::string envelope_error(const std::string& text) { return json{{"error", text}, {"ok", false}}.dump(); }
}  // namespace

// The bound is tested after each digit, so a long run of digits cannot overflow v: "65536" stops
// at its last digit. Empty text and a lone "+" give nullopt; leading zeros are accepted.
std::optional<int> parse_port(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && text[i] == '+') ++i;
  if (i == text.size()) return std::nullopt;
  long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
    if (v > 65535) return std::nullopt;
  }
  return static_cast<int>(v);
}

// Compares lowercased copies but returns the origin as it was sent, because the browser compares
// the echoed header with its own spelling. A request without an Origin gets "*".
std::optional<std::string> accepted_origin(const std::string& origin, bool has_origin, const std::string& host,
                                           int port) {
  const std::string p = std::to_string(port);
  const std::string h = lower(host);
  if (h != "127.0.0.1:" + p && h != "localhost:" + p && h != "[::1]:" + p) return std::nullopt;
  if (!has_origin) return std::string("*");
  const std::string o = lower(origin);
  if (o.rfind(kShellScheme, 0) == 0) return origin;
  for (const char* base : {"http://127.0.0.1:", "http://localhost:", "http://[::1]:"}) {
    const std::string b = base;
    if (o.rfind(b, 0) != 0) continue;
    const std::string rest = o.substr(b.size());
    if (parse_port(rest) && rest[0] != '+') return origin;
  }
  return std::nullopt;
}

BridgeReply bridge_request(App& app, const std::string& method, const std::string& body) {
  BridgeReply reply;
  if (method != "POST") {
    reply.body = kGreeting;
    return reply;
  }
  if (!is_valid_utf8(body)) {
    reply.body = envelope_error("invalid: The request could not be read.");
    return reply;
  }
  const CallText parsed = parse_call_text(body);
  if (parsed.status != CallText::Status::Ok) {
    reply.body = envelope_error(parsed.status == CallText::Status::TooDeep ? kTooDeepError
                                                                           : "invalid: The request is not JSON.");
    return reply;
  }
  const json& call = parsed.value;
  static const json kNoArgs = nullptr;
  std::string op;
  const json* args = &kNoArgs;  // never copied: a large body stays one value
  std::optional<std::string> token;
  // JSON that is not an object, such as [] or 5, goes to dispatch_op with an empty op, null args
  // and no token. An op or token of the wrong type counts as absent.
  if (call.is_object()) {
    if (auto it = call.find("op"); it != call.end() && it->is_string()) op = it->get<std::string>();
    // Points into parsed, which must therefore outlive the dispatch below.
    if (auto it = call.find("args"); it != call.end()) args = &*it;
    if (auto it = call.find("token"); it != call.end() && it->is_string()) token = it->get<std::string>();
  }
  OpAnswer answer = dispatch_op(app, op, *args, token);
  if (!answer.ok) {
    reply.body = envelope_error(answer.error);
    return reply;
  }
  // The envelope's keys in order, around the answer's text as it was written.
  static constexpr std::string_view kOpen = R"({"data":)", kClose = R"(,"ok":true})";
  // An answer of [1,2] becomes {"data":[1,2],"ok":true}: 8 characters before it and 11 after.
  reply.body.reserve(kOpen.size() + answer.data.size_hint() + kClose.size());
  reply.body += kOpen;
  answer.data.append_to(reply.body);
  reply.body += kClose;
  return reply;
}

bool serve_bridge(std::shared_ptr<App> app, int port) {
  // A connection holds a worker only while a request of it is being answered, and keeps it for
  // its next request while no other connection waits: up to as many busy clients as workers,
  // no request waits for the watcher's hand-off, which a busy machine is slow to schedule.
  BridgeServer server(64, std::chrono::seconds(5), 1000);
  // Small answers must not wait for delayed acknowledgements.
  server.set_tcp_nodelay(true);
  server.set_payload_max_length(kMaxBridgeBody);
  // Not the library's default, which also shares the port with any other program.
  server.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });

  auto set_headers = [](httplib::Response& res, const std::string& allow_origin) {
    res.set_header("Access-Control-Allow-Origin", allow_origin);
    res.set_header("Access-Control-Allow-Headers", "content-type");
  };
  server.set_pre_routing_handler([port, set_headers](const httplib::Request& req, httplib::Response& res) {
    auto allowed =
        accepted_origin(req.get_header_value("Origin"), req.has_header("Origin"), req.get_header_value("Host"), port);
    if (allowed) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    // The envelope carries no data, so "*" merely lets the refused page read why.
    set_headers(res, "*");
    res.set_content(kForbiddenEnvelope, "application/json; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  // The captured shared_ptr keeps app alive as long as a route holds this handler.
  auto handle = [app, port, set_headers](const httplib::Request& req, httplib::Response& res) {
    BridgeReply reply = bridge_request(*app, req.method, req.body);
    res.status = reply.status;
    // Dereferenced without a test because the pre-routing handler has already turned away requests
    // for which this same call gives nullopt. Change the two calls together.
    set_headers(res, *accepted_origin(req.get_header_value("Origin"), req.has_header("Origin"),
                                      req.get_header_value("Host"), port));
    // The body moves into the reply: a long answer is not copied again.
    res.body = std::move(reply.body);
    res.set_header("Content-Type", "application/json; charset=utf-8");
  };
  server.set_error_handler(
      httplib::Server::HandlerWithResponse([port, set_headers](const httplib::Request& req, httplib::Response& res) {
        // Other failures, the 403 above included, keep the answer they already have.
        if (res.status != 413) return httplib::Server::HandlerResponse::Unhandled;
        auto allowed = accepted_origin(req.get_header_value("Origin"), req.has_header("Origin"),
                                       req.get_header_value("Host"), port);
        set_headers(res, allowed.value_or("*"));
        // Sent as 200 so that an oversized body reads like the other failed calls.
        res.status = 200;
        res.set_content(envelope_error("invalid: The request is too large."), "application/json; charset=utf-8");
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Every path matches, since bridge_request looks at the method and body alone. OPTIONS needs a
  // route too: a browser sends it ahead of a cross-origin JSON POST and looks for the allow
  // headers in its answer.
  server.Get(".*", handle);
  server.Post(".*", handle);
  server.Put(".*", handle);
  server.Patch(".*", handle);
  server.Delete(".*", handle);
  server.Options(".*", handle);

  if (!server.bind_loopback(port)) {
    std::cerr << "[crm] the bridge could not listen on " << port << ": " << std::strerror(errno) << std::endl;
    return false;
  }
  std::cout << "Orrinvale CRM core: bridge on http://127.0.0.1:" << port << " (workspace " << app->data_dir << ")"
            << std::endl;
  // Blocks while the server runs, so the line above has to be printed first.
  server.listen_after_bind();
  return true;
}

}  // namespace crm
