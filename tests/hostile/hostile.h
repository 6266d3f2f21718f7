// What the hostile runs share (bridge_load.cpp, kill_runs.cpp): the real program with --bridge on a
// loopback port and a workspace folder of its own, calls over its bridge, the sample's people
// signed in, and the workspace file read again once the program is gone.
#pragma once
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"
#include "support/program.h"

namespace crm::hostile {

// The program's answer envelope, or none when no answer came (the connection broke, the time ran
// out, the program was gone).
std::optional<json> post(int port, const std::string& op, const json& args, const std::optional<std::string>& token,
                         int timeout_s = 60);
// The answer's data; throws with the operation and its error when it did not answer ok.
json call(int port, const std::string& op, const json& args = json::object(),
          const std::optional<std::string>& token = std::nullopt);

// The program on `dir` (created when missing), its standard error appended to dir + ".log".
std::unique_ptr<support::BridgeProgram> start(const std::string& dir);

struct Person {
  std::string username, role, token;
};
// Every active person of the sample, signed in with the sample's password.
std::vector<Person> sign_in_everyone(int port);

// A sample centre built by the program in `dir`, which is then stopped the ordinary way, so that
// each run can start from a copy of it.
void build_sample(const std::string& dir);
// A copy of the workspace folder's database files.
void copy_workspace(const std::string& from, const std::string& to);
// A new folder under the system's temporary folder.
std::string temp_folder(const std::string& stem);

// The workspace as the program would open it again (the same start-up checks), for reading what
// the killed program left; "ok" or the first line of PRAGMA integrity_check.
struct Reopened {
  std::unique_ptr<Db> db;
  std::string integrity;
};
Reopened reopen(const std::string& dir);

// Milliseconds since `t0`.
double ms_since(std::chrono::steady_clock::time_point t0);
// A command-line value "--name=value", or the fallback.
std::string flag(int argc, char** argv, const std::string& name, const std::string& fallback);

}  // namespace crm::hostile
