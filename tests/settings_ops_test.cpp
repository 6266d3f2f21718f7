// settings.get and settings.set: defaults, patches merged member by member, the keys that
// never change here, and values of the wrong type.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "fixture.h"

namespace crm {
namespace {

// Drives settings.get and settings.set as two signed-in users: an admin, who may patch, and an
// agent, who may only read. The settings table holds only values that were stored, and reading
// lays them over settings_defaults(). A patch merges into that effective value and stores the
// merged value whole, so the tests compare the answer of the call with what the table holds
// afterwards.
class SettingsOps : public test::Workspace {
 protected:
  void SetUp() override {
    // Must run first, because sign_in_as works on the workspace that this sets up.
    test::Workspace::SetUp();
    admin = sign_in_as("director", "admin");
    agent = sign_in_as("aziza", "agent");
  }
  // Returns the full settings as they stand after the patch, not only the changed keys.
  json patch(const json& p) { return call("settings.set", {{"patch", p}}, admin); }
  std::string admin, agent;
};

TEST_F(SettingsOps, GetAnswersTheDefaultsWithStoredValuesOver) {
  json s = call("settings.get", json::object(), agent);
  EXPECT_EQ(s, settings_defaults());
  EXPECT_EQ(s["centre_name"], "Kelvara Academy");
  EXPECT_EQ(s["working_hours"], (json{{"from", "09:00"}, {"to", "20:00"}}));
  // put_setting writes straight to the table, past the checks of settings.set. That is how
  // `ui_language`, which has no default, gets stored at all; settings.get still leaves it out.
  put_setting(db(), "branch", "Chilonzor branch");
  put_setting(db(), "ui_language", "ru");
  s = call("settings.get", json::object(), agent);
  EXPECT_EQ(s["branch"], "Chilonzor branch");
  EXPECT_FALSE(s.contains("ui_language"));
  EXPECT_EQ(s.size(), 9u);
}

TEST_F(SettingsOps, PatchesMergeIntoTheEffectiveValue) {
  // The merge goes down into nested objects. The first patch names only channels.sms.enabled, yet
  // the mode and sender of `sms` and the whole of `app` and `email` are stored along with it.
  struct Case {
    json patch;
    std::string key;
    json stored;  // the whole stored value of the key afterwards
  } cases[] = {
      {{{"channels", {{"sms", {{"enabled", false}}}}}},
       "channels",
       {{"app", {{"enabled", true}, {"mode", "sandbox"}, {"sender", "Orrinvale app"}}},
        {"sms", {{"enabled", false}, {"mode", "sandbox"}, {"sender", "KELVARA"}}},
        {"email", settings_defaults()["channels"]["email"]}}},
      {{{"working_hours", {{"to", "18:00"}}}}, "working_hours", {{"from", "09:00"}, {"to", "18:00"}}},
      {{{"demo_speed", 600}}, "demo_speed", 600},
      {{{"demo_activity", true}}, "demo_activity", true},
      {{{"centre_name", "Nur Academy"}, {"branch", "Yunusobod"}}, "centre_name", "Nur Academy"},
  };
  for (const Case& c : cases) {
    // Removes what the case before stored, so each expected value builds on the defaults alone.
    execute_sql(db(), "DELETE FROM settings");
    json answer = patch(c.patch);
    EXPECT_EQ(get_setting(db(), c.key), c.stored) << c.patch.dump();
    EXPECT_EQ(answer[c.key], c.stored) << c.patch.dump();
    EXPECT_EQ(answer, call("settings.get", json::object(), agent));
  }
  // A second patch starts from what is stored now, not from the defaults.
  patch({{"working_hours", {{"to", "18:00"}}}});
  // The table now holds 09:00 to 18:00 and this patch changes only `from`. Merging into the
  // defaults instead would bring `to` back to 20:00.
  patch({{"working_hours", {{"from", "10:00"}}}});
  EXPECT_EQ(get_setting(db(), "working_hours"), (json{{"from", "10:00"}, {"to", "18:00"}}));
}

TEST_F(SettingsOps, KeysWithoutADefaultAndIsDemoNeverChange) {
  const json before = call("settings.get", json::object(), agent);
  // These calls are ignored, not refused: they answer the current settings. A patch that is
  // missing or not an object counts as one that changes nothing.
  struct Case {
    json args;
  } cases[] = {
      {{{"patch", {{"is_demo", true}}}}},
      {{{"patch", {{"ui_language", "en"}}}}},
      {{{"patch", {{"workspace_mode", "centre"}}}}},
      {{{"patch", {{"no_such_key", 1}}}}},
      {{{"patch", json::array({1})}}},
      {{{"patch", "centre_name"}}},
      {json::object()},
      {nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(call("settings.set", c.args, admin), before) << c.args.dump();
  // Equal answers alone would not prove this, since settings.get hides stored keys that have no
  // default.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM settings"), 0);
}

TEST_F(SettingsOps, OnlyLeadershipPatches) {
  // The empty arguments would change nothing, yet the agent is still refused, so the role is
  // checked whatever the patch holds.
  for (const json& args : {json{{"patch", {{"centre_name", "Mine"}}}}, json::object()})
    EXPECT_EQ(call_error("settings.set", args, agent), "forbidden: Only the centre's leadership can do this.");
  EXPECT_FALSE(get_setting(db(), "centre_name").has_value());
}

TEST_F(SettingsOps, AValueOfTheWrongTypeIsRefusedAndNothingIsStored) {
  // Values are not converted: "5" is no number, 1 is not true and null is no text. The error gives
  // the path to the wrong member, as in `working_hours.to`, or the key itself when its whole value
  // has the wrong type.
  struct Case {
    json patch;
    std::string error;
  } cases[] = {
      {{{"first_response_minutes", "5"}}, "invalid: `first_response_minutes` must be a whole number."},
      {{{"demo_speed", 2.5}}, "invalid: `demo_speed` must be a whole number."},
      {{{"centre_name", nullptr}}, "invalid: `centre_name` must be a text."},
      {{{"demo_activity", 1}}, "invalid: `demo_activity` must be true or false."},
      {{{"working_hours", "9-18"}}, "invalid: `working_hours` must be an object."},
      {{{"working_hours", {{"to", 18}}}}, "invalid: `working_hours.to` must be a text."},
      {{{"channels", {{"sms", {{"enabled", "no"}}}}}}, "invalid: `channels.sms.enabled` must be true or false."},
      // The first key by name is stored only when the whole patch is sound.
      {{{"branch", "Kept back"}, {"timezone", 5}}, "invalid: `timezone` must be a text."},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error("settings.set", {{"patch", c.patch}}, admin), c.error);
  // The table is not cleared between the cases, so this one count covers them all.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM settings"), 0);
}

}  // namespace
}  // namespace crm
