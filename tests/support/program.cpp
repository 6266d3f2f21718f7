/*
 * Picks a loopback port, starts a binary on it with posix_spawn and a rebuilt environment, and
 * watches it through two channels: a pipe for standard output and a file for standard error. The
 * waiting methods loop over drain and reap, which own the changes to the pipe end and the process
 * id once the child runs. A pid_ of -1 means there is no child left to signal or wait for, and an
 * out_fd_ of -1 means the pipe has ended. start_bridge_program ties it together, with a fresh port
 * and a fresh object for each attempt.
 */
#include "program.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace crm::support {

using Clock = std::chrono::steady_clock;

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = -1;
  // sin_port is still zero from the braces, which asks the kernel to pick; getsockname then writes
  // the picked port back into addr, in network byte order.
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

BridgeProgram::BridgeProgram(const std::string& binary, const std::string& data_dir, int port,
                             const std::string& err_path, const std::vector<std::string>& extra_env)
    : port_(port), err_path_(err_path) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child, except for the copy that dup2 makes on
  // descriptor 1, which does not carry the flag. With the parent's write end closed too, the
  // child's exit can show up as end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // A setting given replaces the inherited one; the session bus is one nobody listens on
  // unless the caller names one, so no test reaches the machine's own secret store.
  const std::string bus = "DBUS_SESSION_BUS_ADDRESS";
  // An entry without '=' counts as a name in full, because find gives npos and substr then takes
  // everything.
  auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> given;
  for (const std::string& e : extra_env) given.push_back(name_of(e));
  auto is_given = [&](const std::string& name) { return std::find(given.begin(), given.end(), name) != given.end(); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("ORRINVALE_CRM_", 0) == 0 || name_of(entry) == bus || is_given(name_of(entry))) continue;
    env.push_back(entry);
  }
  env.push_back("ORRINVALE_CRM_DIR=" + data_dir);
  if (!is_given(bus)) env.push_back(bus + "=unix:path=" + data_dir + "/no-session-bus");
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // Takes pointers into the strings of env, so env must be complete by now: a later push_back
  // could move the strings and leave envp dangling.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = binary, flag = "--bridge", port_text = std::to_string(port);
  char* argv[] = {bin.data(), flag.data(), port_text.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  started_ = Clock::now();
  const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_fd_ = fds[0];
  // posix_spawn reports its error as the return value. The destructor does not run when a
  // constructor throws, so the pipe end has to be closed by hand on this path.
  if (rc != 0) {
    pid_ = -1;
    ::close(out_fd_);
    throw std::runtime_error("could not start " + bin);
  }
}

BridgeProgram::~BridgeProgram() {
  stop();
  if (out_fd_ >= 0) ::close(out_fd_);
}

// Reads what standard output holds, waiting up to `wait_ms` for the first bytes; the pipe
// is emptied so that a talkative child never blocks on it.
void BridgeProgram::drain(int wait_ms) {
  // With the pipe gone there is nothing to poll, so the sleep keeps the loops in wait_exit and
  // stop from spinning.
  if (out_fd_ < 0 && wait_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  while (out_fd_ >= 0) {
    pollfd p{out_fd_, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return;
    char buf[4096];
    const ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
      ::close(out_fd_);
      out_fd_ = -1;
      return;
    }
    out_.append(buf, static_cast<size_t>(n));
    // Waits for the first chunk alone; later rounds take what is already there and return as soon
    // as poll finds nothing.
    wait_ms = 0;
  }
}

bool BridgeProgram::reap(bool block) {
  // Once reaped, the child is not waited for again and the kept exit status stands.
  if (pid_ <= 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  pid_ = -1;
  // An exit with code 3 gives 3; an end by a signal gives -1.
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

std::optional<double> BridgeProgram::wait_for_banner(std::chrono::milliseconds timeout) {
  const std::string banner = "bridge on http://127.0.0.1:" + std::to_string(port_);
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    drain(20);
    // Searches all output so far, since the banner may arrive split over two reads.
    if (out_.find(banner) != std::string::npos)
      return std::chrono::duration<double, std::milli>(Clock::now() - started_).count();
    if (out_fd_ < 0 || reap(false)) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<int> BridgeProgram::wait_exit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    drain(20);
    if (reap(false)) return exit_status_;
  }
  return std::nullopt;
}

void BridgeProgram::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // A silent child gets about three seconds, 150 rounds of 20 ms, before SIGKILL. Draining
  // meanwhile lets it finish writes that would otherwise block its exit.
  for (int i = 0; i < 150; ++i) {
    drain(20);
    if (reap(false)) return;
  }
  ::kill(pid_, SIGKILL);
  reap(true);
}

void BridgeProgram::kill_now() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  reap(true);
}

std::string BridgeProgram::output() {
  drain(0);
  std::ifstream in(err_path_);
  std::stringstream err;
  err << in.rdbuf();
  return out_ + err.str();
}

std::unique_ptr<BridgeProgram> start_bridge_program(const std::string& binary, const std::string& data_dir,
                                                    const std::string& err_path,
                                                    const std::vector<std::string>& extra_env,
                                                    std::chrono::milliseconds timeout, double* startup_ms) {
  std::string last_output;
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int port = free_loopback_port();
    if (port <= 0) continue;
    auto program = std::make_unique<BridgeProgram>(binary, data_dir, port, err_path, extra_env);
    if (auto ms = program->wait_for_banner(timeout)) {
      if (startup_ms) *startup_ms = *ms;
      return program;
    }
    // Standard error is appended to one file, so this text also holds what earlier attempts wrote
    // there. The object goes away at the end of the round, which stops its child before the next
    // one starts on the same data folder.
    last_output = program->output();
  }
  throw std::runtime_error("the program did not start its bridge:\n" + last_output);
}

}  // namespace crm::support
