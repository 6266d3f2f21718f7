// Signing in at the centre and the workspace operations of a linked device, against the
// stand-in centre: linking, centre-mode sign-in and sign-out, the offline sign-in,
// unlinking, the status, sync now and recordings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <thread>
#include <tuple>

#include "centre/http.h"
#include "centre/sign_in.h"
#include "centre/workspace_state.h"
#include "db/base64.h"
#include "db/clock.h"
#include "db/config.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "standin/standin.h"
#include "sync/principal.h"
#include "sync/recordings/recordings.h"
#include "sync/sync.h"
#include "wait.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

// One person the stand-in knows.
struct Person {
  // The sign-in handler compares this exactly as typed, and the password change handler overwrites
  // it, so a later sign-in in the same test needs the new one.
  std::string password;
  // Together with the fixed kind "staff" this becomes the device's external_id: 7 is expected back
  // as "staff:7".
  int64_t principal_id = 0;
  std::string desk_role = "agent";  // the desk user's role
  // Sent as must_change_password with each successful sign-in. A test sets it, and the default
  // change handler clears it once a new password is accepted.
  bool must_change = false;
  // The desk session reports this as the centre's slug. Giving one person a different slug makes
  // that account look as if it belongs to another centre.
  std::string slug = "kelvara";
};

// A centre with the desk service whose people sign in with their passwords; each sign-in
// hands out a fresh key "k-{username}-{n}".
class CentreLink : public Workspace {
 protected:
  // The sync status, the request flag and the client timeouts live outside the fixture, so they
  // are put in a known state before each test. The default people and routes follow, and a test
  // may replace a route later by calling on() again with the same method and path.
  void SetUp() override {
    Workspace::SetUp();
    reset_sync_status();
    // Several tests expect this flag to be true after linking or applying a principal. Without the
    // reset a value left by an earlier test would satisfy them.
    sync_requested = false;
    set_centre_client_timeouts(2000ms, 4000ms);
    people["malika"] = {"Secret-pass-1", 7, "admin"};
    people["aziz"] = {"Agent-pass-22", 9, "agent"};
    centre = std::make_unique<standin::Centre>();
    centre->serve_empty_feeds();
    // An unknown name and a wrong password get the same 401. The counter moves only after the
    // password matched, so failed attempts take no number. It is shared by all people: if malika
    // signs in first and aziz next, the keys are k-malika-1 and k-aziz-2. Tests rely on these
    // exact numbers.
    centre->on("POST", "/api/v1/auth/role-login/", standin::Handler([this](const Request& r) {
                 const json body = r.json_body();
                 auto it = people.find(body.value("username", ""));
                 if (it == people.end() || body.value("password", "") != it->second.password)
                   return Reply::refusal(401, "invalid_credentials", "No.");
                 return Reply::data({{"access", "k-" + it->first + "-" + std::to_string(++issued)},
                                     {"role", "staff"},
                                     {"must_change_password", it->second.must_change}});
               }));
    // The person is found from the key in the request, not from the body, and old_password is not
    // compared here. A success takes the next number from the same counter as a sign-in, so
    // signing in with key 3 and then changing the password yields key 4.
    centre->on("POST", "/api/v1/auth/password/change/", standin::Handler([this](const Request& r) {
                 const std::string who = person_of(r);
                 const json body = r.json_body();
                 // A refused change returns before anything is stored, so the one-time password
                 // still works for the next attempt.
                 if (body.value("new_password", "").size() < 10)
                   return Reply::refusal(400, "weak_password", "Too easy.");
                 people[who].password = body.value("new_password", "");
                 people[who].must_change = false;
                 return Reply::data({{"access", "k-" + who + "-" + std::to_string(++issued)}});
               }));
    // The full name is padded with blanks on purpose: "  malika Karimova " must reach the device
    // as "malika Karimova". The branch list holds only 4, the same branch the profile route names.
    centre->on("GET", "/api/v1/desk/session/", standin::Handler([this](const Request& r) {
                 const std::string who = person_of(r);
                 // The lookup comes before people[who], because operator[] on a map would add an
                 // empty person for an unknown name.
                 if (!people.count(who)) return Reply::refusal(401, "", "");
                 const Person& p = people[who];
                 return Reply::data(
                     {{"user",
                       {{"principal_kind", "staff"},
                        {"principal_id", p.principal_id},
                        {"username", who},
                        {"full_name", "  " + who + " Karimova "},
                        {"role", p.desk_role},
                        {"branch_ids", json::array({4})}}},
                      {"centre", {{"slug", p.slug}, {"name", "Kelvara Academy"}, {"timezone", "Asia/Tashkent"}}},
                      {"features", {{"ai", true}, {"sms", true}}}});
               }));
    // The profile adds what the desk session leaves out: the messaging id 501 and the branch's
    // name. Both replies are needed for the settings and the users snapshot that the linking test
    // checks.
    centre->on(
        "GET", "/api/v1/users/me/", standin::Handler([this](const Request& r) {
          const std::string who = person_of(r);
          return Reply::data({{"id", people[who].principal_id},
                              {"username", who},
                              {"messaging_user_id", 501},
                              {"role_memberships", json::array({{{"branch", 4}, {"branch_name", "North branch"}}})}});
        }));
    // The reply is the same whatever key is sent. What matters to the tests is the journal entry,
    // which logged_out_keys reads.
    centre->on("POST", "/api/v1/auth/logout/", Reply::data(json::object()));
  }
  void TearDown() override {
    centre.reset();
    set_centre_client_timeouts(6000ms, 25000ms);
    reset_sync_status();
    sync_requested = false;
    Workspace::TearDown();
  }
  // The username inside the request's key.
  static std::string person_of(const Request& r) {
    // The name lies between the first and the last hyphen. In "Bearer k-malika-1" these are at
    // positions 8 and 15, so six characters from position 9 give "malika". A name with its own
    // hyphen would survive too. A header with no hyphen or only one, such as "Bearer key-x", gives
    // an empty name.
    const std::string auth = r.header("Authorization");
    const size_t first = auth.find('-'), last = auth.rfind('-');
    return first == std::string::npos || last <= first ? "" : auth.substr(first + 1, last - first - 1);
  }
  json link_args(const std::string& username, const std::string& password) {
    return {{"url", "127.0.0.1:" + std::to_string(centre->port())}, {"username", username}, {"password", password}};
  }
  // Used as the first sign-in of a test it takes number 1, so the key held is k-malika-1. The
  // reply carries the new session's token, and malika counts as leadership because her desk role
  // is admin.
  json link_as_malika() { return call("workspace.link_centre", link_args("malika", "Secret-pass-1")); }
  // Returns whole Authorization headers, so expected values include "Bearer ". It covers requests
  // since the last clear_journal, which is why tests clear the journal before the step whose
  // sign-outs they count.
  std::vector<std::string> logged_out_keys() {
    std::vector<std::string> keys;
    for (const Request& r : centre->requests("POST", "/api/v1/auth/logout/")) keys.push_back(r.header("Authorization"));
    return keys;
  }
  // Returns the integer a query yields, so it also serves for reading one column, such as the
  // active flag of sync_control.
  int64_t count(const std::string& sql) { return query_int(db(), sql); }

  std::map<std::string, Person> people;
  std::atomic<int> issued{0};
  std::unique_ptr<standin::Centre> centre;
};

// Links a device that holds nothing and then checks every place the result is kept: the reply, the
// app's own state, the settings, the key table and the sync tables. The key numbers hold because
// this is the first sign-in in the test.
TEST_F(CentreLink, LinkingANewDeviceMakesTheCentresUserAndHoldsOneKey) {
  json args = link_args("  malika ", "Secret-pass-1");
  const json linked = call("workspace.link_centre", args);

  // The role login carries the username trimmed and the password as typed.
  const json login = centre->requests("POST", "/api/v1/auth/role-login/").at(0).json_body();
  // The whole body is compared, not single fields, so an extra or missing field in the sign-in
  // request fails here.
  EXPECT_EQ(login, json({{"username", "malika"}, {"password", "Secret-pass-1"}, {"platform", "desktop"}}));

  EXPECT_EQ(linked["status"]["mode"], "centre");
  EXPECT_EQ(linked["status"]["centre"], json({{"url", centre->origin()},
                                              {"slug", "kelvara"},
                                              {"name", "Kelvara Academy"},
                                              {"timezone", "Asia/Tashkent"}}));
  EXPECT_EQ(linked["status"]["features"], json({{"ai", true}, {"sms", true}}));
  EXPECT_EQ(linked["status"]["sync"]["state"], "idle");
  const json& user = linked["user"];
  EXPECT_EQ(user["username"], "malika");
  EXPECT_EQ(user["full_name"], "malika Karimova");
  EXPECT_EQ(user["role"], "admin");
  EXPECT_EQ(user["external_id"], "staff:7");
  // Neither the desk nor the profile reply mentions goals, so 30 and 18 are the values the device
  // itself gives a new user.
  EXPECT_EQ(user["daily_call_goal"], 30);
  EXPECT_EQ(user["monthly_enrol_goal"], 18);
  EXPECT_FALSE(user.contains("password_hash"));

  // The mode is checked both through the app and in the settings table, since a change that
  // reached only one of them would leave the two disagreeing.
  EXPECT_EQ(current_workspace_mode(*app), "centre");
  EXPECT_EQ(get_setting(db(), "workspace_mode"), json("centre"));
  EXPECT_EQ((*get_setting(db(), "centre"))["slug"], "kelvara");
  // Recording of local changes is on after linking, while the pulling mark must be back at 0. The
  // two are separate columns of the single control row.
  EXPECT_EQ(count("SELECT active FROM sync_control WHERE id = 1"), 1);
  EXPECT_EQ(count("SELECT pulling FROM sync_control WHERE id = 1"), 0);
  EXPECT_EQ(query_text(db(), "SELECT key FROM centre_keys"), "k-malika-1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM centre_keys"), 1);
  // The held keys are paired with the local user id, not with the centre's principal id 7.
  EXPECT_EQ(copy_centre_keys(*app),
            (std::vector<std::pair<int64_t, std::string>>{{user["id"].get<int64_t>(), "k-malika-1"}}));
  // The centre's profile, the snapshot of its ids; nothing written reached the outbox.
  EXPECT_EQ(get_setting(db(), "centre_branch"), json(4));
  EXPECT_EQ(get_setting(db(), "branch"), json("North branch"));
  EXPECT_EQ(get_setting(db(), "centre_desk"), json(true));
  // The text is compared byte for byte. It works because the JSON library writes object keys in
  // sorted order, so branch_ids comes before messaging_user_id.
  EXPECT_EQ(query_text(db(), "SELECT server_json FROM sync_meta WHERE tbl = 'users'"),
            R"({"branch_ids":[4],"messaging_user_id":501})");
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  // The device was emptied once; the first sync's own events may follow it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'data.reset'"), 1);
  // The hash opens the account with the password that works at the centre; the token works.
  EXPECT_TRUE(verify_password("Secret-pass-1", *query_text(db(), "SELECT password_hash FROM users")));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE token = '" + linked["token"].get<std::string>() + "'"), 0)
      << "the raw token is never stored";
  EXPECT_EQ(call("auth.me", json::object(), linked["token"].get<std::string>())["id"], user["id"]);
  // Linking itself only asks for a sync cycle through this flag, which SetUp cleared.
  EXPECT_TRUE(sync_requested.load());
}

// Walks one sample device through the refusals in order: no session, a session without the right
// role, a wrong password at the centre and a failed local write. Only then does the same leader
// link it. The order lets the last step prove that the earlier failures did no harm.
TEST_F(CentreLink, OnASampleDeviceOnlyLeadershipLinksAndAFailureLeavesTheSampleAsItWas) {
  call("workspace.start_sample");
  const std::string admin = call("auth.login", {{"username", "lola"}, {"password", sample_password()}})["token"];
  const std::string agent = call("auth.login", {{"username", "ulugbek"}, {"password", sample_password()}})["token"];
  // Run after each failure that got past the session check. It looks at the data, the mode in the
  // app and in the settings, the sync switch, the address, the held keys and the leader's session,
  // because a half-finished link could leave traces in just one of them.
  auto unchanged = [&](const std::string& why) {
    SCOPED_TRACE(why);
    EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 338);
    EXPECT_EQ(current_workspace_mode(*app), "sample");
    EXPECT_EQ(get_setting(db(), "workspace_mode"), json("sample"));
    EXPECT_EQ(count("SELECT active FROM sync_control WHERE id = 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM users WHERE external_id IS NOT NULL"), 0);
    EXPECT_FALSE(current_centre_address(*app));
    EXPECT_FALSE(has_centre_key(*app));
    EXPECT_EQ(call("workspace.status")["mode"], "sample");
    EXPECT_FALSE(call("auth.me", json::object(), admin).is_null()) << "the leader is still signed in";
  };
  const json args = link_args("malika", "Secret-pass-1");
  EXPECT_EQ(call_error("workspace.link_centre", args), "unauthorized: Sign in to continue.");
  EXPECT_EQ(call_error("workspace.link_centre", args, agent), "forbidden: Only the centre's leadership can do this.");
  EXPECT_TRUE(centre->journal().empty()) << "nothing reaches the centre before the session is checked";

  // This attempt does reach the centre, but the refusal issues no key, so the next successful
  // sign-in is still number 1.
  EXPECT_EQ(call_error("workspace.link_centre", link_args("malika", "wrong"), admin),
            "invalid: The username or password is not right.");
  unchanged("wrong password");

  // A write that fails after the device was emptied: everything is rolled back and the
  // key the centre handed out is signed out again.
  const int64_t events = count("SELECT COUNT(*) FROM events");
  // The trigger lets the sign-in and the emptying go through and fails the later insert of the
  // centre's user. It is temporary, so it belongs to this connection alone, and it has to be
  // dropped before the link that should succeed.
  db().exec_batch(
      "CREATE TEMP TRIGGER refuse_users BEFORE INSERT ON users BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const std::string failed = call_error("workspace.link_centre", args, admin);
  EXPECT_NE(failed.find("disk full"), std::string::npos) << failed;
  unchanged("failed half-way");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events);
  EXPECT_EQ(logged_out_keys(), std::vector<std::string>{"Bearer k-malika-1"});
  db().exec_batch("DROP TRIGGER refuse_users;");

  // The leader's token from before both failures is used again, which works only because the
  // rollback kept the sessions table as it was. This time the 338 sample leads go and a single
  // user, the centre's, remains.
  const json linked = call("workspace.link_centre", args, admin);
  EXPECT_EQ(linked["status"]["mode"], "centre");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 1);
  EXPECT_EQ(get_setting(db(), "is_demo"), json(false));
  EXPECT_TRUE(call("auth.me", json::object(), admin).is_null()) << "the sample's sessions are gone";
}

// Calls centre_sign_in directly, without a device link, so that each refusal can be traced to one
// reply of the centre. The first table covers what happens after a key was issued, the second
// covers the role login's own answers, and the last part covers no answer at all.
TEST_F(CentreLink, TheSignInRefusesByRoleAndPermissionAndSignsTheKeyOut) {
  const CentreAddress address = normalise_centre_address(centre->origin());
  struct Case {
    std::string name;
    // Each reply replaces the current one for its route and stays in place for the cases that
    // follow. A case must therefore list every route whose answer it depends on.
    std::vector<std::tuple<std::string, std::string, Reply>> routes;  // method, path, reply
    std::string error;                                                // "" when signed in
    // Once the centre has issued a key, each refusal in the table must end it, or it would stay
    // valid with nobody holding it. A successful sign-in keeps it.
    bool signed_out;
    std::string role = {};  // when signed in
  };
  // The role is passed as JSON rather than as a string so that a case can send null, which must be
  // refused like a role that is not staff.
  auto login_as = [](const json& role) {
    return std::make_tuple(std::string("POST"), std::string("/api/v1/auth/role-login/"),
                           Reply::data({{"access", "key-x"}, {"role", role}}));
  };
  auto desk = [](Reply r) { return std::make_tuple(std::string("GET"), std::string("/api/v1/desk/session/"), r); };
  auto me = [](Reply r) { return std::make_tuple(std::string("GET"), std::string("/api/v1/users/me/"), r); };
  // The two desk refusals differ in meaning. A 404 says there is no desk service, and the
  // profile's permissions decide instead. A 403 with crm_not_allowed is final, even when the
  // profile answers normally.
  const Reply no_desk = Reply::refusal(404, "not_found", "");
  const Reply profile = Reply::data({{"id", 3}, {"tenant_slug", "bright-academy"}});
  // The list is passed as JSON so it can hold a value that is not a string. The number 5 next to
  // "crm:write" must be passed over without breaking the sign-in's permission check. In the table
  // "crm:read" gives an agent, while "crm:*" and "*:*" give an admin.
  auto profile_with = [](json permissions) {
    return Reply::data({{"id", 3}, {"tenant_slug", "bright-academy"}, {"effective_permissions", permissions}});
  };
  const std::string no_crm =
      "forbidden: This account may not work the centre's CRM. Ask leadership for the CRM permission.";
  const std::vector<Case> cases = {
      {"the centre's admin role",
       {login_as("admin")},
       "forbidden: Only the centre's staff can use Orrinvale CRM.",
       true},
      {"no role", {login_as(nullptr)}, "forbidden: Only the centre's staff can use Orrinvale CRM.", true},
      {"desk says not allowed",
       {login_as("staff"), desk(Reply::refusal(403, "crm_not_allowed", "")), me(profile)},
       no_crm,
       true},
      {"no desk, no crm:read", {login_as("teacher"), desk(no_desk), me(profile_with({"crm:write", 5}))}, no_crm, true},
      {"no desk, crm:read", {login_as("staff"), desk(no_desk), me(profile_with({"crm:read"}))}, "", false, "agent"},
      {"no desk, crm:*", {login_as("staff"), desk(no_desk), me(profile_with({"crm:*"}))}, "", false, "admin"},
      {"no desk, *:*", {login_as("staff"), desk(no_desk), me(profile_with({"*:*"}))}, "", false, "admin"},
      {"profile wants the password changed",
       {login_as("staff"), desk(no_desk), me(Reply::refusal(403, "password_change_required", ""))},
       "invalid: This account still has its one-time password. Sign in to Vendrel once, set your own password, then "
       "sign in here.",
       true},
      {"profile refused",
       {login_as("staff"), desk(Reply::data(json::object())), me(Reply::refusal(500, "", ""))},
       "error: The centre signed you in but would not say who you are. Try again.",
       true},
      {"a principal without an id",
       {login_as("staff"), desk(Reply::data(json::object())), me(Reply::data({{"id", 2.5}}))},
       "error: The centre signed you in but would not say who you are. Try again.",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the sign-outs of earlier cases would be counted again below.
    centre->clear_journal();
    for (const auto& [method, path, reply] : c.routes) centre->on(method, path, reply);
    // Both ways out are checked against the same field. A sign-in that should have failed meets a
    // non-empty expected text, and a refusal that should not have happened is compared with the
    // empty one, so neither passes unnoticed.
    try {
      const CentrePrincipal p = centre_sign_in(address, "who", "pw", std::nullopt);
      EXPECT_EQ(c.error, "") << "signed in";
      EXPECT_FALSE(p.desk);
      EXPECT_EQ(p.user["role"], c.role);
      // No desk reply means no centre name or time zone. The name is made from the slug,
      // "bright-academy" becoming "Bright Academy", and the time zone and features fall back to
      // the defaults.
      EXPECT_EQ(p.centre,
                json({{"slug", "bright-academy"}, {"name", "Bright Academy"}, {"timezone", "Asia/Tashkent"}}));
      EXPECT_EQ(p.features, default_centre_features());
    } catch (const ApiError& e) {
      EXPECT_EQ(e.text(), c.error);
    }
    EXPECT_EQ(logged_out_keys(), c.signed_out ? std::vector<std::string>{"Bearer key-x"} : std::vector<std::string>{});
  }

  // Refusals of the role login itself: nothing else is asked, nothing to sign out.
  const std::string host = "127.0.0.1:" + std::to_string(centre->port());
  // Mostly the status decides, but a 403 is read as a wrong password here because of its code. A
  // status with no meaning of its own is quoted in the message, as with 418. The last entry is a
  // success reply whose key is empty, which must count as a failure.
  const std::vector<std::pair<Reply, std::string>> logins = {
      {Reply::refusal(401, "", ""), "invalid: The username or password is not right."},
      {Reply::refusal(422, "", ""), "invalid: The username or password is not right."},
      {Reply::refusal(403, "invalid_credentials", ""), "invalid: The username or password is not right."},
      {Reply::refusal(405, "", ""), "not_found: There is no Orrinvale centre at " + host + ". Check the address."},
      {Reply::refusal(429, "", ""), "invalid: Too many attempts. Wait a minute and try again."},
      {Reply::refusal(503, "", ""),
       "offline: The centre at " + host + " had a problem answering. Try again in a moment."},
      {Reply::refusal(418, "", ""),
       "error: The centre at " + host + " answered in a way this app does not understand (418)."},
      {Reply::data({{"access", ""}, {"role", "staff"}}),
       "error: The centre at " + host + " did not hand out a session."},
  };
  for (const auto& [reply, text] : logins) {
    SCOPED_TRACE(text);
    centre->clear_journal();
    centre->on("POST", "/api/v1/auth/role-login/", reply);
    try {
      centre_sign_in(address, "who", "pw", std::nullopt);
      ADD_FAILURE() << "signed in";
    } catch (const ApiError& e) {
      EXPECT_EQ(e.text(), text);
    }
    // Exactly one request means no retry, no question to the desk or profile, and no attempt to
    // sign out a key that was never given.
    EXPECT_EQ(centre->journal().size(), 1u);
  }

  // A centre that does not answer names its host with the port.
  centre->stop();
  try {
    centre_sign_in(address, "who", "pw", std::nullopt);
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "offline: The centre at " + host + " cannot be reached. Check the connection and the address.");
  }
}

// Feeds hand-made desk and profile replies to the sign-in to pin down which source wins for each
// field. The memberships are the same in all cases; only the desk's branches and the profile's
// time zone change.
TEST_F(CentreLink, ThePrincipalGathersBranchesTitlesAndTheCentreFromDeskAndProfile) {
  const CentreAddress address = normalise_centre_address(centre->origin());
  centre->on("POST", "/api/v1/auth/role-login/", Reply::data({{"access", "k"}, {"role", "staff"}}));
  // Each entry tests one rule. The first has a blank name, so its branch 3 counts but its name
  // does not. The second supplies "South" and "Registrar". The third repeats branch 5 and must
  // neither add it twice nor replace those texts. The last has a branch that is not a whole number
  // and is dropped. The result is 3 and 5.
  const json memberships = json::array({{{"branch", 3}, {"branch_name", " "}},
                                        {{"branch", 5}, {"branch_name", "South"}, {"account_type_name", "Registrar"}},
                                        {{"branch", 5}, {"branch_name", "Other"}, {"account_type_name", "Other"}},
                                        {{"branch", 6.5}}});
  struct Case {
    std::string name;
    json desk_user;  // null: no desk service
    json profile_extra;
    json branches;
    std::string timezone;
  };
  // A missing time zone gets the default, but one that is present and empty is kept as empty. For
  // branches the rule is different: an empty desk list does not override the profile's 3 and 5,
  // while a list with 7 replaces them entirely.
  const std::vector<Case> cases = {
      {"no desk, no time zone", nullptr, json::object(), {3, 5}, "Asia/Tashkent"},
      {"an empty time zone stays empty", nullptr, {{"organization_timezone", ""}}, {3, 5}, ""},
      {"desk with no branches keeps the profile's",
       {{"branch_ids", json::array()}},
       json::object(),
       {3, 5},
       "Asia/Tashkent"},
      {"desk branches replace them",
       {{"branch_ids", {7}}},
       {{"organization_timezone", "Asia/Samarkand"}},
       {7},
       "Asia/Samarkand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.desk_user.is_null()) centre->on("GET", "/api/v1/desk/session/", Reply::refusal(404, "", ""));
    else centre->on("GET", "/api/v1/desk/session/", Reply::data({{"user", c.desk_user}}));
    json profile = {{"id", 3},
                    {"branch", 3},
                    {"tenant_slug", "north_star-centre"},
                    {"effective_permissions", {"crm:read"}},
                    {"role_memberships", memberships}};
    // The extra fields go over the common profile, so a case can add the time zone without
    // repeating the rest.
    profile.update(c.profile_extra);
    centre->on("GET", "/api/v1/users/me/", Reply::data(profile));
    const CentrePrincipal p = centre_sign_in(address, "typed", "pw", std::nullopt);
    EXPECT_EQ(p.user["branch_ids"], c.branches);
    EXPECT_EQ(p.user["branch_name"], "South");
    EXPECT_EQ(p.user["title"], "Registrar");
    // Neither reply names a username, so the one given at sign-in is used.
    EXPECT_EQ(p.user["username"], "typed");
    EXPECT_EQ(p.user["principal_id"], 3);
    EXPECT_EQ(p.user["messaging_user_id"], nullptr);
    EXPECT_EQ(p.centre["timezone"], c.timezone);
    EXPECT_EQ(p.centre["slug"], "north_star-centre");
    // Hyphens and underscores both separate words: "north_star-centre" becomes "North Star
    // Centre", while the slug itself stays unchanged.
    EXPECT_EQ(p.centre["name"], "North Star Centre");
  }
}

TEST(CentrePermissions, AWordIsGrantedByItselfItsKindOrEverything) {
  // The star stands only for a whole part, so "cr:*" does not cover "crm:read" although the
  // letters begin alike. A word without a colon grants nothing here, an empty list grants nothing,
  // and capitals matter.
  const std::vector<std::tuple<std::vector<std::string>, std::string, bool>> cases = {
      {{"crm:read"}, "crm:read", true}, {{"crm:*"}, "crm:read", true},
      {{"*:*"}, "crm:manage", true},    {{"crm:write"}, "crm:read", false},
      {{"cr:*"}, "crm:read", false},    {{"crm"}, "crm:read", false},
      {{}, "crm:read", false},          {{"CRM:read"}, "crm:read", false},
  };
  for (const auto& [have, want, granted] : cases) EXPECT_EQ(has_permission(have, want), granted) << want;
}

// Goes through the replacement in the order a person would meet it: asked for a new password,
// refused a weak one, then accepted. Key numbers trace the calls: 1 for the first attempt, 2 for
// the weak one, 3 and 4 for the sign-in and change that succeed.
TEST_F(CentreLink, TheOneTimePasswordIsReplacedInPlace) {
  people["malika"].must_change = true;
  EXPECT_EQ(call_error("workspace.link_centre", link_args("malika", "Secret-pass-1")),
            "password_change: This account still has its one-time password: choose your own password to go on.");
  // The sign-in had already issued a key before the new password was asked for. The person has to
  // come back with a fresh request, so this key is ended.
  EXPECT_EQ(logged_out_keys(), std::vector<std::string>{"Bearer k-malika-1"});

  json weak = link_args("malika", "Secret-pass-1");
  weak["new_password"] = "short";
  EXPECT_EQ(call_error("workspace.link_centre", weak),
            "password_weak: Choose a password of 10 to 128 characters that is not easy to guess.");
  EXPECT_EQ(logged_out_keys().size(), 2u);
  EXPECT_EQ(current_workspace_mode(*app), "new");

  json good = link_args("malika", "Secret-pass-1");
  good["new_password"] = "A-much-better-one";
  const json linked = call("workspace.link_centre", good);
  const auto change = centre->requests("POST", "/api/v1/auth/password/change/");
  // Two changes were sent, the weak one and the good one, so the entry at index 1 is the accepted
  // one. The first attempt sent none because it offered no new password.
  ASSERT_EQ(change.size(), 2u);
  EXPECT_EQ(change[1].json_body(), json({{"old_password", "Secret-pass-1"}, {"new_password", "A-much-better-one"}}));
  // The key is the one the change handed out, and the new password opens the account here.
  EXPECT_EQ(query_text(db(), "SELECT key FROM centre_keys"), "k-malika-4");
  EXPECT_TRUE(verify_password("A-much-better-one", *query_text(db(), "SELECT password_hash FROM users")));
  EXPECT_FALSE(linked["token"].get<std::string>().empty());

  // A change that sets the password but gives no key: the old key is signed out.
  const CentreAddress address = normalise_centre_address(centre->origin());
  people["aziz"].must_change = true;
  centre->on("POST", "/api/v1/auth/password/change/", Reply::data(json::object()));
  centre->clear_journal();
  try {
    centre_sign_in(address, "aziz", "Agent-pass-22", std::string("Another-good-one"));
    ADD_FAILURE();
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "invalid: Your new password is set: sign in with it.");
  }
  EXPECT_EQ(logged_out_keys(), std::vector<std::string>{"Bearer k-aziz-5"});
  // Only the JSON value true asks for a new password; one given unasked is ignored.
  centre->on("POST", "/api/v1/auth/role-login/",
             Reply::data({{"access", "k-aziz-9"}, {"role", "staff"}, {"must_change_password", "true"}}));
  centre->clear_journal();
  // The fixed sign-in reply accepts whatever password is given. The flag comes as the text "true",
  // so the offered new password must not be sent.
  const CentrePrincipal p = centre_sign_in(address, "aziz", "x", std::string("Unasked-for-1"));
  EXPECT_FALSE(p.password_changed);
  EXPECT_TRUE(centre->requests("POST", "/api/v1/auth/password/change/").empty());
}

// Replacing a password must close sessions opened with the old one, unlike an ordinary second
// sign-in, which leaves the first session open. The session made by the replacing sign-in is the
// one that survives.
TEST_F(CentreLink, ReplacingTheOneTimePasswordAtSignInEndsThePersonsOtherSessions) {
  link_as_malika();
  const std::string before = call("auth.login", {{"username", "aziz"}, {"password", "Agent-pass-22"}})["token"];
  // The centre asks aziz for a new password (say, leadership reset it there).
  people["aziz"].must_change = true;
  const json changed =
      call("auth.login", {{"username", "aziz"}, {"password", "Agent-pass-22"}, {"new_password", "Fresh-pass-123"}});
  EXPECT_TRUE(call("auth.me", json::object(), before).is_null());
  EXPECT_EQ(call("auth.me", json::object(), changed["token"].get<std::string>())["username"], "aziz");
  // The local hash has to follow the change, because it is what opens the account while the centre
  // cannot be reached.
  EXPECT_TRUE(
      verify_password("Fresh-pass-123", *query_text(db(), "SELECT password_hash FROM users WHERE username = 'aziz'")));
}

// Uses one leader and one agent on the same linked device. The leader shows that linking again and
// starting the sample are refused whatever the role, and the agent shows that unlinking depends on
// it.
TEST_F(CentreLink, ALinkedDeviceRefusesToLinkAgainOrStartTheSampleAndOnlyLeadershipUnlinks) {
  const json linked = link_as_malika();
  const std::string admin = linked["token"];
  const std::string agent = call("auth.login", {{"username", "aziz"}, {"password", "Agent-pass-22"}})["token"];
  centre->clear_journal();
  // Refused before any argument is read.
  EXPECT_EQ(call_error("workspace.link_centre", json::object(), admin),
            "invalid: This device is already linked to Kelvara Academy. Leadership can unlink it in Settings first.");
  EXPECT_EQ(call_error("workspace.start_sample", json::object(), admin),
            "invalid: This device works with your centre. Leadership can unlink it in Settings first.");
  EXPECT_EQ(call_error("workspace.unlink", json::object(), agent),
            "forbidden: Only the centre's leadership can do this.");
  EXPECT_EQ(call_error("workspace.unlink", json::object()), "unauthorized: Sign in to continue.");
  EXPECT_TRUE(centre->journal().empty());
  EXPECT_EQ(current_workspace_mode(*app), "centre");
  // Both people's keys are still held, so none of the refused calls dropped or ended one.
  EXPECT_EQ(copy_centre_keys(*app).size(), 2u);
}

// Unlinking has to clear the database, the app's state and the keys at the centre, and each is
// checked on its own. Two people are signed in so that ending only the caller's key would fail.
TEST_F(CentreLink, ALeadersUnlinkEmptiesTheDeviceAndSignsOutEveryHeldKey) {
  // Written before linking, so it has to survive both the emptying at the link and the one at the
  // unlink. It is the single settings row expected at the end.
  put_setting(db(), "ui_language", "ru");
  const std::string admin = link_as_malika()["token"];
  call("auth.login", {{"username", "aziz"}, {"password", "Agent-pass-22"}});
  const int64_t events_before = count("SELECT COUNT(*) FROM events");
  centre->clear_journal();

  const json status = call("workspace.unlink", json::object(), admin);
  EXPECT_EQ(status["mode"], "new");
  EXPECT_TRUE(status["centre"].is_null());
  EXPECT_EQ(status["sync"]["state"], "off");
  auto keys = logged_out_keys();
  // Sorted because the order in which the held keys are ended is no part of what is tested.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"Bearer k-aziz-2", "Bearer k-malika-1"}));
  EXPECT_EQ(centre->journal().size(), 2u);
  for (const char* table : {"users", "sessions", "centre_keys", "sync_meta", "sync_outbox"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(get_setting(db(), "ui_language"), json("ru"));
  EXPECT_EQ(count("SELECT active FROM sync_control WHERE id = 1"), 0);
  // One unlink adds exactly one event, a data.reset, and the events table itself is not emptied.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events_before + 1);
  EXPECT_EQ(query_text(db(), "SELECT kind FROM events ORDER BY seq DESC LIMIT 1"), "data.reset");
  EXPECT_EQ(current_workspace_mode(*app), "new");
  EXPECT_FALSE(current_centre_address(*app));
  EXPECT_FALSE(has_centre_key(*app));
  EXPECT_TRUE(call("auth.me", json::object(), admin).is_null());
  // The internal sync state goes back to "idle", while the status reply above says "off" for a
  // device that is not linked.
  EXPECT_EQ(sync_status().state, "idle");
  EXPECT_FALSE(sync_status().last_at);
}

// What a reset removes leaves nothing behind: no coach text about the old people, no file of
// a removed call's recording (and nothing outside the recordings folder is touched).
TEST_F(CentreLink, AResetLeavesNoCoachTextOrRecordingFileBehind) {
  const std::string folder = dir + "/recordings";
  std::filesystem::create_directories(folder);
  // Run before each reset, since the previous one removed the rows and the file. Both files get a
  // recordings row, so the outside one is spared because of where it lies and not because the
  // reset had no record of it. The cache table is created only if it is not there yet.
  auto leave_traces = [&] {
    std::ofstream(folder + "/a.m4a") << "audio";
    std::ofstream(dir + "/outside.mp3") << "audio";
    execute_sql(db(),
                "CREATE TABLE IF NOT EXISTS ai_text_cache (key TEXT PRIMARY KEY, story TEXT NOT NULL, exact TEXT NOT "
                "NULL, text_json TEXT NOT NULL, created_at TEXT NOT NULL)");
    execute_sql(db(), "INSERT INTO ai_text_cache VALUES ('coach:agent:1', 's', 'e', '{}', '2026-12-08T10:00:00Z')");
    for (const std::string& path : {folder + "/a.m4a", dir + "/outside.mp3"})
      execute_sql(db(),
                  "INSERT INTO recordings (call_id, local_path, created_at, updated_at) VALUES (5, ?1, "
                  "'2026-12-08T10:00:00Z', '2026-12-08T10:00:00Z')",
                  {path});
  };
  const std::string admin = link_as_malika()["token"];
  // The order matters: the sample cannot be started on a linked device, so the unlink has to come
  // first. The sample then starts without a session.
  const std::vector<std::pair<const char*, std::function<void()>>> resets = {
      {"unlink", [&] { call("workspace.unlink", json::object(), admin); }},
      {"the sample", [&] { call("workspace.start_sample"); }},
  };
  for (const auto& [name, reset] : resets) {
    SCOPED_TRACE(name);
    leave_traces();
    reset();
    EXPECT_EQ(count("SELECT COUNT(*) FROM ai_text_cache"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM recordings"), 0);
    EXPECT_FALSE(std::filesystem::exists(folder + "/a.m4a"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/outside.mp3"));
  }
}

// Follows one person through repeated sign-ins, a change of centre and a sign-out, beside a local
// account of the same name. Numbers go on from malika's key 1: aziz gets 2 and 3, and the refused
// sign-in for the other centre gets 4.
TEST_F(CentreLink, ASecondPersonSignsInAtTheCentreAndSignsOutThere) {
  link_as_malika();
  // A local account of the same name that the centre never bound is not taken over.
  insert_row(db(), "users",
             {{"username", "Aziz"}, {"password_hash", ""}, {"full_name", "Local Aziz"}, {"created_at", now_iso()}});
  // The blanks around the name are trimmed. The local "Aziz" counts as the same name despite its
  // capital, so the new row takes "aziz-2" instead.
  const json first = call("auth.login", {{"username", " aziz "}, {"password", "Agent-pass-22"}});
  EXPECT_EQ(first["user"]["username"], "aziz-2");
  EXPECT_EQ(first["user"]["external_id"], "staff:9");
  EXPECT_EQ(first["user"]["role"], "agent");
  EXPECT_EQ(query_text(db(), "SELECT full_name FROM users WHERE username = 'Aziz'"), "Local Aziz");
  const int64_t id = first["user"]["id"];
  // The same person again: the same row, goals kept, a second session, the newer key.
  execute_sql(db(), "UPDATE users SET daily_call_goal = 44, active = 0 WHERE id = ?1", {id});
  const json second = call("auth.login", {{"username", "aziz"}, {"password", "Agent-pass-22"}});
  EXPECT_EQ(second["user"]["id"], id);
  EXPECT_EQ(second["user"]["username"], "aziz-2") << "its own variant of the name stays";
  EXPECT_EQ(second["user"]["daily_call_goal"], 44);
  EXPECT_EQ(second["user"]["active"], true);
  EXPECT_EQ(read_centre_key(*app, id), "k-aziz-3");
  EXPECT_FALSE(call("auth.me", json::object(), first["token"].get<std::string>()).is_null());
  EXPECT_FALSE(call("auth.me", json::object(), second["token"].get<std::string>()).is_null());

  EXPECT_EQ(call_error("auth.login", {{"username", "aziz"}, {"password", "nope"}}),
            "invalid: The username or password is not right.");
  EXPECT_EQ(call_error("auth.login", {{"username", ""}, {"password", "x"}}),
            "invalid: The username or password is not right.");

  // An account of another centre is refused and its new key ended.
  people["aziz"].slug = "other-centre";
  centre->clear_journal();
  EXPECT_EQ(call_error("auth.login", {{"username", "aziz"}, {"password", "Agent-pass-22"}}),
            "invalid: This account belongs to another centre.");
  EXPECT_EQ(logged_out_keys(), std::vector<std::string>{"Bearer k-aziz-4"});
  EXPECT_EQ(read_centre_key(*app, id), "k-aziz-3");

  // Signing out ends the key at the centre and every local session of the person.
  centre->clear_journal();
  // Only the second session's token is given, yet the first session goes as well, because both
  // belong to the same person and the key behind them is ended.
  EXPECT_TRUE(call("auth.logout", json::object(), second["token"].get<std::string>()).is_null());
  EXPECT_EQ(logged_out_keys(), std::vector<std::string>{"Bearer k-aziz-3"});
  EXPECT_FALSE(read_centre_key(*app, id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions WHERE user_id = " + std::to_string(id)), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM centre_keys WHERE user_id = " + std::to_string(id)), 0);
  EXPECT_TRUE(call("auth.logout", json::object(), first["token"].get<std::string>()).is_null()) << "already ended";
  // Signing out with a token that has already ended succeeds quietly and sends nothing more to the
  // centre.
  EXPECT_EQ(logged_out_keys().size(), 1u);
}

// Prepares three kinds of account before stopping the centre: one with a held key, one whose key
// was ended by signing out, and one that was never at the centre. Only the first may be opened
// from its local hash.
TEST_F(CentreLink, WhileTheCentreCannotBeReachedOnlyAPersonWithAHeldKeySignsIn) {
  link_as_malika();
  const json aziz = call("auth.login", {{"username", "aziz"}, {"password", "Agent-pass-22"}});
  call("auth.logout", json::object(), aziz["token"].get<std::string>());
  // A local-only account never signs in this way.
  insert_row(db(), "users",
             {{"username", "local"},
              {"password_hash", hash_password("Local-pass-1")},
              {"full_name", "L"},
              {"created_at", now_iso()}});
  centre->stop();
  const std::string offline = "offline: The centre at 127.0.0.1:" + std::to_string(centre->port()) +
                              " cannot be reached. Check the connection and the address.";

  // The capitals show that the offline lookup ignores case. The account opens because the hash
  // matches and a key is held; a correct hash alone is not enough, as the other two accounts show.
  const json back = call("auth.login", {{"username", "MALIKA"}, {"password", "Secret-pass-1"}});
  EXPECT_EQ(back["user"]["username"], "malika");
  EXPECT_FALSE(back["user"].contains("password_hash"));
  EXPECT_EQ(call("auth.me", json::object(), back["token"].get<std::string>())["username"], "malika");
  // A wrong password is reported as offline and not as wrong, because the centre was not there to
  // judge it.
  EXPECT_EQ(call_error("auth.login", {{"username", "malika"}, {"password", "Secret-pass-2"}}), offline);
  EXPECT_EQ(call_error("auth.login", {{"username", "aziz"}, {"password", "Agent-pass-22"}}), offline)
      << "signed out before: no key is held";
  EXPECT_EQ(call_error("auth.login", {{"username", "local"}, {"password", "Local-pass-1"}}), offline);
  // An empty hash never signs anyone in.
  execute_sql(db(), "UPDATE users SET password_hash = '' WHERE username = 'malika'");
  // An empty password is refused as not right even now, whereas with the hash emptied the real
  // password gets the offline answer.
  EXPECT_EQ(call_error("auth.login", {{"username", "malika"}, {"password", ""}}),
            "invalid: The username or password is not right.");
  EXPECT_EQ(call_error("auth.login", {{"username", "malika"}, {"password", "Secret-pass-1"}}), offline);

  // Leadership still unlinks while the centre cannot be reached.
  const json status = call("workspace.unlink", json::object(), back["token"].get<std::string>());
  EXPECT_EQ(status["mode"], "new");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 0);
  EXPECT_FALSE(has_centre_key(*app));
}

TEST_F(CentreLink, TheCentresProfileIsWrittenOnlyWhereItSaysSomething) {
  CentrePrincipal p;
  p.key = "k";
  p.user = {{"principal_kind", "staff"}, {"principal_id", 12},
            {"username", "Manager"},     {"full_name", "M"},
            {"role", "agent"},           {"branch_ids", json::array()},
            {"branch_name", "  "},       {"messaging_user_id", nullptr}};
  p.centre = {{"slug", ""}, {"name", " "}, {"timezone", "Europe/Tallinn "}};
  p.features = {{"sms", true}};
  // A local "manager" bound to another principal keeps its name.
  insert_row(db(), "users",
             {{"username", "manager"},
              {"password_hash", ""},
              {"full_name", "Other"},
              {"external_id", "staff:1"},
              {"created_at", now_iso()}});
  // The name "Manager" collides with "manager", since case does not count, so a lowered variant
  // with a number is used. The other row is bound to staff:1 and is left alone.
  const CentreUser made = apply_centre_principal(*app, p, "pw-of-the-centre");
  EXPECT_EQ(made.user["username"], "manager-2");
  EXPECT_EQ(made.user["external_id"], "staff:12");
  EXPECT_FALSE(get_setting(db(), "centre_branch"));
  EXPECT_FALSE(get_setting(db(), "centre_name"));
  EXPECT_FALSE(get_setting(db(), "branch"));
  // The trailing blank is cut off before the time zone is stored.
  EXPECT_EQ(get_setting(db(), "timezone"), json("Europe/Tallinn"));
  EXPECT_EQ(get_setting(db(), "centre_features"), p.features);
  EXPECT_EQ(get_setting(db(), "centre_desk"), json(false));
  EXPECT_EQ(read_centre_key(*app, made.id), "k");
  EXPECT_EQ(sync_status().desk, std::optional<bool>(false));
  EXPECT_TRUE(sync_requested.load());

  // Once the other account lets the name go, the centre's spelling is taken as it is.
  execute_sql(db(), "UPDATE users SET username = 'someone' WHERE external_id = 'staff:1'");
  // The same principal finds its row by external_id, so the row is renamed and not duplicated. The
  // count of two is this row and the one now called "someone".
  EXPECT_EQ(apply_centre_principal(*app, p, "pw").user["username"], "Manager");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);
}

// Covers the status with damaged or partial stored values, a plain sync now, and a sync now that
// arrives while another cycle is running.
TEST_F(CentreLink, StatusAndSyncNowInCentreMode) {
  EXPECT_EQ(call_error("workspace.sync_now"), "unauthorized: Sign in to continue.");
  const std::string admin = link_as_malika()["token"];
  // A call still in progress is not counted as waiting; an ended one is.
  put_setting(db(), "centre_features", json::array({1}));
  execute_sql(db(), "INSERT INTO calls (id, lead_id, user_id, started_at) VALUES (5, 1, 1, 'x')");
  // The call's own row comes from the outbox trigger.
  execute_sql(db(), "INSERT INTO sync_outbox (tbl, row_id, at) VALUES ('leads', 1, 'x')");
  json status = call("workspace.status");
  // The outbox holds the lead and the call, but the call has no ended_at, so one is reported.
  // Setting ended_at below raises the number to 2.
  EXPECT_EQ(status["sync"]["pending"], 1);
  EXPECT_EQ(status["features"], default_centre_features()) << "a stored value that is not an object";
  execute_sql(db(), "UPDATE calls SET ended_at = 'y' WHERE id = 5");
  EXPECT_EQ(call("workspace.status")["sync"]["pending"], 2);

  // A name-less address shows the words of its slug, then its host.
  json address = *current_centre_address(*app);
  // Only the name and time zone are blanked and the slug stays, so the fallback gives "Kelvara"
  // and not the original "Kelvara Academy".
  address["name"] = "";
  address["timezone"] = "";
  set_centre_address(*app, address);
  EXPECT_EQ(call("workspace.status")["centre"]["name"], "Kelvara");
  EXPECT_EQ(call("workspace.status")["centre"]["timezone"], "Asia/Tashkent");

  // An old error is planted so that the clean state afterwards can only come from the cycle that
  // sync now ran.
  update_sync_status([](SyncStatus& s) {
    s.state = "error";
    s.message = "Boom";
  });
  const json synced = call("workspace.sync_now", json::object(), admin);
  EXPECT_EQ(synced["sync"]["state"], "idle");
  EXPECT_TRUE(synced["sync"]["error"].is_null());
  EXPECT_TRUE(synced["sync"]["last_at"].is_string());

  // While a cycle runs, sync now asks for another and answers once the running one ended.
  // The running cycle is the test's lock: sync now must not answer before it is released.
  std::unique_lock<std::mutex> running(sync_cycle_lock);
  // Cleared while the lock is held, so a true value seen later must have been set by the waiting
  // call.
  sync_requested = false;
  std::atomic<bool> released{false};
  std::atomic<bool> answered_after_release{false};
  // Lets the test ask whether this very thread is blocked on a lock. It is 0 until the thread has
  // started and stored its id.
  std::atomic<pid_t> waiting_tid{0};
  std::thread waiting([&] {
    waiting_tid = static_cast<pid_t>(::gettid());
    call("workspace.sync_now", json::object(), admin);
    answered_after_release = released.load();
  });
  // Both conditions are needed: the flag alone would not show that the call waits, and waiting
  // alone would not show that another cycle was asked for. A failure here does not leave the test
  // early, since the lock must still be released and the thread joined; destroying a thread that
  // was not joined ends the program.
  EXPECT_TRUE(test::eventually([&] { return sync_requested && test::waits_on_lock(waiting_tid); }))
      << "sync now asked for no cycle, or never waited for the running one";
  // Set before the unlock. In the other order the waiting call could return in between, read false
  // and fail although it had behaved correctly.
  released = true;
  running.unlock();
  // The result is read only after the join, when the thread has surely stored it.
  waiting.join();
  EXPECT_TRUE(answered_after_release.load()) << "sync now answered while the cycle still ran";
}

// Tests both ways of handing over a recording, by path and as data, on one linked device. Later
// counts of files and rows depend on what the earlier steps left behind, so the order of the steps
// matters.
TEST_F(CentreLink, RecordingsAreTakenOnlyAsAudioFromTheRecordingsFolder) {
  const std::string admin = link_as_malika()["token"];
  execute_sql(db(), "INSERT INTO calls (id, lead_id, user_id, started_at) VALUES (5, 1, 1, '2026-12-08T10:00:00Z')");
  const std::string folder = dir + "/recordings";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/a.m4a") << "audio";
  std::ofstream(folder + "/notes.txt") << "text";
  std::ofstream(dir + "/outside.mp3") << "audio";
  // The link lies inside the folder and ends in .mp3, yet its target is outside, so it must be
  // refused by where it leads.
  std::filesystem::create_symlink(dir + "/outside.mp3", folder + "/link.mp3");
  std::ofstream(folder + "/big.wav").close();
  // Growing an empty file gives a size one byte over the limit without writing that much content.
  std::filesystem::resize_file(folder + "/big.wav", kMaxRecordingBytes + 1);

  EXPECT_EQ(call_error("recordings.upload", {{"call_id", 5}, {"path", folder + "/a.m4a"}}),
            "unauthorized: Sign in to continue.");
  const std::string outside = "invalid: The recording must be in this workspace's recordings folder.";
  // Each entry has a single thing wrong. The link and the path with ".." look as if they were
  // inside the folder but lead out of it, so both get the same answer as the plainly outside file.
  // Call 6 was never inserted.
  const std::vector<std::pair<json, std::string>> refused = {
      {{{"path", folder + "/a.m4a"}}, "invalid: `call_id` is required."},
      {{{"call_id", 5}}, "invalid: `path` is required."},
      {{{"call_id", 5}, {"path", folder + "/gone.m4a"}}, "invalid: The recording could not be found on this device."},
      {{{"call_id", 5}, {"path", dir + "/outside.mp3"}}, outside},
      {{{"call_id", 5}, {"path", folder + "/link.mp3"}}, outside},
      {{{"call_id", 5}, {"path", folder + "/../outside.mp3"}}, outside},
      {{{"call_id", 5}, {"path", folder + "/notes.txt"}},
       "invalid: This file is not a recording the centre can read (m4a, mp3, wav, ogg, opus, webm, aac, amr or 3gp)."},
      {{{"call_id", 5}, {"path", folder + "/big.wav"}}, "invalid: The recording is larger than 50 MB."},
      {{{"call_id", 6}, {"path", folder + "/a.m4a"}}, "not_found: That record no longer exists."},
  };
  for (const auto& [args, text] : refused) EXPECT_EQ(call_error("recordings.upload", args, admin), text) << args;

  // A negative duration is raised to 0 and not refused.
  const json queued =
      call("recordings.upload", {{"call_id", 5}, {"path", folder + "/a.m4a"}, {"duration_sec", -4}}, admin);
  EXPECT_EQ(queued["status"], "local");
  EXPECT_EQ(queued["duration_sec"], 0);
  EXPECT_EQ(queued["call_id"], 5);
  EXPECT_TRUE(queued["review"].is_null());

  // Data handed over is checked, then written as a private file in the folder.
  const std::vector<std::pair<json, std::string>> bad_data = {
      {{{"call_id", 5}, {"name", "x.m4a"}, {"data_base64", "***"}}, "invalid: The recording could not be read."},
      {{{"call_id", 5}, {"name", "x.m4a"}, {"data_base64", ""}}, "invalid: The recording is empty."},
      {{{"call_id", 5}, {"name", "x.pdf"}, {"mime", "application/pdf"}, {"data_base64", "YXVkaW8="}},
       "invalid: This file is not a recording the centre can read (m4a, mp3, wav, ogg, opus, webm, aac, amr or 3gp)."},
      {{{"call_id", 6}, {"name", "x.ogg"}, {"data_base64", "YXVkaW8="}}, "not_found: That record no longer exists."},
      {{{"name", "x.ogg"}, {"data_base64", "YXVkaW8="}}, "invalid: `call_id` is required."},
      {{{"call_id", 5}, {"data_base64", "data:audio/webm;base64,YXVkaW8="}},
       "invalid: This file is not a recording the centre can read (m4a, mp3, wav, ogg, opus, webm, aac, amr or 3gp)."},
      // One byte over 50 MB, and a text too long to be one before it is decoded.
      {{{"call_id", 5}, {"name", "x.wav"}, {"data_base64", std::string(69905068, 'A')}},
       "invalid: The recording is larger than 50 MB."},
      {{{"call_id", 5}, {"name", "x.wav"}, {"data_base64", std::string(69905072, 'A')}},
       "invalid: The recording is larger than 50 MB."},
  };
  // In base64 four characters carry three bytes. 69905068 characters give 17476267 groups and
  // 52428801 bytes, one more than 50 MB; the longer text has one group more. The entry with only a
  // data: prefix shows that the type named there is not used: the name or the mime field has to
  // give it.
  for (const auto& [args, text] : bad_data) EXPECT_EQ(call_error("recordings.upload_data", args, admin), text) << args;
  // The four entries are those set up at the start: a.m4a, notes.txt, link.mp3 and big.wav.
  const size_t files_before = std::distance(std::filesystem::directory_iterator(folder), {});
  EXPECT_EQ(files_before, 4u) << "a refused recording leaves no file";

  // The name has no extension, so the mime type decides, and its codecs part is ignored. The data:
  // prefix is skipped before decoding.
  const json from_data = call("recordings.upload_data",
                              {{"call_id", 5},
                               {"name", "call"},
                               {"mime", "audio/webm;codecs=opus"},
                               {"data_base64", "data:audio/webm;base64,YXVkaW8="}},
                              admin);
  const std::string path =
      *query_text(db(), "SELECT local_path FROM recordings WHERE id = ?1", {from_data["id"].get<int64_t>()});
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(folder));
  // The stored name is built from the call's id and groups of 8, 6 and 3 digits, plus the
  // extension for the type. The name that was sent does not appear in it.
  EXPECT_TRUE(std::regex_match(std::filesystem::path(path).filename().string(),
                               std::regex(R"(call-5-\d{8}-\d{6}-\d{3}\.webm)")))
      << path;
  std::ifstream in(path);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "audio");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask leaves out the file type bits of st_mode, so only the permissions are compared: read
  // and write for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Newest first, the higher id first among equal times; the limit is held to 1..500.
  const json listed = call("recordings.list", json::object(), admin);
  // The two are the recording queued by path and the one made from data. None of the refused
  // attempts left a row.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["id"], from_data["id"]);
  EXPECT_EQ(call("recordings.list", {{"limit", 0}}, admin).size(), 1u);
  EXPECT_EQ(call("recordings.list", {{"call_id", 4}}, admin).size(), 0u);

  // The name's type wins over the mime type; an unknown name leaves it to the mime type.
  const std::vector<std::tuple<std::string, std::string, std::string>> typed = {
      {"Call.MP3", "audio/ogg", ".mp3"}, {"call.flac", "audio/ogg", ".ogg"}, {"clip", "video/mp4", ".mp4"}};
  // ".MP3" is stored in lower case and wins over audio/ogg. ".flac" is not an accepted type, so
  // audio/ogg decides, and a name without an extension takes its type from video/mp4.
  for (const auto& [name, mime, ext] : typed) {
    const json made = call("recordings.upload_data",
                           {{"call_id", 5}, {"name", name}, {"mime", mime}, {"data_base64", "QUJD"}}, admin);
    const std::string stored =
        *query_text(db(), "SELECT local_path FROM recordings WHERE id = ?1", {made["id"].get<int64_t>()});
    EXPECT_EQ(std::filesystem::path(stored).extension(), ext) << name;
  }

  // Outside centre mode nothing is queued, and data handed over leaves no file.
  set_workspace_mode(*app, "sample");
  const std::string unlinked = "invalid: Recordings are graded by your centre: sign in with your centre to send them.";
  EXPECT_EQ(call_error("recordings.upload", {{"call_id", 5}, {"path", folder + "/a.m4a"}}, admin), unlinked);
  // Counted afresh because the loop above added three files.
  const size_t files_linked = std::distance(std::filesystem::directory_iterator(folder), {});
  EXPECT_EQ(call_error("recordings.upload_data", {{"call_id", 5}, {"name", "x.ogg"}, {"data_base64", "QUJD"}}, admin),
            unlinked);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), ptrdiff_t(files_linked));
}

}  // namespace
}  // namespace crm::test
