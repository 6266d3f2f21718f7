// Local sign-in, sign-out, the sample's account list, password changes and the team's
// accounts, through the real router.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "db/clock.h"
#include "db/config.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "lib/router.h"

namespace crm {
namespace {

// Runs the account operations through the router against the fixture's database and checks both
// the answers and the rows left behind. The helpers seed people straight into the users table,
// sign them in through auth.login and count their sessions, so a test can tell a refused request
// from one that changed something. Refusals are compared as whole texts, the kind before the colon
// included, because the wording and the order of the checks are part of what is tested. The linked
// state is one flag in sync_control, switched on after the tokens are made, since sign-in on a
// linked device goes to the centre.
class Accounts : public test::Workspace {
 protected:
  // Writes the row directly, past the checks of users.save, so a test can start with a closed
  // account or with any password. The password is hashed as the real operations expect, which lets
  // login work on the result. Returns the new row's id; columns not named here keep the table's
  // defaults.
  int64_t add_user(const std::string& username, const std::string& role, const std::string& password,
                   bool active = true) {
    return insert_row(db(), "users",
                      {{"username", username},
                       {"password_hash", hash_password(password)},
                       {"full_name", username + " Person"},
                       {"role", role},
                       {"active", active},
                       {"created_at", now_iso()}});
  }
  // Goes through the real sign-in, so each successful call opens one more session for the person
  // and returns its raw token. Tests call it twice to get two sessions side by side.
  std::string login(const std::string& username, const std::string& password) {
    return call("auth.login", {{"username", username}, {"password", password}})["token"].get<std::string>();
  }
  // An absent value reads as an empty text, so callers can compare hashes before and after an
  // operation without handling an optional.
  std::string stored_hash(int64_t id) {
    return query_text(db(), "SELECT password_hash FROM users WHERE id = ?1", {id}).value_or("");
  }
  // Counts rows by person, not by token. A zero therefore shows that sessions were removed from
  // the table, not just that one token stopped working.
  int64_t sessions_of(int64_t id) { return query_int(db(), "SELECT COUNT(*) FROM sessions WHERE user_id = ?1", {id}); }
  // Sets only the flag on the existing row 1; no centre is contacted. Call it after the local
  // sign-ins a test needs, because auth.login takes the centre's path once the device is linked.
  void link_device() { execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1"); }
  // Wraps the person under the `user` key, where users.save looks for the fields. An `id` inside
  // means changing that person; without one a new person is added.
  json save(const std::string& token, const json& user) { return call("users.save", {{"user", user}}, token); }
  // The counterpart of save for requests that must be refused: it gives the error text, such as
  // "conflict: That username is already taken.".
  std::string save_error(const std::string& token, const json& user) {
    return call_error("users.save", {{"user", user}}, token);
  }
};

// The name is normalised but the password is not: "  AZIZA \t" becomes "aziza" and matches, while
// "secret1 " with its trailing space fails. Unknown extra arguments are ignored.
TEST_F(Accounts, SignInMatchesTheTrimmedLowerCaseNameAndTheExactPassword) {
  add_user("aziza", "agent", "secret1");
  add_user("closed", "agent", "secret1", false);
  struct Case {
    // Holds any JSON, not just an object, so that the last case can pass null as the whole
    // argument document.
    json args;
    bool ok;
  } cases[] = {
      {{{"username", "aziza"}, {"password", "secret1"}}, true},
      {{{"username", "  AZIZA \t"}, {"password", "secret1"}}, true},
      {{{"username", "Aziza"}, {"password", "secret1"}, {"new_password", "ignored"}}, true},
      {{{"username", "aziza"}, {"password", "secret1 "}}, false},
      {{{"username", "aziza"}, {"password", "Secret1"}}, false},
      {{{"username", "aziza"}, {"password", "wrong"}}, false},
      {{{"username", "aziza"}, {"password", 123}}, false},
      {{{"username", "aziza"}}, false},
      {{{"username", "closed"}, {"password", "secret1"}}, false},
      {{{"username", "nobody"}, {"password", "secret1"}}, false},
      {json::object(), false},
      {nullptr, false},
  };
  // Uses dispatch_op directly because the table mixes accepted and refused sign-ins, and the
  // answer's ok flag has to be compared in both.
  for (const Case& c : cases) {
    OpAnswer a = dispatch_op(*app, "auth.login", c.args, std::nullopt);
    EXPECT_EQ(a.ok, c.ok) << c.args.dump();
    if (!c.ok) {
      // Unknown name, wrong password, closed account and missing or mistyped arguments all give
      // this one text, so the answer does not tell whether an account exists.
      EXPECT_EQ(a.error, "invalid: The username or password is not right.") << c.args.dump();
    }
  }
}

TEST_F(Accounts, SignInGivesARawTokenAndStoresOnlyItsDigest) {
  const int64_t id = add_user("aziza", "agent", "secret1");
  json answer = call("auth.login", {{"username", "aziza"}, {"password", "secret1"}});
  const std::string token = answer["token"].get<std::string>();
  // The pattern is a version 4 UUID in lower case: the third group starts with the version digit 4
  // and the fourth with 8, 9, a or b, the variant bits.
  EXPECT_TRUE(
      std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << token;
  EXPECT_EQ(answer["user"]["id"], id);
  EXPECT_EQ(answer["user"]["username"], "aziza");
  EXPECT_FALSE(answer["user"].contains("password_hash"));
  // Looking up the raw token must find nothing and looking up its digest exactly one row. The
  // auth.me call below still takes the raw token, so the digest has to be computed on the way in.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sessions WHERE token = ?1", {token}), 0);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sessions WHERE token = ?1", {token_digest(token)}), 1);
  EXPECT_EQ(call("auth.me", json::object(), token)["id"], id);
}

// Two sessions for one person and one for another separate the two possible scopes: signing out
// with the second token must also end the first, and must leave the other person signed in.
TEST_F(Accounts, SignOutEndsEverySessionOfThePerson) {
  const int64_t id = add_user("aziza", "agent", "secret1");
  add_user("bobur", "agent", "secret1");
  const std::string first = login("aziza", "secret1");
  const std::string second = login("aziza", "secret1");
  const std::string other = login("bobur", "secret1");
  EXPECT_NE(first, second);
  EXPECT_TRUE(call("auth.logout", json::object(), second).is_null());
  EXPECT_EQ(sessions_of(id), 0);
  EXPECT_TRUE(call("auth.me", json::object(), first).is_null());
  // A dead token is treated differently by the two operations: auth.me answers null, so a caller
  // can ask who is signed in without an error, while auth.logout refuses.
  EXPECT_EQ(call_error("auth.logout", json::object(), first), "unauthorized: Sign in to continue.");
  EXPECT_EQ(call("auth.me", json::object(), other)["username"], "bobur");
}

// The insertion order and the mix of roles are chosen so that the order of the list can be
// checked, and one account is closed so that its absence can be.
TEST_F(Accounts, SampleAccountsAreListedOnlyInTheSampleWorkspace) {
  add_user("zarina", "agent", "quillnest");
  add_user("director", "admin", "quillnest");
  add_user("gone", "agent", "quillnest", false);
  add_user("bekzod", "agent", "quillnest");
  const std::string token = sign_in_as("lead", "admin");
  // Outside the sample the answer is an empty list and not an error, and a leadership token makes
  // no difference.
  EXPECT_EQ(call("auth.accounts"), json::array());
  EXPECT_EQ(call("auth.accounts", json::object(), token), json::array());
  put_setting(db(), "is_demo", 1);  // a number is not the flag
  EXPECT_EQ(call("auth.accounts"), json::array());

  // Only the JSON value true turns the list on. It is then readable without a token, as it is
  // needed before anyone has signed in.
  put_setting(db(), "is_demo", true);
  json list = call("auth.accounts");
  std::vector<std::string> names;
  for (const json& entry : list) {
    names.push_back(entry["username"].get<std::string>());
    EXPECT_EQ(entry["password"], "quillnest");
    EXPECT_TRUE(entry.contains("full_name") && entry.contains("role") && entry.contains("title"));
    EXPECT_FALSE(entry.contains("password_hash"));
  }
  // Leadership comes first, then agents, each in the order they were added. An alphabetical list
  // would put bekzod before zarina; the closed account "gone" is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"director", "lead", "zarina", "bekzod"}));
  // Every listed account signs in with the password the list shows.
  EXPECT_FALSE(login("zarina", list[2]["password"].get<std::string>()).empty());
}

TEST_F(Accounts, TheSamplePasswordIsConfigurable) {
  // Expects the default, so the test needs the environment variable to be unset when it starts.
  EXPECT_EQ(sample_password(), "quillnest");
  // The variable is read on each call and not kept from the first one, so the change shows at once
  // in sample_password and in auth.accounts.
  setenv("ORRINVALE_CRM_SAMPLE_PASSWORD", "larkspur", 1);
  EXPECT_EQ(sample_password(), "larkspur");
  put_setting(db(), "is_demo", true);
  sign_in_as("director", "admin");
  // The list shows the configured sample password; it cannot come from the account, which holds no
  // readable password.
  EXPECT_EQ(call("auth.accounts")[0]["password"], "larkspur");
  setenv("ORRINVALE_CRM_SAMPLE_PASSWORD", "", 1);
  EXPECT_EQ(sample_password(), "quillnest");
  // The environment belongs to the whole process, so a value left behind would reach later tests
  // that expect the default, such as the account list.
  unsetenv("ORRINVALE_CRM_SAMPLE_PASSWORD");
}

// Opens two sessions first, so that the successful change can be seen to keep the one that asked
// and end the other.
TEST_F(Accounts, ChangingOnesPasswordChecksTheCurrentOneAndEndsOtherSessions) {
  const int64_t id = add_user("aziza", "agent", "secret1");
  const std::string here = login("aziza", "secret1");
  const std::string elsewhere = login("aziza", "secret1");
  const std::string before = stored_hash(id);
  // The current password is checked before the new one, and a missing one counts as wrong. "five5"
  // has five characters, one short of the limit; a missing or numeric `next` gets the same length
  // message instead of a type error.
  struct Case {
    json args;
    std::string error;
  } refusals[] = {
      {{{"current", "wrong"}, {"next", "another1"}}, "invalid: The current password is not right."},
      {{{"current", "secret1 "}, {"next", "another1"}}, "invalid: The current password is not right."},
      {{{"next", "another1"}}, "invalid: The current password is not right."},
      {{{"current", "secret1"}, {"next", "five5"}}, "invalid: A password needs at least six characters."},
      {{{"current", "secret1"}}, "invalid: A password needs at least six characters."},
      {{{"current", "secret1"}, {"next", 123456}}, "invalid: A password needs at least six characters."},
  };
  for (const Case& c : refusals) EXPECT_EQ(call_error("auth.change_password", c.args, here), c.error) << c.args.dump();
  // Six refusals in a row must leave the hash as it was and both sessions open; a check placed
  // after the write or after the session clean-up would show here.
  EXPECT_EQ(stored_hash(id), before);
  EXPECT_EQ(sessions_of(id), 2);

  EXPECT_TRUE(call("auth.change_password", {{"current", "secret1"}, {"next", "another1"}}, here).is_null());
  EXPECT_NE(stored_hash(id), before);
  EXPECT_TRUE(verify_password("another1", stored_hash(id)));
  // The calling session stays; every other one ends.
  EXPECT_EQ(call("auth.me", json::object(), here)["id"], id);
  // The session that did not ask for the change is gone, so whoever held it must sign in again
  // with the new password.
  EXPECT_TRUE(call("auth.me", json::object(), elsewhere).is_null());
  EXPECT_EQ(call_error("auth.login", {{"username", "aziza"}, {"password", "secret1"}}),
            "invalid: The username or password is not right.");
  EXPECT_FALSE(login("aziza", "another1").empty());
}

// Both tokens are made before linking, because they have to be local sessions. The refusals then
// show that the linked state itself decides, whatever the role or the arguments.
TEST_F(Accounts, LinkedDeviceRefusesPasswordChangesAndAccountRemoval) {
  add_user("aziza", "agent", "secret1");
  const std::string agent = login("aziza", "secret1");
  const std::string admin = sign_in_as("director", "admin");
  link_device();
  EXPECT_EQ(call_error("auth.change_password", {{"current", "secret1"}, {"next", "another1"}}, agent),
            "invalid: This app signs in with your Orrinvale account: change your password in Vendrel or Tamsel.");
  const std::string centre_accounts =
      "invalid: Team accounts are your centre's: add people and give them roles in Vendrel, and they sign in here "
      "with their Orrinvale account.";
  // The linked refusal comes before the leadership test and before the arguments.
  EXPECT_EQ(call_error("users.delete", json::object(), agent), centre_accounts);
  // Leadership with a well-formed id gets the same refusal as the agent without one, so no request
  // reaches the removal.
  EXPECT_EQ(call_error("users.delete", {{"id", 1}}, admin), centre_accounts);
}

// Each case breaks a rule of users.save and expects the text of the first check that fails. When
// checks are reordered, cases that break two rules at once, such as an unknown role with no
// password, change their answer.
TEST_F(Accounts, SavingAnAccountIsRefusedWithItsOwnText) {
  const std::string admin = sign_in_as("director", "admin");
  // The id of the signed-in person is needed because several rules depend on whether the target is
  // oneself: leadership may close others or change their role, but not do so to itself.
  const int64_t self = query_int(db(), "SELECT id FROM users WHERE username = 'director'");
  const int64_t other = add_user("bobur", "agent", "secret1");
  const std::string agent = login("bobur", "secret1");
  struct Case {
    std::string token;
    json user;
    std::string error;
  } cases[] = {
      {agent, {{"id", other}, {"full_name", "Me"}}, "forbidden: Only the centre's leadership can do this."},
      {agent,
       {{"username", "x"}, {"full_name", "X"}, {"password", "secret1"}},
       "forbidden: Only the centre's leadership can do this."},
      {admin, {{"id", other}, {"username", "  "}}, "invalid: A username is required."},
      {admin, {{"username", " \t"}, {"full_name", "New"}}, "invalid: A username is required."},
      {admin, {{"id", self}, {"username", " BOBUR "}}, "conflict: That username is already taken."},
      {admin,
       {{"username", "Bobur"}, {"full_name", "Twin"}, {"password", "secret1"}},
       "conflict: That username is already taken."},
      {admin, {{"id", other}, {"role", "boss"}}, "invalid: A person is either leadership or an agent."},
      {admin, {{"id", other}, {"role", ""}}, "invalid: A person is either leadership or an agent."},
      {admin, {{"id", other}, {"role", "Admin"}}, "invalid: A person is either leadership or an agent."},
      {admin, {{"id", other}, {"password", "short"}}, "invalid: A password needs at least six characters."},
      // Five characters of two bytes each are still five characters.
      {admin,
       {{"id", other}, {"password", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}},
       "invalid: A password needs at least six characters."},
      {admin, {{"id", self}, {"role", "agent"}}, "invalid: You cannot take leadership or access away from yourself."},
      {admin, {{"id", self}, {"active", false}}, "invalid: You cannot take leadership or access away from yourself."},
      {admin, {{"full_name", "No Username"}, {"password", "secret1"}}, "invalid: A name and a username are required."},
      {admin,
       {{"username", "noname"}, {"full_name", " "}, {"password", "secret1"}},
       "invalid: A name and a username are required."},
      {admin, {{"username", "nopass"}, {"full_name", "No Pass"}}, "invalid: A new person needs a password."},
      {admin,
       {{"username", "nopass"}, {"full_name", "No Pass"}, {"password", ""}},
       "invalid: A new person needs a password."},
      // Checks run in order: the role before the missing password.
      {admin,
       {{"username", "nopass"}, {"full_name", "No Pass"}, {"role", "owner"}},
       "invalid: A person is either leadership or an agent."},
      {admin, {{"id", 999}, {"full_name", "Ghost"}}, "not_found: That record no longer exists."},
      {admin, nullptr, "invalid: A name and a username are required."},
      // Typed fields are refused by type, naming the field.
      {admin, {{"id", other}, {"active", 0}}, "invalid: `active` must be true or false."},
      {admin, {{"id", other}, {"role", 5}}, "invalid: `role` must be a text."},
      {admin, {{"id", other}, {"username", 123}}, "invalid: `username` must be a text."},
      {admin, {{"id", other}, {"full_name", nullptr}}, "invalid: `full_name` must be a text."},
      {admin, {{"id", other}, {"email", false}}, "invalid: `email` must be a text."},
      {admin, {{"id", other}, {"daily_call_goal", "30"}}, "invalid: `daily_call_goal` must be a whole number."},
      {admin, {{"id", other}, {"monthly_enrol_goal", 2.5}}, "invalid: `monthly_enrol_goal` must be a whole number."},
      {admin, {{"id", other}, {"password", 123456}}, "invalid: `password` must be a text."},
      {admin, {{"id", std::to_string(other)}, {"full_name", "Text id"}}, "invalid: `id` must be a whole number."},
  };
  // Takes a snapshot of the whole table, hashes included, after the setup is complete. Comparing
  // it once after all cases catches a refusal that had already written part of its change.
  const json before = query_rows(db(), "SELECT * FROM users ORDER BY id");
  for (const Case& c : cases) EXPECT_EQ(save_error(c.token, c.user), c.error) << c.user.dump();
  EXPECT_EQ(json(query_rows(db(), "SELECT * FROM users ORDER BY id")), before);
}

// The rule about oneself is aimed at losing leadership or access, not at the fields as such:
// sending one's present role or `active` true along with other changes is accepted.
TEST_F(Accounts, SavingOneselfKeepsLeadershipAndAccess) {
  const std::string admin = sign_in_as("director", "admin");
  const int64_t self = query_int(db(), "SELECT id FROM users WHERE username = 'director'");
  EXPECT_EQ(save(admin, {{"id", self}, {"role", "admin"}, {"title", "Director"}})["title"], "Director");
  EXPECT_EQ(save(admin, {{"id", self}, {"full_name", "The Director"}, {"active", true}})["full_name"], "The Director");
  // The holder of a name may save it in capitals; it is stored in lower case.
  EXPECT_EQ(save(admin, {{"id", self}, {"username", "  DIRECTOR "}})["username"], "director");
}

// Sends fields that the client may not decide along with the real ones. They are dropped without
// an error, so the checks below have to look at what was stored.
TEST_F(Accounts, ANewPersonGetsTheDefaultsAndAHashedPassword) {
  const std::string admin = sign_in_as("director", "admin");
  json saved = save(admin, {{"username", " Madina "},
                            {"full_name", "Madina Yusupova"},
                            {"password", "madina-pass"},
                            {"password_hash", "planted"},
                            {"created_at", "1999-01-01T00:00:00Z"},
                            {"extra", "ignored"}});
  EXPECT_EQ(saved["username"], "madina");
  EXPECT_EQ(saved["role"], "agent");
  EXPECT_EQ(saved["title"], "");
  EXPECT_EQ(saved["phone"], "");
  EXPECT_EQ(saved["email"], "");
  EXPECT_EQ(saved["active"], true);
  EXPECT_EQ(saved["daily_call_goal"], 30);
  EXPECT_EQ(saved["monthly_enrol_goal"], 18);
  // The test clock's time, not the 1999 date sent in the request.
  EXPECT_EQ(saved["created_at"], iso_from_epoch(test::kFixedNow));
  EXPECT_FALSE(saved.contains("password_hash"));
  EXPECT_FALSE(saved.contains("password"));
  const std::string hash = stored_hash(saved["id"].get<int64_t>());
  // rfind with position 0 tests for a prefix. The prefix fixes the Argon2id settings: 19456 KiB of
  // memory, 2 passes, 1 lane. Changing the cost settings of hash_password therefore requires
  // changing this text too; it also shows that the "planted" hash was not taken.
  EXPECT_EQ(hash.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << hash;
  EXPECT_EQ(hash.find("madina-pass"), std::string::npos);
  EXPECT_FALSE(login("MADINA", "madina-pass").empty());

  // A goal of 0 is a real value and must not be replaced by the default of 30, which applies only
  // when the field is not sent.
  json lead = save(admin, {{"username", "rustam"},
                           {"full_name", "Rustam"},
                           {"password", "rustam-pass"},
                           {"role", "admin"},
                           {"daily_call_goal", 0}});
  EXPECT_EQ(lead["role"], "admin");
  EXPECT_EQ(lead["daily_call_goal"], 0);
}

// Lowering only the ASCII letters would leave these names unchanged, and the same person could
// then be added twice under different capitals.
TEST_F(Accounts, UsernamesAreLowerCasedInFullUnicode) {
  const std::string admin = sign_in_as("director", "admin");
  // "ЗАРИНА" and "Ötkir" in capitals.
  json saved = save(admin, {{"username", "\xD0\x97\xD0\x90\xD0\xA0\xD0\x98\xD0\x9D\xD0\x90"},
                            {"full_name", "Zarina"},
                            {"password", "zarina-pass"}});
  EXPECT_EQ(saved["username"], "\xD0\xB7\xD0\xB0\xD1\x80\xD0\xB8\xD0\xBD\xD0\xB0");
  // Signs in with only the first letter in capitals, which works only if sign-in lowers the name
  // in the same way as saving does.
  EXPECT_FALSE(login("\xD0\x97\xD0\xB0\xD1\x80\xD0\xB8\xD0\xBD\xD0\xB0", "zarina-pass").empty());
  EXPECT_EQ(save(admin, {{"username", "\xC3\x96TKIR"}, {"full_name", "Otkir"}, {"password", "otkir-pass"}})["username"],
            "\xC3\xB6tkir");
  // The third spelling, with a small first letter and a capital T, lowers to the stored name, so
  // the test for a taken name must compare after lowering.
  EXPECT_EQ(save_error(admin, {{"username", "\xC3\xB6Tkir"}, {"full_name", "Twin"}, {"password", "otkir-pass"}}),
            "conflict: That username is already taken.");
}

// Closes one person by saving `active` false and the other through users.delete; both routes must
// end the sessions, or an open screen would go on working.
TEST_F(Accounts, ClosingThroughSaveOrDeleteEndsTheSessions) {
  const std::string admin = sign_in_as("director", "admin");
  const int64_t a = add_user("aziza", "agent", "secret1");
  const int64_t b = add_user("bobur", "agent", "secret1");
  const std::string aziza = login("aziza", "secret1");
  const std::string bobur = login("bobur", "secret1");

  EXPECT_EQ(save(admin, {{"id", a}, {"active", false}})["active"], false);
  EXPECT_EQ(sessions_of(a), 0);
  EXPECT_TRUE(call("auth.me", json::object(), aziza).is_null());
  EXPECT_EQ(save(admin, {{"id", a}, {"active", true}})["active"], true);  // opened again
  // Reopening brings back the account with its old password, but the person needs a new sign-in
  // because the earlier sessions were removed.
  EXPECT_FALSE(login("aziza", "secret1").empty());

  EXPECT_TRUE(call("users.delete", {{"id", b}}, admin).is_null());
  // users.delete keeps the row and only clears `active`, so records that refer to the person's id
  // still find it.
  EXPECT_EQ(query_int(db(), "SELECT active FROM users WHERE id = ?1", {b}), 0);
  EXPECT_EQ(sessions_of(b), 0);
  EXPECT_EQ(call_error("leads.list", json::object(), bobur), "unauthorized: Sign in to continue.");
}

// Covers three cases in turn: a password set for someone else ends all of that person's sessions,
// an empty one changes nothing, and one's own password spares the session making the request.
TEST_F(Accounts, LeadershipSettingAPasswordEndsThatPersonsSessions) {
  const std::string admin = sign_in_as("director", "admin");
  const int64_t self = query_int(db(), "SELECT id FROM users WHERE username = 'director'");
  const int64_t a = add_user("aziza", "agent", "secret1");
  login("aziza", "secret1");
  save(admin, {{"id", a}, {"password", "fresh-pass"}});
  EXPECT_EQ(sessions_of(a), 0);
  EXPECT_FALSE(login("aziza", "fresh-pass").empty());
  // Saving without a password (the screen sends an empty one) keeps the sessions.
  save(admin, {{"id", a}, {"password", ""}, {"title", "Manager"}});
  // The one session left is from the sign-in with the new password just above.
  EXPECT_EQ(sessions_of(a), 1);
  // Leadership changing its own password keeps the calling session only.
  execute_sql(db(), "INSERT INTO sessions (token, user_id, created_at) VALUES ('other', ?1, ?2)", {self, now_iso()});
  // At this point the person has two sessions, the calling one and the row inserted above. That
  // row is only counted and never used to sign in, so its token need not be a digest.
  save(admin, {{"id", self}, {"password", "director-pass"}});
  EXPECT_EQ(sessions_of(self), 1);
  EXPECT_EQ(call("auth.me", json::object(), admin)["id"], self);
}

// The role is tested before the arguments, so an agent gets the same refusal with or without an
// id. An id sent as text counts as missing here, whereas users.save names its type.
TEST_F(Accounts, UsersDeleteRefusals) {
  const std::string admin = sign_in_as("director", "admin");
  const std::string agent = sign_in_as("aziza", "agent");
  const int64_t self = query_int(db(), "SELECT id FROM users WHERE username = 'director'");
  // The empty error in the last case means no refusal: removing an id that does not exist is
  // accepted, unlike saving one, which answers not_found.
  struct Case {
    std::string token;
    json args;
    std::string error;
  } cases[] = {
      {agent, {{"id", self}}, "forbidden: Only the centre's leadership can do this."},
      {agent, json::object(), "forbidden: Only the centre's leadership can do this."},
      {admin, json::object(), "invalid: `id` is required."},
      {admin, {{"id", "2"}}, "invalid: `id` is required."},
      {admin, {{"id", self}}, "invalid: You cannot remove your own account."},
      {admin, {{"id", 999}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error("users.delete", c.args, c.token), c.error) << c.args.dump();
  // Both people must still be active, which shows that neither the refusals nor the unknown id
  // closed anyone.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM users WHERE active = 1"), 2);
}

// On a linked device users.save narrows to the two goals: adding a person is refused, and a goal
// must be a whole number from 0 to 1000. The leadership test still comes first, as the agent's
// otherwise valid goal of 5 shows.
TEST_F(Accounts, LinkedDeviceSavesOnlyTheGoals) {
  const std::string admin = sign_in_as("director", "admin");
  const std::string agent = sign_in_as("aziza", "agent");
  const int64_t a = query_int(db(), "SELECT id FROM users WHERE username = 'aziza'");
  link_device();
  struct Case {
    std::string token;
    json user;
    std::string error;
  } refusals[] = {
      {agent, {{"id", a}, {"daily_call_goal", 5}}, "forbidden: Only the centre's leadership can do this."},
      {admin,
       {{"username", "new"}, {"full_name", "New"}},
       "invalid: Team accounts are your centre's: add people and give them roles in Vendrel, and they sign in here "
       "with their Orrinvale account."},
      {admin,
       {{"id", a}, {"daily_call_goal", 1001}},
       "invalid: `daily_call_goal` must be a whole number from 0 to 1000."},
      {admin,
       {{"id", a}, {"daily_call_goal", 12.5}},
       "invalid: `daily_call_goal` must be a whole number from 0 to 1000."},
      {admin,
       {{"id", a}, {"daily_call_goal", -1}},
       "invalid: `daily_call_goal` must be a whole number from 0 to 1000."},
      {admin,
       {{"id", a}, {"daily_call_goal", nullptr}},
       "invalid: `daily_call_goal` must be a whole number from 0 to 1000."},
      {admin,
       {{"id", a}, {"daily_call_goal", "20"}},
       "invalid: `daily_call_goal` must be a whole number from 0 to 1000."},
      // Both wrong: the daily goal is named first.
      {admin,
       {{"id", a}, {"monthly_enrol_goal", 5000}, {"daily_call_goal", 5000}},
       "invalid: `daily_call_goal` must be a whole number from 0 to 1000."},
      {admin,
       {{"id", a}, {"monthly_enrol_goal", 1001}},
       "invalid: `monthly_enrol_goal` must be a whole number from 0 to 1000."},
      {admin, {{"id", 999}, {"daily_call_goal", 10}}, "not_found: That record no longer exists."},
  };
  // Every wrong type gets the same message as a number out of range, so the text differs from the
  // one an unlinked device gives for a mistyped goal.
  for (const Case& c : refusals) EXPECT_EQ(save_error(c.token, c.user), c.error) << c.user.dump();

  // Uses both ends of the range, 1000 and 0, which are allowed. The name, role and password sent
  // with them are dropped without an error, so a screen that sends the whole person can still save
  // the goals.
  json saved = save(admin, {{"id", a},
                            {"daily_call_goal", 1000},
                            {"monthly_enrol_goal", 0},
                            {"full_name", "Ignored Name"},
                            {"role", "admin"},
                            {"password", "ignored-pass"}});
  EXPECT_EQ(saved["daily_call_goal"], 1000);
  EXPECT_EQ(saved["monthly_enrol_goal"], 0);
  EXPECT_EQ(saved["full_name"], "aziza Person");
  EXPECT_EQ(saved["role"], "agent");
  EXPECT_FALSE(saved.contains("password_hash"));
  EXPECT_EQ(stored_hash(a), "");
}

}  // namespace
}  // namespace crm
