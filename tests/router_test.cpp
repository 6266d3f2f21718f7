// The router's order, the open operations and one transaction per operation.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "fixture.h"
#include "lib/bridge.h"

namespace crm {
namespace {

using Router = test::Workspace;

TEST_F(Router, RefusesWithoutAUserBeforeItKnowsTheOperation) {
  const std::string token = sign_in_as("aziza", "agent");
  struct Case {
    std::string op;
    bool with_token;
    std::string error;  // "" for success
  } cases[] = {
      {"", false, "unauthorized: Sign in to continue."},
      {"", true, "not_found: Unknown operation ``."},
      {"nothing", false, "unauthorized: Sign in to continue."},
      {"nothing", true, "not_found: Unknown operation `nothing`."},
      {"leads.list ", true, "not_found: Unknown operation `leads.list `."},
      {"Auth.me", true, "not_found: Unknown operation `Auth.me`."},
      {"auth.me", false, ""},
      {"auth.me", true, ""},
      {"auth.logout", false, "unauthorized: Sign in to continue."},
      {"centre", false, "not_found: Unknown operation `centre`."},
      {"leads.get", false, "unauthorized: Sign in to continue."},
      {"demo.pulse", true, "not_found: Unknown operation `demo.pulse`."},
  };
  for (const Case& c : cases) {
    OpAnswer a = dispatch_op(*app, c.op, json::object(), c.with_token ? std::optional(token) : std::nullopt);
    EXPECT_EQ(a.ok ? "" : a.error, c.error) << "'" << c.op << "'" << (c.with_token ? " with token" : "");
  }
}

TEST_F(Router, AuthMeAnswersTheUserWithoutTheHash) {
  EXPECT_TRUE(call("auth.me").is_null());
  EXPECT_TRUE(call("auth.me", json::object(), std::string("")).is_null());
  json me = call("auth.me", json::object(), sign_in_as("aziza", "admin"));
  EXPECT_EQ(me["username"], "aziza");
  EXPECT_EQ(me["active"], true);
  EXPECT_FALSE(me.contains("password_hash"));
}

TEST_F(Router, AFailureHalfWayRollsBackTheWholeOperation) {
  OpAnswer a = answer_for_exception([&] {
    try {
      run_in_transaction(*app, [](Db& db) -> json {
        put_setting(db, "centre_name", "Half written");
        throw std::runtime_error("disk on fire");
      });
    } catch (...) {
      return std::current_exception();
    }
    return std::exception_ptr();
  }());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, "error: disk on fire");
  EXPECT_FALSE(get_setting(db(), "centre_name").has_value());
  // The lock is free and the next operation works.
  EXPECT_TRUE(call("auth.me").is_null());
  run_in_transaction(*app, [](Db& db) -> json {
    put_setting(db, "centre_name", "Whole");
    return nullptr;
  });
  EXPECT_EQ(get_setting(db(), "centre_name"), json("Whole"));
}

TEST_F(Router, BridgeAnswerShapes) {
  struct Case {
    std::string method;
    std::string body;
    std::string reply;
  } cases[] = {
      {"GET", "", R"({"data":"Orrinvale CRM core","ok":true})"},
      {"OPTIONS", "", R"({"data":"Orrinvale CRM core","ok":true})"},
      {"POST", "", R"({"error":"invalid: The request is not JSON.","ok":false})"},
      {"POST", "{nope", R"({"error":"invalid: The request is not JSON.","ok":false})"},
      {"POST", "\xff\xfe", R"({"error":"invalid: The request could not be read.","ok":false})"},
      {"POST", "[1,2]", R"({"error":"unauthorized: Sign in to continue.","ok":false})"},
      {"POST", "42", R"({"error":"unauthorized: Sign in to continue.","ok":false})"},
      {"POST", R"({"op":"auth.me"})", R"({"data":null,"ok":true})"},
      {"POST", R"({"op":"auth.me","token":5})", R"({"data":null,"ok":true})"},
      {"POST", R"({"op":"leads.list","args":{}})", R"({"error":"unauthorized: Sign in to continue.","ok":false})"},
  };
  for (const Case& c : cases) {
    BridgeReply r = bridge_request(*app, c.method, c.body);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, c.reply) << c.method << " " << c.body;
  }
}

TEST(BridgeOrigin, OnlyLoopbackPagesAreAnswered) {
  struct Case {
    std::string origin;
    bool has_origin;
    std::string host;
    std::optional<std::string> allowed;
  } cases[] = {
      {"", false, "127.0.0.1:5184", "*"},
      {"", false, "localhost:5184", "*"},
      {"", false, "[::1]:5184", "*"},
      {"http://127.0.0.1:5183", true, "127.0.0.1:5184", "http://127.0.0.1:5183"},
      {"http://localhost:4173", true, "127.0.0.1:5184", "http://localhost:4173"},
      {"orrinvale://app", true, "127.0.0.1:5184", "orrinvale://app"},
      {"http://evil.example", true, "127.0.0.1:5184", std::nullopt},
      {"http://127.0.0.1.evil.example:80", true, "127.0.0.1:5184", std::nullopt},
      {"null", true, "127.0.0.1:5184", std::nullopt},
      {"", false, "evil.example:5184", std::nullopt},  // DNS rebinding
      {"", false, "127.0.0.1:80", std::nullopt},
      {"", false, "", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(accepted_origin(c.origin, c.has_origin, c.host, 5184), c.allowed) << c.origin << " / " << c.host;
}

}  // namespace
}  // namespace crm
