// A large sheet goes in through the router in steps: other people's operations are answered
// while it runs, and a failure between steps keeps what landed and says how far it got.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "desk_fixture.h"
#include "lib/router.h"

namespace crm {
namespace {

class ImportSteps : public test::Desk {
 protected:
  // `n` new families with phones of their own, each naming the course.
  json sheet(int n) {
    json rows = json::array();
    for (int i = 0; i < n; ++i)
      rows.push_back({{"full_name", "Family " + std::to_string(i)},
                      {"phone", "+99893" + std::to_string(1000000 + i)},
                      {"course_id", course_id}});
    return rows;
  }

  // Runs the import on a thread of its own while this one polls the register as another person
  // would, a few milliseconds apart, handing each answer to `beside`; returns the import's answer
  // and how many polls were answered before the import ended.
  std::pair<OpAnswer, int> import_beside_polls(const json& rows, const std::function<void(const json&)>& beside) {
    std::atomic<bool> done{false};
    OpAnswer answer;
    std::thread importer([&] {
      answer = dispatch_op(*app, "leads.import", {{"rows", rows}}, agent);
      done = true;
    });
    int during = 0;
    while (!done) {
      const OpAnswer polled = dispatch_op(*app, "leads.list", {{"limit", 1}}, admin);
      EXPECT_TRUE(polled.ok) << polled.error;
      if (done) break;
      ++during;
      beside(polled.data.value());
      std::this_thread::yield();
    }
    importer.join();
    return {answer, during};
  }
};

TEST_F(ImportSteps, OthersAreAnsweredWhileASheetGoesIn) {
  const auto [answer, during] = import_beside_polls(sheet(4000), [](const json&) {});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_EQ(answer.data.value(), json({{"created", 4000}, {"skipped", 0}}));
  // Held for the whole sheet, the lock would let two polls in at most: one before the import took
  // it, one as it let go.
  EXPECT_GE(during, 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 4000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads_fts"), 4000);
  EXPECT_EQ(events_of("lead.created"), 1);
  EXPECT_EQ(last_event()["title"], "4000 leads imported");
}

// The importer's access ends while the sheet goes in: the steps that landed stay, the answer
// says where it stopped, and the count it gives is what the register holds.
TEST_F(ImportSteps, AFailureBetweenStepsSaysHowFarItGot) {
  bool ended = false;
  const auto [answer, during] = import_beside_polls(sheet(4000), [&](const json& page) {
    if (ended || page["total"] == 0) return;
    call("users.save", {{"user", {{"id", agent_id}, {"active", false}}}}, admin);
    ended = true;
  });
  ASSERT_TRUE(ended) << "the sheet went in before a poll saw any of it";
  ASSERT_FALSE(answer.ok);
  const std::regex shape(
      "unauthorized: Sign in to continue\\. The import stopped at row ([0-9]+) of 4000: the rows "
      "before it are in, ([0-9]+) of them as new leads\\.");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(answer.error, m, shape)) << answer.error;
  const int64_t stopped_at = std::stoll(m[1]), created = std::stoll(m[2]);
  EXPECT_EQ(created, stopped_at - 1);
  EXPECT_GT(created, 0);
  EXPECT_LT(created, 4000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), created);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads_fts"), created);
}

// A bad row anywhere in the sheet is found before anything is written.
TEST_F(ImportSteps, ABadRowLateInALargeSheetLandsNothing) {
  json rows = sheet(3000);
  rows[2999]["stage_key"] = "nowhere";
  const OpAnswer answer = dispatch_op(*app, "leads.import", {{"rows", rows}}, agent);
  EXPECT_EQ(answer.error, "invalid: There is no stage `nowhere`.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

}  // namespace
}  // namespace crm
