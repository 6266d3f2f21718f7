// Token lookup, the role guards, the acting user and the Argon2id password hashes.
#include <argon2.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "db/clock.h"
#include "db/session.h"
#include "fixture.h"

namespace crm {
namespace {

using Sessions = test::Workspace;

// Checks three things: how a sign-in token leads to a user, what the role guards make of that
// user, and how passwords are hashed and verified. In the Sessions tests, sign_in_as returns a
// token, session_user turns it into an OpContext, and the guards read the user in that context.
// The lookup also records the acting user id, which is kept per thread, so the test that sets it
// by hand returns it to 0. The tests without the fixture call plain functions and need no
// workspace.
TEST(TokenDigest, IsTheSha256OfTheTokenInLowerHex) {
  // Known digests: the empty text, one block, and texts whose padding takes a second block.
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000, 'a'), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
  };
  for (const auto& [text, hex] : cases) EXPECT_EQ(token_digest(text), hex) << text.size() << " bytes";
}

TEST_F(Sessions, NoTokenAndTheEmptyTokenFindNobodyWithoutAQuery) {
  sign_in_as("aziza", "agent");
  // With the sessions table gone, only a real lookup can fail.
  execute_sql(db(), "DROP TABLE sessions");
  // Neither call throws although the table is gone, so both return before any query. A missing
  // token and an empty one are treated alike.
  EXPECT_FALSE(session_user(db(), *app, std::nullopt).user.has_value());
  EXPECT_FALSE(session_user(db(), *app, std::string()).user.has_value());
  // A non-empty token does reach the table, and the failed query surfaces as ApiError. This shows
  // that the two checks above would have failed if they had queried.
  EXPECT_THROW(session_user(db(), *app, std::string("some-token")), ApiError);
}

TEST_F(Sessions, ATokenFindsItsActiveUserWithoutTheHash) {
  const std::string token = sign_in_as("aziza", "agent");
  OpContext ctx = session_user(db(), *app, token);
  ASSERT_TRUE(ctx.user.has_value());
  EXPECT_EQ((*ctx.user)["username"], "aziza");
  EXPECT_EQ((*ctx.user)["active"], true);
  EXPECT_FALSE(ctx.user->contains("password_hash"));
  // An unknown token is not an error at this level: the context just has no user, and refusing is
  // left to the guards.
  EXPECT_FALSE(session_user(db(), *app, std::string("unknown")).user.has_value());
  // The table holds the digest: the digest itself is not a token.
  EXPECT_FALSE(session_user(db(), *app, token_digest(token)).user.has_value());

  // Deactivating the user does not delete the session, so the lookup has to check `active` each
  // time and not rely on the check at sign-in.
  execute_sql(db(), "UPDATE users SET active = 0 WHERE username = 'aziza'");
  EXPECT_FALSE(session_user(db(), *app, token).user.has_value());
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sessions"), 1);  // the row stays, the token stops working
  EXPECT_EQ(call_error("leads.list", json::object(), token), "unauthorized: Sign in to continue.");
}

TEST_F(Sessions, TheActingUserBelongsToTheOperation) {
  const std::string token = sign_in_as("aziza", "agent");
  const int64_t id = query_int(db(), "SELECT id FROM users WHERE username = 'aziza'");
  // A marker that differs from 0 and from the user's id, so a leftover value can be told from one
  // written by a lookup.
  set_acting_user_id(-5);
  {
    // The scope starts at 0 whatever the thread held before. The lookup inside it writes the found
    // id, and leaving the block brings -5 back.
    ActingUserScope scope;
    EXPECT_EQ(acting_user_id(), 0);
    session_user(db(), *app, token);
    EXPECT_EQ(acting_user_id(), id);
  }
  EXPECT_EQ(acting_user_id(), -5);
  // An operation through the router leaves nothing behind on its thread.
  call("auth.me", json::object(), token);
  EXPECT_EQ(acting_user_id(), -5);
  // Another thread's lookup does not touch this thread's acting user.
  int64_t seen_there = 0;
  std::thread other([&] {
    session_user(db(), *app, token);
    seen_there = acting_user_id();
  });
  // The join must come before the checks: it orders the other thread's write to seen_there before
  // the read here.
  other.join();
  EXPECT_EQ(seen_there, id);
  EXPECT_EQ(acting_user_id(), -5);
  // Later tests run on this same thread, so the marker must not outlive this one.
  set_acting_user_id(0);
}

TEST_F(Sessions, RoleGuards) {
  // A null json leaves ctx.user empty, which is the signed-out case. Other values become the user
  // as they stand, malformed ones included.
  auto ctx_for = [&](const json& user) {
    OpContext ctx{std::nullopt, db(), *app};
    if (!user.is_null()) ctx.user = user;
    return ctx;
  };
  // Both guards need an `id` that is a whole number, and they report its lack as unauthorized
  // before the role counts. is_admin looks at the role alone: with id "3" and role "admin" both
  // guards refuse, yet is_admin is true. The role is compared exactly, so "Admin" is not "admin".
  struct Case {
    json user;
    std::string require_user;  // error text, "" for success
    std::string require_leadership;
    bool admin;
  } cases[] = {
      {nullptr, "unauthorized: Sign in to continue.", "unauthorized: Sign in to continue.", false},
      {{{"id", 3}, {"role", "agent"}}, "", "forbidden: Only the centre's leadership can do this.", false},
      {{{"id", 3}, {"role", "admin"}}, "", "", true},
      {{{"id", 3}, {"role", "Admin"}}, "", "forbidden: Only the centre's leadership can do this.", false},
      {{{"id", 3}}, "", "forbidden: Only the centre's leadership can do this.", false},
      {{{"id", "3"}, {"role", "admin"}},
       "unauthorized: Sign in to continue.",
       "unauthorized: Sign in to continue.",
       true},
      {{{"id", 3.5}, {"role", "admin"}},
       "unauthorized: Sign in to continue.",
       "unauthorized: Sign in to continue.",
       true},
      {{{"role", "admin"}}, "unauthorized: Sign in to continue.", "unauthorized: Sign in to continue.", true},
  };
  // Success becomes an empty text, so one comparison covers both outcomes. Only ApiError is
  // caught; an exception of another type fails the test.
  auto error_of = [](auto&& fn) {
    try {
      fn();
      return std::string();
    } catch (const ApiError& e) {
      return e.text();
    }
  };
  for (const Case& c : cases) {
    OpContext ctx = ctx_for(c.user);
    EXPECT_EQ(error_of([&] { require_user_id(ctx); }), c.require_user) << c.user.dump();
    EXPECT_EQ(error_of([&] { require_admin(ctx); }), c.require_leadership) << c.user.dump();
    EXPECT_EQ(is_admin(ctx), c.admin) << c.user.dump();
  }
  EXPECT_EQ(require_user_id(ctx_for({{"id", 42}})), 42);
}

TEST(PasswordHash, IsArgon2idInThePhcForm) {
  // The password holds a two-byte UTF-8 character. The escape \xA9 ends at the `s` because that is
  // no hex digit; a letter from a to f there would be read as part of the escape.
  const std::string hash = hash_password("s\xC3\xA9same-open");
  // In Base64 without padding, a 16-byte salt takes 22 characters and a 32-byte hash 43. The
  // memory cost m counts KiB, so 19456 is 19 MiB. New parameters in hash_password need a matching
  // change here.
  const std::regex phc(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})");
  EXPECT_TRUE(std::regex_match(hash, phc)) << hash;
  EXPECT_TRUE(verify_password("s\xC3\xA9same-open", hash));
  // The trailing space counts: passwords are not trimmed before they are compared.
  EXPECT_FALSE(verify_password("s\xC3\xA9same-open ", hash));
  EXPECT_FALSE(verify_password("", hash));
  // A fresh salt every time.
  EXPECT_NE(hash_password("s\xC3\xA9same-open"), hash);
}

TEST(PasswordHash, VerificationUsesTheParametersOfTheStoredHash) {
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string password = "old-account";
  struct Case {
    argon2_type type;
    uint32_t t, m, p;
  } cases[] = {{Argon2_id, 1, 1024, 1}, {Argon2_id, 3, 4096, 2}, {Argon2_i, 2, 2048, 1}, {Argon2_d, 1, 1024, 1}};
  // Variant and costs come from the encoded text, so hashes made with other settings than those of
  // hash_password still verify.
  for (const Case& c : cases) {
    char encoded[256];
    // The null pointer skips the raw hash output, since only the encoded text is wanted; 32 is the
    // hash length in bytes.
    ASSERT_EQ(argon2_hash(c.t, c.m, c.p, password.data(), password.size(), salt, sizeof salt, nullptr, 32, encoded,
                          sizeof encoded, c.type, ARGON2_VERSION_13),
              ARGON2_OK);
    EXPECT_TRUE(verify_password(password, encoded)) << encoded;
    EXPECT_FALSE(verify_password("other-account", encoded)) << encoded;
  }
}

TEST(PasswordHash, TextsThatAreNotAHashNeverMatch) {
  const std::string good = hash_password("right-pass");
  // Each text must give false, not an exception. Cutting ten characters from `good` leaves 33 of
  // the 43 hash characters, and substr(10) drops exactly "$argon2id$", so only the variant name
  // differs there.
  const std::string cases[] = {
      "",
      "right-pass",
      "$argon2id$v=19$m=19456,t=2,p=1$",
      "$argon2id$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA",
      good.substr(0, good.size() - 10),
      "$argon2x$" + good.substr(10),
      "$bcrypt$v=19$m=19456,t=2,p=1$c2FsdHNhbHRzYWx0c2FsdA$aGFzaA",
  };
  for (const std::string& stored : cases) EXPECT_FALSE(verify_password("right-pass", stored)) << stored;
}

TEST(Tokens, AreVersionFourUuidsFromTheSecureSource) {
  const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string t = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(t, v4)) << t;
    seen.insert(t);
  }
  // The set drops duplicates, so a size of 200 means that no token came up twice.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(token_digest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(StripPasswordHash, RemovesOnlyThatKeyOfAnObject) {
  // The expected value stands in parentheses because the macro would otherwise split its arguments
  // at the comma inside the braces.
  EXPECT_EQ(strip_password_hash({{"id", 1}, {"password_hash", "x"}}), (json{{"id", 1}}));
  EXPECT_EQ(strip_password_hash(json::array({"password_hash"})), json::array({"password_hash"}));
  EXPECT_EQ(strip_password_hash("password_hash"), json("password_hash"));
  EXPECT_TRUE(strip_password_hash(nullptr).is_null());
}

}  // namespace
}  // namespace crm
