// The real program as a child process with --bridge on a loopback port, for the tests and
// the benchmarks that talk to it over HTTP. The child gets the caller's environment without
// any ORRINVALE_CRM_* setting (so a developer's own workspace is never touched), plus the
// data folder and the extra settings given, which replace inherited ones of the same name.
// Its session bus is an address nobody listens on unless the extra settings name one. Ended (TERM, then KILL) when this
// goes away.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace crm::support {

// A port nobody listens on: the kernel's choice for port 0, released at once; -1 on failure.
int free_loopback_port();

class BridgeProgram {
 public:
  // `extra_env` holds NAME=VALUE lines; standard error goes to `err_path` (appended).
  BridgeProgram(const std::string& binary, const std::string& data_dir, int port, const std::string& err_path,
                const std::vector<std::string>& extra_env = {});
  ~BridgeProgram();
  BridgeProgram(const BridgeProgram&) = delete;
  BridgeProgram& operator=(const BridgeProgram&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }

  // Milliseconds from the start to the banner on standard output; none when the program ended
  // or the time ran out first.
  std::optional<double> wait_for_banner(std::chrono::milliseconds timeout);
  // The exit status once the program has ended by itself; none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  void stop();
  // Ends the program at once with SIGKILL, as a crash or a power cut would, and reaps it.
  void kill_now();
  // What the program wrote so far: standard output, then standard error.
  std::string output();

 private:
  void drain(int wait_ms);
  bool reap(bool block);

  int port_;
  pid_t pid_ = -1;
  int exit_status_ = -1;
  int out_fd_ = -1;
  std::string out_;
  std::string err_path_;
  std::chrono::steady_clock::time_point started_;
};

// The program on a free port, tried up to three times since the port may be taken again
// before the child binds it. Throws when it never shows its banner.
std::unique_ptr<BridgeProgram> start_bridge_program(const std::string& binary, const std::string& data_dir,
                                                    const std::string& err_path,
                                                    const std::vector<std::string>& extra_env = {},
                                                    std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                                    double* startup_ms = nullptr);

}  // namespace crm::support
