// The workspace state and the workspace operations of a device that is not linked:
// its status, starting the sample centre, the sync request and leaving the workspace.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "centre/workspace_state.h"
#include "db/config.h"
#include "db/records.h"
#include "db/settings.h"
#include "fixture.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm {
namespace {

// Each test drives operations by name through `call` or `call_error`, then compares the reply with
// what SQL and `get_setting` find in the database. The mode goes from new to sample through
// `workspace.start_sample` and back through `workspace.unlink`. Centre mode is put in place
// directly, with `set_workspace_mode` or stored settings followed by `load_workspace_state`, so no
// centre has to answer. The lead count serves several tests as the sign of whether the sample was
// built, kept or wiped.
class WorkspaceOps : public test::Workspace {
 protected:
  int64_t count(const std::string& sql) { return query_int(db(), sql); }
};

TEST_F(WorkspaceOps, ANewDeviceSaysNew) {
  // The whole reply is compared as text, so a renamed, added or dropped key fails here. The keys
  // stand in alphabetical order because the JSON object sorts them when dumped.
  EXPECT_EQ(call("workspace.status").dump(),
            R"({"centre":null,"features":{"ai":false,"email":false,"push":false,"recordings":false,"sms":false,)"
            R"("transcription":false},"keys_stored":"workspace","mode":"new","sync":{"error":null,"last_at":null,)"
            R"("pending":0,"state":"off"},)"
            R"("version":"0.2.2"})");
}

TEST_F(WorkspaceOps, StatusStoresOnlyTheThreeInterfaceLanguages) {
  // The order matters, because all cases share one database. The first stores `ru`, and the next
  // four expect it still there after a wrong-case code, an unknown one, a missing argument and a
  // number. Only the last moves it, to `en`.
  const std::pair<json, const char*> cases[] = {{"ru", "ru"},          {"UZ", "ru"}, {"de", "ru"},
                                                {json(nullptr), "ru"}, {7, "ru"},    {"en", "en"}};
  for (const auto& [lang, stored] : cases) {
    json args = json::object();
    if (!lang.is_null()) args["lang"] = lang;
    EXPECT_EQ(call("workspace.status", args)["mode"], "new");
    EXPECT_EQ(get_setting(db(), "ui_language"), json(stored)) << lang;
  }
  // Follows the last case of the loop, which stored `en`.
  EXPECT_EQ(accept_language(), "en");
}

TEST_F(WorkspaceOps, StartingTheSampleBuildsItAndListsItsStaff) {
  // A session, a setting and an event are planted before the start, so the checks below can tell a
  // real wipe from tables that were empty anyway.
  const std::string stranger = sign_in_as("stranger", "admin");
  put_setting(db(), "ui_language", "ru");
  put_setting(db(), "first_response_minutes", 9);
  emit_event(db(), "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());

  const auto started = std::chrono::steady_clock::now();
  const json status = call("workspace.start_sample");
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  std::cout << "[ workspace.start_sample took " << ms << " ms ]" << std::endl;
  // A generous bound that still catches a build gone quadratic; the benchmark measures it properly.
  EXPECT_LT(ms, 20000);

  EXPECT_EQ(status["mode"], "sample");
  EXPECT_EQ(status["sync"]["state"], "off");
  EXPECT_EQ(call("workspace.status")["mode"], "sample");
  EXPECT_EQ(current_workspace_mode(*app), "sample");
  EXPECT_EQ(get_setting(db(), "workspace_mode"), json("sample"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 338);
  // Emptied first: the old sessions and settings are gone, the language stays.
  EXPECT_TRUE(call("auth.me", json::object(), stranger).is_null());
  // Counted before the login further down, so it shows that the start itself signs nobody in.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(get_setting(db(), "ui_language"), json("ru"));
  EXPECT_FALSE(get_setting(db(), "first_response_minutes"));
  // The build starts the event feed afresh; the reset is its one event.
  EXPECT_EQ(query_text(db(), "SELECT kind FROM events"), "data.reset");
  // The query above reads a single value, so this count is what proves that the planted
  // `lead.updated` is gone.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 1);

  const json accounts = call("auth.accounts");
  std::vector<std::string> usernames;
  for (const json& a : accounts) {
    usernames.push_back(a["username"]);
    EXPECT_EQ(a["password"], sample_password());
  }
  // Comparing vectors checks the order as well as the names: `lola` comes first, which the next
  // line relies on for the admin role.
  EXPECT_EQ(usernames, (std::vector<std::string>{"lola", "shahlo", "botir", "dilbar", "ulugbek", "oysha"}));
  EXPECT_EQ(accounts[0]["role"], "admin");
  const json login = call("auth.login", {{"username", "ulugbek"}, {"password", sample_password()}});
  EXPECT_EQ(login["user"]["id"], 5);
}

TEST_F(WorkspaceOps, StartingAgainAnswersTheStatusWithoutRebuilding) {
  call("workspace.start_sample");
  // The missing lead marks this build: a second build would bring the count back to 338, while an
  // untouched one stays at 337.
  execute_sql(db(), "DELETE FROM leads WHERE id = 1");
  EXPECT_EQ(call("workspace.start_sample")["mode"], "sample");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 337);
}

TEST_F(WorkspaceOps, ALinkedDeviceRefusesTheSample) {
  // Only the mode is set, with no centre address, and that alone is enough for the refusal.
  set_workspace_mode(*app, "centre");
  EXPECT_EQ(call_error("workspace.start_sample"),
            "invalid: This device works with your centre. Leadership can unlink it in Settings first.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 0);
}

TEST_F(WorkspaceOps, AFailedStartLeavesTheDeviceNew) {
  const std::string token = sign_in_as("keeper", "admin");
  // The trigger makes the build fail partway, at its first insert into `templates`. In SQLite,
  // ABORT undoes only the statement that fired it, so the checks below show that the start itself
  // takes back its other changes.
  execute_sql(db(),
              "CREATE TRIGGER no_templates BEFORE INSERT ON templates BEGIN SELECT RAISE(ABORT, 'no templates'); END");
  EXPECT_NE(call_error("workspace.start_sample").find("no templates"), std::string::npos);
  EXPECT_EQ(call("workspace.status")["mode"], "new");
  EXPECT_FALSE(get_setting(db(), "workspace_mode"));
  // The old token still answers, so both the user and the session from before the failed start
  // survived.
  EXPECT_EQ(call("auth.me", json::object(), token)["username"], "keeper");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(WorkspaceOps, SyncNowNeedsASessionAndOutsideACentreOnlyAnswers) {
  EXPECT_EQ(call_error("workspace.sync_now"), "unauthorized: Sign in to continue.");
  call("workspace.start_sample");
  const json login = call("auth.login", {{"username", "botir"}, {"password", sample_password()}});
  const json status = call("workspace.sync_now", json::object(), login["token"].get<std::string>());
  EXPECT_EQ(status["mode"], "sample");
  EXPECT_EQ(status["sync"]["state"], "off");
}

TEST_F(WorkspaceOps, LeadershipLeavesTheSampleForANewDevice) {
  call("workspace.start_sample");
  // Set after the start, so the leaving must keep the language as it is at that moment.
  put_setting(db(), "ui_language", "uz");
  const std::string agent =
      call("auth.login", {{"username", "oysha"}, {"password", sample_password()}})["token"].get<std::string>();
  const std::string director =
      call("auth.login", {{"username", "lola"}, {"password", sample_password()}})["token"].get<std::string>();
  EXPECT_EQ(call_error("workspace.unlink", json::object(), agent),
            "forbidden: Only the centre's leadership can do this.");
  EXPECT_EQ(call_error("workspace.unlink"), "unauthorized: Sign in to continue.");
  // Neither refusal may have touched the data.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 338);

  EXPECT_EQ(call("workspace.unlink", json::object(), director)["mode"], "new");
  for (const char* table : {"leads", "users", "sessions", "stages", "templates", "activities", "notices"})
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  // The language is the only row left, so the stored mode went too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 1);
  EXPECT_EQ(get_setting(db(), "ui_language"), json("uz"));
  EXPECT_EQ(query_text(db(), "SELECT kind FROM events ORDER BY seq DESC LIMIT 1"), "data.reset");
  // One reset comes from the start and one from the leaving: unlike the start, leaving keeps the
  // earlier events.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'data.reset'"), 2);
  EXPECT_EQ(call("workspace.status")["mode"], "new");
  // A new device can start the sample again.
  EXPECT_EQ(call("workspace.start_sample")["mode"], "sample");
}

TEST_F(WorkspaceOps, LinkingRefusesWhatItCannotUseBeforeAskingAnyCentre) {
  // Each case fails on one argument while those before it pass: `centre.example` is accepted
  // without a scheme, a username of blanks counts as missing, and a password that is a number gets
  // the same answer as an empty one.
  const std::vector<std::pair<json, std::string>> cases = {
      {json::object(), "invalid: `url` is required."},
      {{{"url", "ftp://centre.example"}, {"username", "a"}, {"password", "b"}},
       "invalid: That does not look like a centre's address. Write it like learn.example-academy.uz."},
      {{{"url", "centre.example"}, {"username", "  "}, {"password", "b"}}, "invalid: `username` is required."},
      {{{"url", "centre.example"}, {"username", "a"}, {"password", ""}}, "invalid: Write your password."},
      {{{"url", "centre.example"}, {"username", "a"}, {"password", 5}}, "invalid: Write your password."},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(call_error("workspace.link_centre", args), text) << args;
  EXPECT_EQ(current_workspace_mode(*app), "new");
  EXPECT_EQ(call_error("workspace.nothing"), "not_found: Unknown operation `workspace.nothing`.");
}

TEST_F(WorkspaceOps, LoadingTheStateReadsModeCentreAndKeys) {
  // The mode and the held address are expected separately because they can differ: in the "no
  // base" case the mode reads `centre` but no address is held.
  struct Case {
    const char* name;
    json mode;
    json centre;
    const char* expected_mode;
    bool centre_held;
  };
  const Case cases[] = {
      {"linked",
       "centre",
       {{"origin", "https://a.example"}, {"base", "https://a.example/api/v1"}, {"slug", "a"}},
       "centre",
       true},
      {"no base", "centre", {{"origin", "https://a.example"}, {"base", ""}}, "centre", false},
      {"mode as a number", 3, json(nullptr), "new", false},
      {"sample", "sample", json(nullptr), "sample", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case, or the address stored by "linked" would still be there for the
    // cases that store none.
    execute_sql(db(), "DELETE FROM settings");
    put_setting(db(), "workspace_mode", c.mode);
    if (!c.centre.is_null()) put_setting(db(), "centre", c.centre);
    load_workspace_state(*app);
    EXPECT_EQ(current_workspace_mode(*app), c.expected_mode);
    EXPECT_EQ(current_centre_address(*app).has_value(), c.centre_held);
    // A mode of `centre` is not enough here; without a usable base this is false.
    EXPECT_EQ(in_centre_mode(*app), c.centre_held);
    // Every member of a held address is a text, missing ones empty.
    if (auto address = current_centre_address(*app)) {
      EXPECT_EQ((*address)["slug"], "a");
      EXPECT_EQ((*address)["host"], "");
      // Three members were stored and six come back, the rest filled in as empty texts.
      EXPECT_EQ(address->size(), 6u);
    }
  }
}

// Hyphens and underscores both part words, and empty pieces are dropped, so a slug of separators
// alone gives an empty text. The six features match the six flags in the status of a new device.
TEST(WorkspaceState, SlugWordsAndDefaultFeatures) {
  EXPECT_EQ(words_from_slug("bright-academy_north"), "Bright Academy North");
  EXPECT_EQ(words_from_slug("--alpha--"), "Alpha");
  EXPECT_EQ(words_from_slug("-_-"), "");
  EXPECT_EQ(default_centre_features().size(), 6u);
}

}  // namespace
}  // namespace crm
