// A fresh workspace in a temporary folder, with the schema applied and the clock fixed. Linking
// fixture.cpp registers the program's start-up hooks (register_start_up_hooks) for every test.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>

#include "db/app.h"
#include "lib/router.h"

namespace crm::test {

// 2026-12-08T11:53:00Z, a Tuesday.
constexpr int64_t kFixedNow = 1796730780;

std::string make_temp_dir();

// The text of every statement the connection runs while `run` runs.
std::set<std::string> statements_run(Db& db, const std::function<void()>& run);
// The details of a statement's query plan, one a line, with its parameters left unbound.
std::string query_plan(Db& db, const std::string& sql);

class Workspace : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  Db& db() { return app->db; }
  // Runs one operation through the router and returns its data, failing the test on an error.
  json call(const std::string& op, const json& args = json::object(), const std::optional<std::string>& token = {});
  // Runs one operation and returns its error text ("" when it succeeded).
  std::string call_error(const std::string& op, const json& args = json::object(),
                         const std::optional<std::string>& token = {});
  // Adds a user and a session for them; returns the raw token.
  std::string sign_in_as(const std::string& username, const std::string& role);

  std::string dir;
  std::shared_ptr<App> app;
};

}  // namespace crm::test
