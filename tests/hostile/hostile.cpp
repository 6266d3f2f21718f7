/*
 * Drives the real program from outside: starts the binary on a folder, posts JSON to /call on the
 * loopback port, and opens the database file afterwards. post() turns a broken connection, a bad
 * status or an unreadable body into an empty result; call() builds on it and throws for those and
 * for error envelopes. The sample has to be in the workspace before sign_in_everyone() can find
 * accounts.
 */
#include "hostile.h"

#include <httplib.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>

#include "db/members.h"

namespace crm::hostile {

std::optional<json> post(int port, const std::string& op, const json& args, const std::optional<std::string>& token,
                         int timeout_s) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(timeout_s);
  client.set_write_timeout(timeout_s);
  // A missing token is sent as JSON null, so the key is there in every request.
  const std::string body = json{{"op", op}, {"args", args}, {"token", token ? json(*token) : json(nullptr)}}.dump();
  auto res = client.Post("/call", body, "text/plain");
  if (!res || res->status != 200) return std::nullopt;
  json envelope = json::parse(res->body, nullptr, false);
  if (!envelope.is_object()) return std::nullopt;
  return envelope;
}

json call(int port, const std::string& op, const json& args, const std::optional<std::string>& token) {
  const std::optional<json> envelope = post(port, op, args, token);
  if (!envelope) throw std::runtime_error(op + ": no answer");
  // Compared with true, so an envelope without `ok` throws as well.
  if ((*envelope)["ok"] != true) throw std::runtime_error(op + ": " + envelope->value("error", std::string("?")));
  return (*envelope)["data"];
}

std::unique_ptr<support::BridgeProgram> start(const std::string& dir) {
  std::filesystem::create_directories(dir);
  return support::start_bridge_program(CRM_BINARY, dir, dir + ".log");
}

std::vector<Person> sign_in_everyone(int port) {
  std::vector<Person> out;
  for (const json& account : call(port, "auth.accounts")) {
    Person p{account["username"], account["role"], ""};
    p.token = call(port, "auth.login", {{"username", p.username}, {"password", account["password"]}})["token"];
    out.push_back(std::move(p));
  }
  // Callers take front() or a modulus of the size, so an empty list must not reach them.
  if (out.empty()) throw std::runtime_error("auth.accounts: nobody to sign in as");
  return out;
}

void build_sample(const std::string& dir) {
  auto program = start(dir);
  call(program->port(), "workspace.start_sample");
  program->stop();
}

void copy_workspace(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(to);
  // Committed pages can still be in the -wal file, so it goes with the main file; one that does
  // not exist is skipped.
  for (const char* file : {"crm.db", "crm.db-wal", "crm.db-shm"}) {
    const std::filesystem::path source = std::filesystem::path(from) / file;
    if (std::filesystem::exists(source))
      std::filesystem::copy_file(source, std::filesystem::path(to) / file,
                                 std::filesystem::copy_options::overwrite_existing);
  }
}

std::string temp_folder(const std::string& stem) {
  // mkdtemp writes the chosen name over the six X's in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

Reopened reopen(const std::string& dir) {
  Reopened out;
  out.db = std::make_unique<Db>(Db::open(dir + "/crm.db"));
  const std::vector<json> rows = query_rows(*out.db, "PRAGMA integrity_check");
  out.integrity = rows.empty() ? "no answer" : as_text(rows.front()["integrity_check"]);
  return out;
}

double ms_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string flag(int argc, char** argv, const std::string& name, const std::string& fallback) {
  // The equals sign is part of the match, so `--run=5` is not taken for `runs`. The first match
  // wins.
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).rfind(prefix, 0) == 0) return std::string(argv[i]).substr(prefix.size());
  return fallback;
}

}  // namespace crm::hostile
