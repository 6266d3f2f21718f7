// A fresh workspace in a temporary folder, with the schema applied and the clock fixed. Linking
// fixture.cpp registers the program's start-up hooks (register_start_up_hooks) for every test.
// Helpers only some tests need live in headers of their own (temp_dir.h, statements.h, wait.h),
// so that a change to one rebuilds only the tests that use it.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "db/app.h"
#include "temp_dir.h"

namespace crm::test {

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
