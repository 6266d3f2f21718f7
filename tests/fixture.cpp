/*
 * Gives each test a workspace of its own on disk, an App opened on it and a way to send operations
 * through the program's router. SetUp fixes the clock before the workspace is opened, and TearDown
 * lets go of the App before the folder is deleted. call and call_error send the same request and
 * differ in what they make of a refusal. sign_in_as writes the user and the session straight into
 * the tables, and the token it returns is what a later call passes along.
 */
#include "fixture.h"

#include <cstdlib>
#include <filesystem>

#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/schema.h"
#include "db/session.h"
#include "lib/router.h"
#include "lib/startup.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::test {

// Every test runs with the program's hooks, whatever fixture it uses.
const bool hooks_registered = [] {
  register_start_up_hooks();
  return true;
}();

std::string make_temp_dir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "crm-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  return tmpl;
}

void Workspace::SetUp() {
  set_test_clock(kFixedNow);
  dir = make_temp_dir();
  app = std::make_shared<App>();
  app->data_dir = dir;
  app->db = open_workspace(dir);
  load_workspace_state(*app);
}

void Workspace::TearDown() {
  app.reset();
  std::error_code ec;
  // With an error code a failed removal does not throw, and the clock is still released.
  std::filesystem::remove_all(dir, ec);
  set_test_clock(std::nullopt);
}

json Workspace::call(const std::string& op, const json& args, const std::optional<std::string>& token) {
  OpAnswer a = dispatch_op(*app, op, args, token);
  EXPECT_TRUE(a.ok) << op << ": " << a.error;
  return std::move(a.data).value();
}

std::string Workspace::call_error(const std::string& op, const json& args, const std::optional<std::string>& token) {
  OpAnswer a = dispatch_op(*app, op, args, token);
  return a.ok ? std::string() : a.error;
}

std::string Workspace::sign_in_as(const std::string& username, const std::string& role) {
  const int64_t id = insert_row(db(), "users",
                                {{"username", username},
                                 {"password_hash", ""},
                                 {"full_name", username + " Person"},
                                 {"role", role},
                                 {"created_at", now_iso()}});
  const std::string token = new_uuid_v4();
  // The table holds the token's digest, so the raw token has to be returned here or it is lost.
  insert_row(db(), "sessions", {{"token", token_digest(token)}, {"user_id", id}, {"created_at", now_iso()}});
  return token;
}

}  // namespace crm::test
