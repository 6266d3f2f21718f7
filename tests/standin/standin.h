// A stand-in for the centre's server, for tests and for trying the linked mode by hand.
// It answers the routes of a fixture (or handlers set by a test), records every request it
// receives, and can be told per route to answer a status, wait, drop the connection or
// answer a given envelope. Serves on 127.0.0.1 only. Thread-safe.
#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace crm::standin {

using json = nlohmann::json;

struct Request {
  std::string method;
  std::string path;
  std::string query;                           // as sent, without the "?"
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string fault;      // "drop", "error" or "delay" when a random fault hit it, else empty
  bool replayed = false;  // answered again from an earlier request with its Idempotency-Key

  std::string header(const std::string& name) const;
  json json_body() const;  // null when the body is not JSON
};

struct Reply {
  int status = 200;
  json envelope = json::object();  // the body, unless `raw` is set
  std::optional<std::string> raw;  // a body sent as it is (with `content_type`)
  std::string content_type = "application/json";
  std::map<std::string, std::string> headers;
  int delay_ms = 0;   // wait before answering
  bool drop = false;  // close the connection without a whole answer
  // A 2xx kept for replay under its Idempotency-Key; false for an answer the centre would
  // not give again (one that lacked the record's id, say), so the route runs again.
  bool remember = true;

  static Reply data(json payload, int status = 200);  // {"data": payload}
  static Reply refusal(int status, const std::string& code, const std::string& message);
  // A reply from a fixture object {status, body, raw, content_type, headers, delay_ms, drop}.
  static Reply from_json(const json& spec);
};

using Handler = std::function<Reply(const Request&)>;

// Random trouble on every route, drawn per request from a seeded generator: a share of
// requests answered 503 without reaching the route, a share whose answer is lost after the
// route ran (the connection closes), a share that wait first. Shares run from 0 to 1.
struct Faults {
  double error = 0;
  double drop = 0;
  double delay = 0;
  int max_delay_ms = 0;
  unsigned seed = 1;
};

class Centre {
 public:
  // Starts serving at once on a free loopback port. The fixture's "routes" list holds
  // objects {method, path, ...reply}; a path segment "*" matches any one segment.
  // With `tls` (a certificate and key file in PEM), it serves https.
  struct Tls {
    std::string cert_file;
    std::string key_file;
  };
  explicit Centre(const json& fixture = json::object(), int port = 0, const std::optional<Tls>& tls = std::nullopt);
  ~Centre();
  Centre(const Centre&) = delete;
  Centre& operator=(const Centre&) = delete;

  int port() const { return port_; }
  std::string origin() const;  // http(s)://127.0.0.1:PORT

  // Adds the routes of a fixture object as the constructor does; a route of the same method
  // and path as an earlier one takes its place.
  void add_routes(const json& fixture);

  // Every later request to the route gets this reply (or the handler's).
  void on(const std::string& method, const std::string& path, Reply reply);
  void on(const std::string& method, const std::string& path, Handler handler);
  // The next request to the route gets this reply, once; queued replies come first.
  void once(const std::string& method, const std::string& path, Reply reply);

  // Calls the watcher with every later request as it arrives, before it is answered, on the
  // server's thread; an empty function stops it.
  void watch(std::function<void(const Request&)> watcher);

  // Every feed the sync pulls answers an empty last page, as a centre with nothing new does;
  // a test then sets the routes it is about.
  void serve_empty_feeds();

  // Faults for every later request; Faults{} switches them off.
  void inject_faults(const Faults& faults);
  // When on, a request whose method, path and Idempotency-Key match an earlier one that was
  // answered 2xx (also when that answer was lost) gets the same answer again, without the
  // route running, as a centre that honours the key does.
  void replay_idempotent(bool on);

  std::vector<Request> journal() const;
  std::vector<Request> requests(const std::string& method, const std::string& path) const;
  void clear_journal();

  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
};

// Whether a route path (segments "*" match anything) matches a request path.
bool path_matches(const std::string& pattern, const std::string& path);

}  // namespace crm::standin
