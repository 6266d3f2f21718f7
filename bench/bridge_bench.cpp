// The program as a process: start-up to the bridge banner on an existing sample
// workspace, and the bridge's throughput and latency for auth.me and leads.list from
// concurrent loopback clients. Writes its figures as JSON to the file named by --out=FILE.
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "centre/workspace_state.h"
#include "db/config.h"
#include "lib/bridge.h"
#include "lib/startup.h"
#include "stats.h"
#include "support/program.h"
#include "sync/sync.h"
#include "workspace.h"
#include "workspace/workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// The program (or the core alone) with --bridge on a free port; the start-up time is the
// time to its banner.
std::unique_ptr<support::BridgeProgram> start_bridge(const std::string& dir, const std::string& err_path, int& port,
                                                     double* startup_ms, const std::string& bin = CRM_BINARY) {
  auto program = support::start_bridge_program(bin, dir, err_path, {}, std::chrono::seconds(20), startup_ms);
  port = program->port();
  return program;
}

std::string call_body(const std::string& op, const json& args, const std::string& token) {
  return json{{"op", op}, {"args", args}, {"token", token.empty() ? json(nullptr) : json(token)}}.dump();
}

json post(int port, const std::string& op, const json& args, const std::string& token = "") {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30);
  auto res = client.Post("/call", call_body(op, args, token), "application/json");
  if (!res) throw std::runtime_error(op + ": no answer");
  json envelope = json::parse(res->body, nullptr, false);
  if (!envelope.is_object() || envelope.value("ok", false) != true) throw std::runtime_error(op + ": " + res->body);
  return envelope["data"];
}

struct LoadResult {
  double seconds = 0;
  int64_t ok = 0;
  int64_t failed = 0;
  std::vector<double> latencies_ms;
};

// `clients` threads, each with its own keep-alive connection, post the same call for
// `warm` seconds unmeasured and then `seconds` measured; with an empty body they ask for the
// greeting (GET) instead.
LoadResult load(int port, const std::string& body, int clients, double warm, double seconds) {
  std::atomic<int> phase{0};  // 0 warm-up, 1 measuring, 2 done
  std::vector<LoadResult> per(clients);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_tcp_nodelay(true);  // as browsers do
      client.set_read_timeout(30);
      LoadResult& r = per[i];
      while (true) {
        const int ph = phase.load(std::memory_order_relaxed);
        if (ph == 2) break;
        const auto t0 = Clock::now();
        auto res = body.empty() ? client.Get("/") : client.Post("/call", body, "application/json");
        const double ms = ms_since(t0);
        const bool good = res && res->status == 200 && res->body.find("\"ok\":true") != std::string::npos;
        if (ph != 1 || phase.load(std::memory_order_relaxed) != 1) continue;
        if (good) {
          ++r.ok;
          r.latencies_ms.push_back(ms);
        } else {
          ++r.failed;
        }
      }
    });
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(warm));
  const auto t0 = Clock::now();
  phase = 1;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  phase = 2;
  LoadResult total;
  total.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& t : threads) t.join();
  for (auto& r : per) {
    total.ok += r.ok;
    total.failed += r.failed;
    total.latencies_ms.insert(total.latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
  }
  return total;
}

// For comparison only: the bridge's request handler in this process behind a server
// that sends each answer at once (TCP_NODELAY), with the program's pool of 64 workers.
class NoDelayServer {
 public:
  explicit NoDelayServer(const std::string& dir) {
    app_ = std::make_shared<crm::App>();
    app_->data_dir = dir;
    app_->db = crm::open_workspace(dir);
    crm::load_workspace_state(*app_);
    server_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    server_.set_tcp_nodelay(true);
    server_.Post("/call", [this](const httplib::Request& req, httplib::Response& res) {
      res.set_content(crm::bridge_request(*app_, "POST", req.body).body, "application/json; charset=utf-8");
    });
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(crm::bridge_request(*app_, "GET", "").body, "application/json; charset=utf-8");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the comparison server could not listen");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~NoDelayServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }

 private:
  std::shared_ptr<crm::App> app_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

json load_matrix(int port, const std::string& token, const std::vector<int>& clients, double seconds,
                 const std::string& what) {
  json rows = json::array();
  auto measure = [&](const std::string& op, const std::string& body, int c) {
    std::cerr << "bench: " << what << " " << op << " from " << c << " clients" << std::endl;
    LoadResult r = load(port, body, c, 0.5, seconds);
    rows.push_back({{"op", op},
                    {"clients", c},
                    {"seconds", r.seconds},
                    {"ok", r.ok},
                    {"failed", r.failed},
                    {"rps", r.seconds > 0 ? static_cast<double>(r.ok) / r.seconds : 0},
                    {"p50_ms", quantile(r.latencies_ms, 0.5)},
                    {"p95_ms", quantile(r.latencies_ms, 0.95)}});
  };
  for (const std::string op : {"auth.me", "leads.list"})
    for (int c : clients) measure(op, call_body(op, json::object(), token), c);
  // The floor of every answer: the greeting, which reaches no operation.
  measure("GET greeting", "", 1);
  return rows;
}

// leads.list from one client while `guessers` others sign in with a wrong password, and
// then from the same client alone.
json signin_contention(int port, const std::string& token, const std::string& username, int guessers, double seconds) {
  std::cerr << "bench: leads.list beside " << guessers << " clients signing in with a wrong password" << std::endl;
  const std::string wrong = call_body("auth.login", {{"username", username}, {"password", "not-the-password"}}, "");
  const std::string list = call_body("leads.list", json::object(), token);
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sign_ins{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < guessers; ++i)
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_read_timeout(30);
      while (!stop.load(std::memory_order_relaxed))
        if (client.Post("/call", wrong, "application/json")) ++sign_ins;
    });
  LoadResult busy = load(port, list, 1, 0.5, seconds);
  stop = true;
  for (auto& t : threads) t.join();
  LoadResult alone = load(port, list, 1, 0.5, seconds);
  return {{"guessers", guessers},
          {"seconds", busy.seconds},
          {"ok", busy.ok},
          {"failed", busy.failed},
          {"sign_ins_per_s", busy.seconds > 0 ? static_cast<double>(sign_ins.load()) / busy.seconds : 0},
          {"p50_ms", quantile(busy.latencies_ms, 0.5)},
          {"p95_ms", quantile(busy.latencies_ms, 0.95)},
          {"alone_p50_ms", quantile(alone.latencies_ms, 0.5)},
          {"alone_p95_ms", quantile(alone.latencies_ms, 0.95)}};
}

std::vector<int> int_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream s(text);
  for (std::string n; std::getline(s, n, ',');)
    if (!n.empty()) out.push_back(std::stoi(n));
  return out;
}

// The first start of a day on a grown workspace: every lead's pair stale, every answered
// call reviewed, the file checkpointed and closed. The program shows its banner, then scores
// the day on its tick thread while the desk answers; measured are the banner, the time until
// the day is noted and the slowest auth.me answered meanwhile.
json first_start_of_day(int64_t leads, int runs) {
  std::cerr << "bench: a workspace of " << leads << " leads for the first start of a day" << std::endl;
  auto ws = grown_workspace(leads, "first-start");
  const std::string dir = ws->dir, err_path = ws->dir + ".stderr";
  ws->app->db.exec_batch("UPDATE calls SET ai_json = '{}' WHERE ai_json IS NULL;");
  ws->app->db = crm::Db();
  std::vector<double> banner, scored, slowest;
  for (int i = 0; i < runs; ++i) {
    {
      crm::Db db = crm::open_workspace(dir);
      db.exec_batch(
          "UPDATE leads SET score = 50, temperature = 'warm'; DELETE FROM settings WHERE key = 'mentra_scored_on';"
          "PRAGMA wal_checkpoint(TRUNCATE);");
    }
    int port = 0;
    double ms = 0;
    const auto t0 = Clock::now();
    auto program = start_bridge(dir, err_path, port, &ms);
    banner.push_back(ms);
    crm::Db reader = crm::Db::open(dir + "/crm.db");
    double worst = 0;
    for (;;) {
      const auto c0 = Clock::now();
      post(port, "auth.me", json::object());
      worst = std::max(worst, ms_since(c0));
      if (crm::query_int(reader, "SELECT COUNT(*) FROM settings WHERE key = 'mentra_scored_on'") > 0) break;
      if (ms_since(t0) > 120000) throw std::runtime_error("the day's rescoring did not end within 120 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    scored.push_back(ms_since(t0));
    slowest.push_back(worst);
  }
  std::error_code ec;
  std::filesystem::remove(err_path, ec);
  auto summary = [](const std::vector<double>& v) {
    return json{{"runs_ms", v}, {"p50_ms", quantile(v, 0.5)}, {"p95_ms", quantile(v, 0.95)}};
  };
  return {{"leads", leads},
          {"banner", summary(banner)},
          {"scored", summary(scored)},
          {"slowest_auth_me", summary(slowest)}};
}

// What /proc/PID/status says the process holds in memory, in MiB.
struct Resident {
  double total = 0, anonymous = 0, file = 0;
  json to_json() const { return {{"resident_mib", total}, {"anonymous_mib", anonymous}, {"file_mib", file}}; }
};

Resident resident_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Resident r;
  for (std::string line; std::getline(status, line);) {
    const auto kib = [&line](const char* name, double& out) {
      if (line.rfind(name, 0) == 0) out = std::stod(line.substr(std::strlen(name))) / 1024;
    };
    kib("VmRSS:", r.total);
    kib("RssAnon:", r.anonymous);
    kib("RssFile:", r.file);
  }
  return r;
}

// Signs in the sample's admin over the bridge; answers the token.
std::string sign_in_admin(int port, std::string* name = nullptr) {
  std::string username;
  for (const json& a : post(port, "auth.accounts", json::object()))
    if (a.value("role", "") == "admin") {
      username = a.value("username", "");
      break;
    }
  if (name) *name = username;
  return post(port, "auth.login", {{"username", username}, {"password", crm::sample_password()}}).value("token", "");
}

// The program's memory through a morning of Reports on a grown workspace: resident, anonymous
// and file-backed after it has started and scored the day, after one reports.overview of 366
// days, after 50 and after 100.
json memory_after_overviews(int64_t leads, int overviews) {
  std::cerr << "bench: memory after " << overviews << " reports.overview 366 d, " << leads << " leads" << std::endl;
  auto ws = grown_workspace(leads, "memory");
  const std::string dir = ws->dir, err_path = ws->dir + ".stderr";
  ws->app->db = crm::Db();
  int port = 0;
  auto program = start_bridge(dir, err_path, port, nullptr);
  const std::string token = sign_in_admin(port);
  {
    crm::Db reader = crm::Db::open(dir + "/crm.db");
    const auto t0 = Clock::now();
    while (crm::query_int(reader, "SELECT COUNT(*) FROM settings WHERE key = 'mentra_scored_on'") == 0) {
      if (ms_since(t0) > 120000) throw std::runtime_error("the day's rescoring did not end within 120 s");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  json result = {{"leads", leads}, {"overviews", overviews}, {"idle", resident_of(program->pid()).to_json()}};
  std::vector<double> times, resident;
  for (int i = 1; i <= overviews; ++i) {
    const auto t0 = Clock::now();
    post(port, "reports.overview", {{"days", 366}}, token);
    times.push_back(ms_since(t0));
    const Resident now = resident_of(program->pid());
    resident.push_back(now.total);
    if (i == 1 || i == overviews / 2 || i == overviews) result["after_" + std::to_string(i)] = now.to_json();
  }
  result["overview_ms"] = {{"p50_ms", quantile(times, 0.5)}, {"p95_ms", quantile(times, 0.95)}};
  // The growth over the second half: the median over its last half against the median over
  // the same number of overviews before it began (25 and 25 of 100). Resident memory after one
  // overview swings by some 40 MiB with where the allocator keeps the pages it freed; a growth
  // moves both medians apart.
  const int half = overviews / 2, window = std::max(1, half / 2);
  auto median_of = [&](int last) {
    return quantile(std::vector<double>(resident.begin() + (last - window), resident.begin() + last), 0.5);
  };
  result["growth_mib"] = median_of(overviews) - median_of(half);
  result["growth_window"] = window;
  result["resident_each_mib"] = resident;
  program.reset();
  std::error_code ec;
  std::filesystem::remove(err_path, ec);
  return result;
}

}  // namespace
}  // namespace crm::bench

int main(int argc, char** argv) {
  using namespace crm::bench;
  using crm::json;
  std::string out_path = "bridge.json";
  int startup_runs = 10;
  double seconds = 3;
  std::vector<int> clients = {1, 8, 32, 64};
  bool signin_only = false;            // --only=signin: just the sign-in contention figure
  int64_t first_start_leads = 100000;  // --first-start-leads=0 leaves that figure out
  int64_t memory_leads = 100000;       // --memory-leads=0 leaves the memory figure out
  int memory_overviews = 100;
  bool memory_only = false;  // --only=memory: just that figure
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--out=", 0) == 0) out_path = a.substr(6);
    else if (a.rfind("--startup-runs=", 0) == 0) startup_runs = std::stoi(a.substr(15));
    else if (a.rfind("--seconds=", 0) == 0) seconds = std::stod(a.substr(10));
    else if (a.rfind("--clients=", 0) == 0) clients = int_list(a.substr(10));
    else if (a == "--only=signin") signin_only = true;
    else if (a.rfind("--first-start-leads=", 0) == 0) first_start_leads = std::stoll(a.substr(20));
    else if (a.rfind("--memory-leads=", 0) == 0) memory_leads = std::stoll(a.substr(15));
    else if (a.rfind("--memory-overviews=", 0) == 0) memory_overviews = std::max(2, std::stoi(a.substr(19)));
    else if (a == "--only=memory") memory_only = true;
  }
  ::signal(SIGPIPE, SIG_IGN);

  json result = json::object();
  const auto memory_figure = [&] {
    if (memory_leads <= 0) return;
    try {
      result["memory_after_overviews"] = memory_after_overviews(memory_leads, memory_overviews);
    } catch (const std::exception& e) {
      result["memory_after_overviews"] = {{"leads", memory_leads}, {"error", e.what()}};
    }
  };
  if (memory_only) {
    memory_figure();
    std::ofstream(out_path) << result.dump(2) << "\n";
    return result["memory_after_overviews"].contains("error") ? 1 : 0;
  }
  try {
    // The sample workspace on disk, closed again before the program opens it.
    auto ws = open_new_workspace("bridge");
    start_sample(*ws);
    ws->app.reset();
    const std::string err_path = ws->dir + ".stderr";

    if (!signin_only) {
      // The program and the core alone take turns, so that a change of load hits both.
      std::cerr << "bench: start-up to the bridge banner, " << startup_runs << " runs after one warm-up" << std::endl;
      std::vector<double> startup, headless;
      for (int i = 0; i <= startup_runs; ++i) {
        int port = 0;
        double ms = 0, core_ms = 0;
        start_bridge(ws->dir, err_path, port, &ms);
        start_bridge(ws->dir, err_path, port, &core_ms, CRM_HEADLESS_BINARY);
        if (i == 0) continue;
        startup.push_back(ms);
        headless.push_back(core_ms);
      }
      result["startup"] = {
          {"runs_ms", startup}, {"p50_ms", quantile(startup, 0.5)}, {"p95_ms", quantile(startup, 0.95)}};
      result["startup_core_only"] = {
          {"runs_ms", headless}, {"p50_ms", quantile(headless, 0.5)}, {"p95_ms", quantile(headless, 0.95)}};
    }

    if (!signin_only && first_start_leads > 0) {
      try {
        result["first_start_of_day"] = first_start_of_day(first_start_leads, std::max(1, startup_runs / 5));
      } catch (const std::exception& e) {
        result["first_start_of_day"] = {{"error", e.what()}};
      }
    }
    if (!signin_only) memory_figure();

    int port = 0;
    auto bridge = start_bridge(ws->dir, err_path, port, nullptr);
    std::string username;
    const std::string token = sign_in_admin(port, &username);
    result["signin_contention"] = signin_contention(port, token, username, 8, seconds);
    if (signin_only) clients.clear();
    result["bridge"] = load_matrix(port, token, clients, seconds, "bridge");
    bridge.reset();
    if (!signin_only) {
      NoDelayServer comparison(ws->dir);
      result["bridge_nodelay"] = load_matrix(comparison.port(), token, clients, seconds, "comparison server");
    }
    std::error_code ec;
    std::filesystem::remove(err_path, ec);
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << std::endl;
    result["error"] = e.what();
  }
  std::ofstream(out_path) << result.dump(2) << "\n";
  std::cerr << "bench: wrote " << out_path << std::endl;
  return result.contains("error") ? 1 : 0;
}
