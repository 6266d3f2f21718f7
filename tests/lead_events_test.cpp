// Lead events and rescoring: every change to a lead rescores it exactly once, after the
// change (and after the automations the change triggers), through the real router.
#include <gtest/gtest.h>

#include "core/hooks.h"
#include "desk_fixture.h"

namespace crm {
namespace {

class LeadEvents : public test::Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    lead_id = raw_lead({{"full_name", "Nodira Saidova"},
                        {"phone", "+998901112233"},
                        {"owner_id", agent_id},
                        {"score", 50},
                        {"temperature", "warm"}});
    // Counts the rescorings and still scores, so the stored score shows when the one rescoring ran.
    real_scorer = set_lead_scorer(nullptr);
    set_lead_scorer([this](Db& db, int64_t id) {
      scored.push_back(id);
      real_scorer(db, id);
    });
    // A sheet's leads are scored together at its end: each of them counts once too.
    real_many = set_leads_scorer(nullptr);
    set_leads_scorer([this](Db& db, int64_t after_id) {
      for (const json& row : query_rows(db, "SELECT id FROM leads WHERE id > ?1", {after_id}))
        scored.push_back(row["id"].get<int64_t>());
      real_many(db, after_id);
    });
  }
  void TearDown() override {
    set_lead_scorer(real_scorer);
    set_leads_scorer(real_many);
    Desk::TearDown();
  }

  int64_t lead_id = 0;
  LeadScorer real_scorer;
  LeadsScorer real_many;
  std::vector<int64_t> scored;
};

TEST_F(LeadEvents, EachChangeRescoresTheLeadOnceAfterIt) {
  struct Case {
    std::string what, op;
    json args;
    std::vector<int64_t> expected_score;  // empty: no score expected
  };
  const std::vector<Case> cases = {
      // The stage move inside the update used to rescore, then its lead event, then the update itself.
      {"update with a stage",
       "leads.update",
       {{"id", 0}, {"patch", {{"stage_key", "enrolled"}, {"note", "Paid for the term"}}}},
       {100}},
      {"update of a field", "leads.update", {{"id", 0}, {"patch", {{"note", "Call after six"}}}}, {}},
      {"move", "leads.move", {{"id", 0}, {"stage_key", "lost"}, {"lost_reason", "Moved away"}}, {8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    execute_sql(db(), "UPDATE leads SET stage_id = ?1, score = 50 WHERE id = ?2", {stage_ids["new"], lead_id});
    scored.clear();
    json args = c.args;
    args["id"] = lead_id;
    call(c.op, args, agent);
    EXPECT_EQ(scored, std::vector<int64_t>{lead_id});
    if (!c.expected_score.empty()) {
      EXPECT_EQ(lead_row(lead_id)["score"], c.expected_score[0]);
    }
  }
}

TEST_F(LeadEvents, NewLeadsAreScoredOnceAndDoneTasksNotAtAll) {
  const int64_t created = create({{"full_name", "Aziza Karimova"}, {"phone", "+998935550011"}})["id"].get<int64_t>();
  EXPECT_EQ(scored, std::vector<int64_t>{created});

  scored.clear();
  call("leads.import", {{"rows", json::array({{{"full_name", "From the sheet"}, {"phone", "+998935550022"}}})}}, agent);
  EXPECT_EQ(scored.size(), 1u);

  const json task = call("tasks.create", {{"task", {{"title", "Call back"}, {"lead_id", lead_id}}}}, agent);
  scored.clear();
  call("tasks.complete", {{"id", task["id"]}}, agent);
  EXPECT_TRUE(scored.empty());
}

}  // namespace
}  // namespace crm
