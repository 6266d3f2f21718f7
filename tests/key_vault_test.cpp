// Where the centre keys live: the real program with --bridge, linked to the stand-in centre,
// once with a keyring daemon on a private session bus started here (the keys in the
// service, the workspace file naming only who has one) and once without a session bus (the
// keys in the file). Nothing of the machine's own bus or keyring is touched.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "db/sql.h"
#include "fixture.h"
#include "standin/standin.h"
#include "support/program.h"
#include "wait.h"

namespace crm {
namespace {

using namespace std::chrono_literals;
using standin::Reply;
using standin::Request;

// Standard output of a shell command.
std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

bool has_program(const std::string& name) { return !shell_output("command -v " + name + " 2>/dev/null").empty(); }

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

void end_process(pid_t pid) {
  if (!alive(pid)) return;
  ::kill(pid, SIGTERM);
  test::eventually([&] { return !alive(pid); }, 5000ms, 100ms);
  if (alive(pid)) ::kill(pid, SIGKILL);
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// A session bus and a keyring daemon of their own, under a home and runtime folder of their
// own; its default collection is a plain keyring without a password, open from the start.
class PrivateKeyring {
 public:
  explicit PrivateKeyring(const std::string& base) : home_(base + "/home"), run_(base + "/run") {
    std::filesystem::create_directories(home_ + "/.local/share/keyrings");
    std::filesystem::create_directories(run_);
    ::chmod(run_.c_str(), 0700);
    std::ofstream(home_ + "/.local/share/keyrings/login.keyring")
        << "[keyring]\ndisplay-name=login\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n";
    std::ofstream(home_ + "/.local/share/keyrings/default") << "login";
    std::istringstream bus(
        shell_output(prefix(false) + "dbus-daemon --session --fork --print-address=1 --print-pid=1"));
    std::string pid;
    std::getline(bus, address_);
    std::getline(bus, pid);
    bus_pid_ = pid.empty() ? -1 : std::stoi(pid);
    if (address_.empty()) return;
    const std::string keyring = shell_output("sh -c \"printf '' | " + prefix(true) +
                                             "gnome-keyring-daemon --foreground --unlock --components=secrets >'" +
                                             base + "/keyring.log' 2>&1 & echo \\$!\"");
    keyring_pid_ = keyring.empty() ? -1 : std::stoi(keyring);
  }
  ~PrivateKeyring() {
    end_process(keyring_pid_);
    end_process(bus_pid_);
  }

  // True once the service owns its name on the bus, within the bound.
  bool wait_ready(std::chrono::seconds bound) {
    const std::string ask = prefix(true) +
                            "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null";
    return test::eventually([&] { return shell_output(ask).find("boolean true") != std::string::npos; },
                            std::chrono::duration_cast<std::chrono::milliseconds>(bound), 100ms);
  }
  // The secret stored for the workspace folder and the user, "" when there is none.
  std::string lookup(const std::string& workspace, int64_t user_id) {
    return shell_output(prefix(true) + "timeout 20 secret-tool lookup workspace '" + workspace + "' user " +
                        std::to_string(user_id) + " 2>/dev/null");
  }
  // What the program needs to see this bus and nothing of the machine's.
  std::vector<std::string> env() const {
    return {"DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + home_, "XDG_RUNTIME_DIR=" + run_};
  }

 private:
  std::string prefix(bool with_bus) const {
    std::string line = "env -i PATH=\"$PATH\" HOME='" + home_ + "' XDG_RUNTIME_DIR='" + run_ + "' ";
    if (with_bus) line += "DBUS_SESSION_BUS_ADDRESS='" + address_ + "' ";
    return line;
  }

  std::string home_, run_, address_;
  pid_t bus_pid_ = -1, keyring_pid_ = -1;
};

// A centre whose one admin, malika, gets the key "k-malika-N" at each sign-in.
class CentreKeyHome : public ::testing::Test {
 protected:
  void SetUp() override {
    base = test::make_temp_dir();
    dir = base + "/data";
    std::filesystem::create_directories(dir);
    centre = std::make_unique<standin::Centre>();
    centre->serve_empty_feeds();
    centre->on(
        "POST", "/api/v1/auth/role-login/", standin::Handler([this](const Request& r) {
          const json body = r.json_body();
          if (body.value("username", "") != "malika" || body.value("password", "") != "Secret-pass-1")
            return Reply::refusal(401, "invalid_credentials", "No.");
          return Reply::data(
              {{"access", "k-malika-" + std::to_string(++issued)}, {"role", "staff"}, {"must_change_password", false}});
        }));
    centre->on(
        "GET", "/api/v1/desk/session/",
        Reply::data({{"user",
                      {{"principal_kind", "staff"},
                       {"principal_id", 7},
                       {"username", "malika"},
                       {"full_name", "Malika Karimova"},
                       {"role", "admin"},
                       {"branch_ids", json::array({4})}}},
                     {"centre", {{"slug", "kelvara"}, {"name", "Kelvara Academy"}, {"timezone", "Asia/Tashkent"}}},
                     {"features", json::object()}}));
    centre->on("GET", "/api/v1/users/me/", Reply::data({{"id", 7}, {"username", "malika"}}));
    centre->on("POST", "/api/v1/auth/logout/", Reply::data(json::object()));
  }
  void TearDown() override {
    client.reset();
    program.reset();
    centre.reset();
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }

  void start(const std::vector<std::string>& env) {
    client.reset();
    program.reset();
    program = support::start_bridge_program(CRM_BINARY, dir, base + "/program.stderr", env);
    client = std::make_unique<httplib::Client>("127.0.0.1", program->port());
    client->set_connection_timeout(5);
    client->set_read_timeout(60);
  }
  // The operation's data; a failure fails the test and answers null.
  json call(const std::string& op, const json& args = json::object(), const std::optional<std::string>& token = {}) {
    const json body = {{"op", op}, {"args", args}, {"token", token ? json(*token) : json(nullptr)}};
    auto res = client->Post("/call", body.dump(), "application/json");
    if (!res) {
      ADD_FAILURE() << op << ": no answer";
      return nullptr;
    }
    const json envelope = json::parse(res->body, nullptr, false);
    if (!envelope.is_object() || !envelope.value("ok", false)) {
      ADD_FAILURE() << op << ": " << res->body;
      return nullptr;
    }
    return envelope["data"];
  }
  json link() {
    return call("workspace.link_centre", {{"url", "127.0.0.1:" + std::to_string(centre->port())},
                                          {"username", "malika"},
                                          {"password", "Secret-pass-1"}});
  }
  // The centre_keys rows as a second connection sees them: user id to the key column.
  std::map<int64_t, std::string> key_rows() {
    Db db = Db::open(dir + "/crm.db");
    std::map<int64_t, std::string> rows;
    for (const json& row : query_rows(db, "SELECT user_id, key FROM centre_keys"))
      rows[row["user_id"].get<int64_t>()] = row["key"].get<std::string>();
    return rows;
  }
  // Whether the key is anywhere in the workspace file or its write-ahead log.
  bool key_in_file(const std::string& key) {
    for (const char* name : {"/crm.db", "/crm.db-wal"})
      if (file_bytes(dir + name).find(key) != std::string::npos) return true;
    return false;
  }
  // Whether the centre saw a request made with the key since the journal was cleared.
  bool centre_saw_key(const std::string& key) {
    for (const Request& r : centre->journal())
      if (r.header("Authorization").find(key) != std::string::npos) return true;
    return false;
  }
  std::string workspace_name() { return std::filesystem::weakly_canonical(dir).string(); }

  std::string base, dir;
  std::atomic<int> issued{0};
  std::unique_ptr<standin::Centre> centre;
  std::unique_ptr<support::BridgeProgram> program;
  std::unique_ptr<httplib::Client> client;
};

// Fails the test, with what to install, when the tools of a private keyring are missing.
void require_keyring_tools() {
  for (const char* tool : {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"})
    ASSERT_TRUE(has_program(tool)) << tool << " is missing: scripts/setup.sh installs it";
}

TEST_F(CentreKeyHome, WithAKeyringTheKeyLivesThereSurvivesARestartAndGoesOnUnlink) {
  require_keyring_tools();
  if (HasFatalFailure()) return;
  PrivateKeyring keyring(base);
  ASSERT_TRUE(keyring.wait_ready(30s)) << file_bytes(base + "/keyring.log");
  start(keyring.env());

  const json linked = link();
  ASSERT_TRUE(linked.is_object());
  const int64_t id = linked["user"]["id"].get<int64_t>();
  const std::string token = linked["token"].get<std::string>();
  EXPECT_EQ(linked["status"]["keys_stored"], json("secret_service"));
  // The row says who has a key; the key itself is only in the service.
  EXPECT_EQ(key_rows(), (std::map<int64_t, std::string>{{id, ""}}));
  EXPECT_FALSE(key_in_file("k-malika-1"));
  EXPECT_EQ(keyring.lookup(workspace_name(), id), "k-malika-1");

  // A new run reads the key back from the service and works with it.
  start(keyring.env());
  EXPECT_EQ(call("workspace.status")["keys_stored"], json("secret_service"));
  centre->clear_journal();
  call("workspace.sync_now", json::object(), token);
  EXPECT_TRUE(centre_saw_key("k-malika-1"));

  // Signing out takes the key out of the service; signing in again puts the new one there.
  call("auth.logout", json::object(), token);
  EXPECT_TRUE(key_rows().empty());
  EXPECT_EQ(keyring.lookup(workspace_name(), id), "");
  const json again = call("auth.login", {{"username", "malika"}, {"password", "Secret-pass-1"}});
  ASSERT_TRUE(again.is_object());
  EXPECT_EQ(key_rows(), (std::map<int64_t, std::string>{{id, ""}}));
  EXPECT_EQ(keyring.lookup(workspace_name(), id), "k-malika-2");

  call("workspace.unlink", json::object(), again["token"].get<std::string>());
  EXPECT_TRUE(key_rows().empty());
  EXPECT_EQ(keyring.lookup(workspace_name(), id), "");
}

TEST_F(CentreKeyHome, AKeyKeptInTheFileMovesIntoTheKeyringWhenOneIsThere) {
  require_keyring_tools();
  if (HasFatalFailure()) return;
  start({});
  const json linked = link();
  ASSERT_TRUE(linked.is_object());
  const int64_t id = linked["user"]["id"].get<int64_t>();
  ASSERT_EQ(key_rows(), (std::map<int64_t, std::string>{{id, "k-malika-1"}}));

  PrivateKeyring keyring(base);
  ASSERT_TRUE(keyring.wait_ready(30s)) << file_bytes(base + "/keyring.log");
  start(keyring.env());
  EXPECT_EQ(call("workspace.status")["keys_stored"], json("secret_service"));
  EXPECT_EQ(key_rows(), (std::map<int64_t, std::string>{{id, ""}}));
  EXPECT_FALSE(key_in_file("k-malika-1"));
  EXPECT_EQ(keyring.lookup(workspace_name(), id), "k-malika-1");
  centre->clear_journal();
  call("workspace.sync_now", json::object(), linked["token"].get<std::string>());
  EXPECT_TRUE(centre_saw_key("k-malika-1"));
}

TEST_F(CentreKeyHome, WithoutASessionBusTheKeyIsInTheFileAndTheStatusSaysSo) {
  start({"DBUS_SESSION_BUS_ADDRESS=unix:path=" + base + "/nobody-listens"});
  const json linked = link();
  ASSERT_TRUE(linked.is_object());
  const int64_t id = linked["user"]["id"].get<int64_t>();
  EXPECT_EQ(linked["status"]["keys_stored"], json("workspace"));
  EXPECT_EQ(key_rows(), (std::map<int64_t, std::string>{{id, "k-malika-1"}}));

  start({});
  EXPECT_EQ(call("workspace.status")["keys_stored"], json("workspace"));
  centre->clear_journal();
  call("workspace.sync_now", json::object(), linked["token"].get<std::string>());
  EXPECT_TRUE(centre_saw_key("k-malika-1"));
  call("workspace.unlink", json::object(), linked["token"].get<std::string>());
  EXPECT_TRUE(key_rows().empty());
}

}  // namespace
}  // namespace crm
