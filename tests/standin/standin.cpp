#include "standin.h"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace crm::standin {

namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

// Empty pieces are kept, so the slashes at either end count: "/a/b/" gives "", "a", "b", "" and
// "/a/b" one piece fewer.
std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  std::string piece;
  for (char c : path) {
    if (c == '/') {
      out.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  out.push_back(piece);
  return out;
}

// {"body": {member: value}, "headers": {name: value}}: every listed member and header equal.
bool request_matches(const json& when, const Request& request) {
  if (!when.is_object()) return false;
  if (when.contains("body") && when["body"].is_object()) {
    const json body = request.json_body();
    for (auto& [key, value] : when["body"].items())
      if (!body.is_object() || !body.contains(key) || body[key] != value) return false;
  }
  // header() gives an empty string for a header that was not sent, so an expected "" also matches
  // its absence.
  if (when.contains("headers") && when["headers"].is_object())
    for (auto& [name, value] : when["headers"].items())
      if (!value.is_string() || request.header(name) != value.get<std::string>()) return false;
  return true;
}

// A route made by once() alone has no handler: it answers only while replies are queued, and after
// that an earlier matching route may answer.
struct Route {
  std::string method;
  std::string path;
  Handler handler;
  std::deque<Reply> queued;
};

}  // namespace

std::string Request::header(const std::string& name) const {
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

json Request::json_body() const {
  json parsed = json::parse(body, nullptr, false);
  return parsed.is_discarded() ? json(nullptr) : parsed;
}

Reply Reply::data(json payload, int status) {
  Reply r;
  r.status = status;
  r.envelope = {{"data", std::move(payload)}};
  return r;
}

Reply Reply::refusal(int status, const std::string& code, const std::string& message) {
  Reply r;
  r.status = status;
  r.envelope = {{"code", code}, {"message", message}};
  return r;
}

Reply Reply::from_json(const json& spec) {
  Reply r;
  r.status = spec.value("status", 200);
  if (spec.contains("body")) r.envelope = spec["body"];
  if (spec.contains("raw") && spec["raw"].is_string()) r.raw = spec["raw"].get<std::string>();
  r.content_type = spec.value("content_type", std::string("application/json"));
  if (spec.contains("headers") && spec["headers"].is_object())
    for (auto& [k, v] : spec["headers"].items())
      if (v.is_string()) r.headers[k] = v.get<std::string>();
  r.delay_ms = spec.value("delay_ms", 0);
  r.drop = spec.value("drop", false);
  return r;
}

bool path_matches(const std::string& pattern, const std::string& path) {
  const auto want = segments(pattern);
  const auto got = segments(path);
  if (want.size() != got.size()) return false;
  for (size_t i = 0; i < want.size(); ++i)
    if (want[i] != "*" && want[i] != got[i]) return false;
  return true;
}

struct Centre::Impl {
  std::unique_ptr<httplib::Server> owned;
  httplib::Server* server = nullptr;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<Route> routes;  // the latest added first wins
  std::vector<Request> journal;
  Faults faults;
  std::mt19937 random{1};
  bool replay = false;
  std::map<std::string, Reply> answered;  // "METHOD path key" of 2xx answers
  std::function<void(const Request&)> watcher;

  // Needs the mutex, as it moves the generator on. A share of 0 draws no number, so a kind of
  // fault left off does not shift the sequence for the others.
  bool draw(double share) { return share > 0 && std::uniform_real_distribution<double>(0, 1)(random) < share; }

  // A known route keeps its place, so setting it again does not lift it above a wildcard added
  // after it. The reference lasts only until the next push_back, so callers use it at once, under
  // the mutex.
  Route& route(const std::string& method, const std::string& path) {
    for (Route& r : routes)
      if (r.method == method && r.path == path) return r;
    routes.push_back(Route{method, path, nullptr, {}});
    return routes.back();
  }

  // Locks twice, with the handler's call in between, so a slow handler does not hold up other
  // requests.
  Reply answer(Request& request) {
    Handler handler;
    const std::string key = request.header("idempotency-key");
    const std::string remembered = request.method + " " + request.path + " " + key;
    int delay_ms = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // At most one fault a request, and each kind is drawn only when those before it missed: with
      // shares of 0.1 for error and 0.5 for drop, about 0.9 * 0.5 = 45% are dropped.
      if (draw(faults.error)) request.fault = "error";
      else if (draw(faults.drop)) request.fault = "drop";
      else if (draw(faults.delay) && faults.max_delay_ms > 0) {
        request.fault = "delay";
        delay_ms = std::uniform_int_distribution<int>(1, faults.max_delay_ms)(random);
      }
      // Returns before the replay and the routes are looked at: no queued reply is used up and
      // nothing is remembered, so a retry can still get the real answer.
      if (request.fault == "error") {
        journal.push_back(request);
        return Reply::refusal(503, "unavailable", "The service is busy.");
      }
      // A repeated key gets the kept answer without the handler running again. Only method, path
      // and key are compared, not the query or body.
      if (replay && !key.empty()) {
        auto it = answered.find(remembered);
        if (it != answered.end()) {
          request.replayed = true;
          journal.push_back(request);
          Reply again = it->second;
          again.drop = request.fault == "drop";
          again.delay_ms += delay_ms;
          return again;
        }
      }
      // Recorded before the handler runs, so a handler that reads the journal finds its own
      // request there.
      journal.push_back(request);
      for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
        if (it->method != request.method || !path_matches(it->path, request.path)) continue;
        if (!it->queued.empty()) {
          Reply r = std::move(it->queued.front());
          it->queued.pop_front();
          return finish(r, request, remembered, key, delay_ms);
        }
        if (it->handler) {
          handler = it->handler;
          break;
        }
      }
    }
    Reply r = handler ? handler(request) : Reply::refusal(404, "not_found", "Not found.");
    std::lock_guard<std::mutex> lock(mutex);
    return finish(r, request, remembered, key, delay_ms);
  }

  // Remembers a 2xx answer for its key and applies the request's fault. Under the mutex.
  Reply finish(Reply r, const Request& request, const std::string& remembered, const std::string& key, int delay_ms) {
    // Kept before this request's fault is applied, so a cut or delayed first answer does not mark
    // its replays. With 100 ms set on the reply, 30 injected now and 20 at the replay, the waits
    // are 130 and 120. emplace keeps the first answer when two requests with one key overlap.
    if (replay && !key.empty() && r.remember && r.status >= 200 && r.status <= 299) {
      Reply kept = r;
      kept.drop = false;
      answered.emplace(remembered, kept);
    }
    if (request.fault == "drop") r.drop = true;
    r.delay_ms += delay_ms;
    return r;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    Request request;
    request.method = req.method;
    request.path = req.path;
    const size_t q = req.target.find('?');
    if (q != std::string::npos) request.query = req.target.substr(q + 1);
    for (const auto& [name, value] : req.headers) request.headers[lower(name)] = value;
    request.body = req.body;
    if (req.is_multipart_form_data()) {
      // Multipart parts arrive parsed: keep them readable in the journal as JSON.
      json parts = json::array();
      // An uploaded file is listed by its size with empty content, as dump() throws on bytes that
      // are not UTF-8.
      for (const auto& [name, file] : req.files)
        parts.push_back({{"name", name},
                         {"filename", file.filename},
                         {"content_type", file.content_type},
                         {"size", file.content.size()},
                         {"content", file.filename.empty() ? file.content : ""}});
      request.body = parts.dump();
    }
    // Copied so that it runs without the mutex. At that point the request is not yet in the
    // journal and has no fault set.
    std::function<void(const Request&)> watching;
    {
      std::lock_guard<std::mutex> lock(mutex);
      watching = watcher;
    }
    if (watching) watching(request);
    Reply reply = answer(request);
    if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    const std::string body = reply.raw ? *reply.raw : reply.envelope.dump();
    // A handler has run by now, so its effects stand although the client gets no whole answer. The
    // length announced is 64 more than the body, so even an empty body counts as cut short.
    if (reply.drop) {
      // Headers go out, then the connection closes before the body is whole.
      res.set_content_provider(body.size() + 64, reply.content_type.c_str(),
                               [](size_t, size_t, httplib::DataSink&) { return false; });
      return;
    }
    res.set_content(body, reply.content_type.c_str());
  }
};

// Each throw comes before the thread starts: the destructor does not run for a half-built Centre,
// and destroying a joinable std::thread ends the program.
Centre::Centre(const json& fixture, int port, const std::optional<Tls>& tls) : impl_(std::make_unique<Impl>()) {
  if (tls) {
    auto server = std::make_unique<httplib::SSLServer>(tls->cert_file.c_str(), tls->key_file.c_str());
    if (!server->is_valid()) throw std::runtime_error("the stand-in could not read its certificate");
    impl_->owned = std::move(server);
    tls_ = true;
  } else {
    impl_->owned = std::make_unique<httplib::Server>();
  }
  impl_->server = impl_->owned.get();
  add_routes(fixture);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { impl_->serve(req, res); };
  impl_->server->Get(".*", handler);
  impl_->server->Post(".*", handler);
  impl_->server->Put(".*", handler);
  impl_->server->Patch(".*", handler);
  impl_->server->Delete(".*", handler);
  impl_->server->Options(".*", handler);
  impl_->server->set_keep_alive_timeout(1);
  if (port > 0) {
    if (!impl_->server->bind_to_port("127.0.0.1", port)) throw std::runtime_error("the stand-in could not listen");
    port_ = port;
  } else {
    port_ = impl_->server->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the stand-in could not listen");
  }
  impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
  // A stop before the loop runs would be lost, leaving the thread in accept for good.
  for (int i = 0; i < 5000 && !impl_->server->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

Centre::~Centre() { stop(); }

// A second call does nothing, so the destructor may follow an explicit stop. Must not be called
// from a handler or watcher: the join would wait for the very request that is making it.
void Centre::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->server->stop();
  impl_->thread.join();
}

std::string Centre::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Takes no lock itself, as on() takes the mutex for each route and one thread cannot lock it
// twice. The routes therefore go live one at a time.
void Centre::add_routes(const json& fixture) {
  if (!fixture.is_object() || !fixture.contains("routes") || !fixture["routes"].is_array()) return;
  // Routes with a "when" answer only the requests that match it; the first that matches wins.
  std::vector<std::pair<std::pair<std::string, std::string>, std::vector<json>>> conditional;
  for (const json& spec : fixture["routes"]) {
    const std::string method = spec.value("method", std::string("GET"));
    const std::string path = spec.value("path", std::string("/"));
    if (!spec.contains("when")) {
      on(method, path, Reply::from_json(spec));
      continue;
    }
    auto it = std::find_if(conditional.begin(), conditional.end(),
                           [&](const auto& c) { return c.first == std::make_pair(method, path); });
    if (it == conditional.end()) it = conditional.insert(conditional.end(), {{method, path}, {}});
    it->second.push_back(spec);
  }
  // Set after the plain routes, and on() replaces the handler: where one method and path has both
  // kinds, only the conditional specs answer, and a request matching none gets the 404.
  for (const auto& [route, specs] : conditional)
    on(route.first, route.second, Handler([specs = specs](const Request& request) {
         for (const json& spec : specs)
           if (request_matches(spec["when"], request)) return Reply::from_json(spec);
         return Reply::refusal(404, "not_found", "Not found.");
       }));
}

void Centre::on(const std::string& method, const std::string& path, Reply reply) {
  on(method, path, Handler([reply](const Request&) { return reply; }));
}

// Replaces the handler but leaves queued replies, which still go out first.
void Centre::on(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->route(method, path).handler = std::move(handler);
}

void Centre::once(const std::string& method, const std::string& path, Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->route(method, path).queued.push_back(std::move(reply));
}

void Centre::serve_empty_feeds() {
  for (const char* feed : {"stages", "sources", "owner-options", "leads", "follow-ups", "team-activity"}) {
    Reply page = Reply::data(json::array());
    page.envelope["pagination"] = {{"has_next", false}};
    on("GET", std::string("/api/v1/crm/") + feed + "/", page);
  }
  for (const char* feed : {"/api/v1/desk/records/", "/api/v1/desk/messages/", "/api/v1/desk/recordings/"}) {
    Reply page = Reply::data(json::array());
    page.envelope["pagination"] = {{"has_more", false}};
    on("GET", feed, page);
  }
  Reply threads = Reply::data(json::array());
  threads.envelope["pagination"] = {{"has_next", false}};
  on("GET", "/api/v1/messaging/threads/", threads);
}

// A request that has already copied the old watcher may still call it after this returns, so what
// that one captures must live on until then.
void Centre::watch(std::function<void(const Request&)> watcher) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->watcher = std::move(watcher);
}

// Seeding anew makes a run repeatable: the same seed, shares and order of requests draw the same
// faults.
void Centre::inject_faults(const Faults& faults) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults = faults;
  impl_->random.seed(faults.seed);
}

// Turning it off keeps the answers already remembered, and they serve again once it is turned back
// on.
void Centre::replay_idempotent(bool on) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->replay = on;
}

std::vector<Request> Centre::journal() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->journal;
}

std::vector<Request> Centre::requests(const std::string& method, const std::string& path) const {
  std::vector<Request> out;
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const Request& r : impl_->journal)
    if (r.method == method && path_matches(path, r.path)) out.push_back(r);
  return out;
}

// Remembered answers stay, so with replay on a repeated key is still answered from them.
void Centre::clear_journal() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->journal.clear();
}

}  // namespace crm::standin
