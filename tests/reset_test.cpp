// demo.reset: leadership rebuilds the sample centre; a linked device has no sample to reset.
#include <gtest/gtest.h>

#include "db/clock.h"
#include "fixture.h"
#include "mentra/coach.h"

namespace crm {
namespace {

// Runs demo.reset through the call interface and then reads the database to see what it did. The
// first test meets both refusals and checks that no event was written. The second plants a stage
// and a cached text, resets as an admin, and expects the planted rows gone, the sample leads in
// place and one event for the screens.
class Reset : public test::Workspace {
 protected:
  int64_t count(const std::string& sql) { return query_int(db(), sql); }
};

TEST_F(Reset, OnlyLeadershipResetsAndALinkedDeviceRefusesEveryone) {
  const std::string agent = sign_in_as("aziz", "agent");
  const std::string admin = sign_in_as("malika", "admin");
  EXPECT_EQ(call_error("demo.reset", json::object(), agent), "forbidden: Only the centre's leadership can do this.");
  // Once sync is active the agent's answer changes from forbidden to invalid, so the linked state
  // has to be checked ahead of the role.
  execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  for (const std::string& token : {agent, admin})
    EXPECT_EQ(call_error("demo.reset", json::object(), token),
              "invalid: This device works with your centre's real data: there is no sample to reset.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM users"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(Reset, ResetBuildsTheSampleAgainAndTellsTheScreens) {
  const std::string admin = sign_in_as("malika", "admin");
  insert_row(db(), "stages", {{"key", "old"}, {"name", "Old"}});
  text_cache_store(db(), "agent:9:30:en", "s", "e", {{"summary", "About the old sample's Aziz."}});
  EXPECT_EQ(call("demo.reset", json::object(), admin), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_text_cache"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 338);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE key = 'old'"), 0);
  json ev = query_row(db(), "SELECT * FROM events WHERE kind = 'data.reset' ORDER BY seq DESC LIMIT 1");
  EXPECT_EQ(ev["title"], "The sample centre is fresh again");
  EXPECT_EQ(ev["body"], "");
  EXPECT_EQ(ev["lead_id"], nullptr);
  EXPECT_EQ(ev["user_id"], nullptr);
  EXPECT_EQ(ev["notify"], false);
  EXPECT_EQ(ev["data"], json::object());
  // The event carries notify false, so it must leave no notice.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices WHERE kind = 'data.reset'"), 0);
}

}  // namespace
}  // namespace crm
