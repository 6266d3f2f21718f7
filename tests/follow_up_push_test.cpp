// Follow-ups pushed to the centre, against the stand-in: the due time and purpose sent, a
// changed follow-up cancelled and made again, completion, and the refusals that are told.
#include <gtest/gtest.h>

#include "db/text.h"
#include "linked_fixture.h"

namespace crm::test {
namespace {

using standin::Reply;

// A follow-up is created under its lead, while cancelling and completing address it by its own id.
const char* const kCreate = "/api/v1/crm/leads/555/follow-ups/";

// The tests script the centre's replies, change tasks in the database and drain the queue. They
// then compare the requests the centre saw, the task's external_id, its snapshot and what is left
// in the outbox.
class FollowUpPush : public LinkedDesk {
 protected:
  // A task made here (queued by the trigger).
  int64_t add_task(const json& fields = json::object()) {
    json task = {{"lead_id", lead},
                 {"assignee_id", admin},
                 {"title", "Call about the trial"},
                 {"due_at", "2026-12-09T09:00:00Z"},
                 {"created_at", now_iso()}};
    task.update(fields);
    return insert_row(db(), "tasks", task);
  }
  // A task the centre has as follow-up 71, its snapshot as the last push left it.
  int64_t add_known_task(const std::string& status, const json& fields = json::object()) {
    return with_pulling(db(), [&] {
      json task = {{"external_id", "71"}};
      task.update(fields);
      const int64_t id = add_task(task);
      // The row is read back so that the snapshot holds the title and due time as stored,
      // including those a test passed in. A later change to either then shows as a difference.
      const json row = query_row(db(), "SELECT * FROM tasks WHERE id = ?1", {id});
      upsert_sync_meta(db(), "tasks", id,
                       {{"status", status}, {"title", row["title"]}, {"due_at", row["due_at"]}, {"assignee", admin}});
      return id;
    });
  }
  // The centre answers with a number and the push stores it as text, so 71 becomes the external_id
  // "71".
  void created_as(int64_t id) { centre->on("POST", kCreate, Reply::data({{"id", id}}, 201)); }
  json task(int64_t id) { return query_row(db(), "SELECT * FROM tasks WHERE id = ?1", {id}); }
  // Keeps the order of the requests, so a test can check that one came before another.
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    for (const standin::Request& r : centre->journal()) out.push_back(r.method + " " + r.path);
    return out;
  }
};

TEST_F(FollowUpPush, ANewFollowUpCarriesItsDueTimePurposeAndAssignee) {
  created_as(71);
  struct Case {
    const char* name;
    json due;
    std::string sent;
  };
  // A due time that is past, unreadable or one minute ahead is sent as two minutes from now, 11:55
  // by the fixed clock, while one 100 seconds ahead goes out unchanged. Times with an offset are
  // sent in UTC: 09:00+05:00 becomes 04:00.
  const std::vector<Case> cases = {
      {"due yesterday", "2026-12-07T09:00:00Z", "2026-12-08T11:55:00+00:00"},
      {"due in a minute", "2026-12-08T11:54:00Z", "2026-12-08T11:55:00+00:00"},
      {"due in 100 seconds", "2026-12-08T11:54:40Z", "2026-12-08T11:54:40+00:00"},
      {"due tomorrow", "2026-12-09T09:00:00+05:00", "2026-12-09T04:00:00+00:00"},
      {"not a time", "soon", "2026-12-08T11:55:00+00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied for each case, or the count of one request below would include the earlier cases.
    centre->clear_journal();
    const int64_t id = add_task({{"due_at", c.due}});
    ASSERT_FALSE(drain());
    const std::vector<json> sent = bodies("POST", kCreate);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["due_at"], c.sent);
    EXPECT_EQ(task(id)["external_id"], "71") << json(outbox("tasks")).dump();
  }

  centre->clear_journal();
  std::string title;
  for (int i = 0; i < 600; ++i) title += "\u0436";  // a Cyrillic letter, two bytes
  const int64_t id = add_task({{"title", title}});
  ASSERT_FALSE(drain());
  const json sent = bodies("POST", kCreate).at(0);
  // The 600 letters take 1,200 bytes; the purpose is cut to the first 500 letters, which are 1,000
  // bytes.
  EXPECT_EQ(sent["purpose"].get<std::string>(), title.substr(0, 1000));
  // The assignee goes out under the id the centre knows, while the snapshot below keeps this
  // device's user id.
  EXPECT_EQ(sent["assignee"], json({{"id", 7}, {"kind", "staff"}}));
  // The snapshot holds the full title and the due time as the row has them, not as they were sent.
  // With the cut title in it, the task would look changed at the next comparison.
  EXPECT_EQ(read_sync_meta(db(), "tasks", id),
            json({{"status", "pending"}, {"title", title}, {"due_at", "2026-12-09T09:00:00Z"}, {"assignee", admin}}));
  EXPECT_TRUE(outbox("tasks").empty());
}

TEST_F(FollowUpPush, ARenamedFollowUpIsCancelledAndMadeAgain) {
  created_as(72);
  centre->on("POST", "/api/v1/crm/follow-ups/71/cancel/", Reply::data(json::object()));
  const int64_t id = add_known_task("pending");
  execute_sql(db(), "UPDATE tasks SET title = 'Call about the evening group' WHERE id = ?1", {id});
  ASSERT_FALSE(drain());
  // The old follow-up is cancelled before the new one is made, so the centre does not hold both at
  // once.
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"POST /api/v1/crm/follow-ups/71/cancel/", std::string("POST ") + kCreate}));
  EXPECT_EQ(bodies("POST", "/api/v1/crm/follow-ups/71/cancel/").at(0), json({{"note", "Changed in Orrinvale CRM."}}));
  // The task now stands for the new follow-up, so later changes go to 72 and not to the cancelled
  // 71.
  EXPECT_EQ(task(id)["external_id"], "72");
  const json snapshot = read_sync_meta(db(), "tasks", id);
  EXPECT_EQ(snapshot["status"], "pending");
  EXPECT_EQ(snapshot["title"], "Call about the evening group");
  EXPECT_TRUE(failures().empty());
}

TEST_F(FollowUpPush, ARefusedCancelIsToldAndMakesNoSecondFollowUp) {
  created_as(72);
  centre->on("POST", "/api/v1/crm/follow-ups/71/cancel/", Reply::refusal(409, "conflict", "It is being worked on."));
  const int64_t id = add_known_task("pending");
  execute_sql(db(), "UPDATE tasks SET due_at = '2026-12-10T09:00:00Z' WHERE id = ?1", {id});
  ASSERT_FALSE(drain());
  // A reply for creation was scripted, so an empty list means that no creation was tried, not that
  // one failed.
  EXPECT_TRUE(centre->requests("POST", kCreate).empty());
  EXPECT_EQ(task(id)["external_id"], "71");
  // The snapshot keeps the old due time because that is what the centre still has; the new one
  // remains in the task's row.
  EXPECT_EQ(read_sync_meta(db(), "tasks", id)["due_at"], "2026-12-09T09:00:00Z");
  // A refusal is final: the entry leaves the queue and the user is told, instead of the push
  // trying again.
  EXPECT_TRUE(outbox("tasks").empty());
  const std::vector<json> told = failures();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["title"], "Follow-up \u201cCall about the trial\u201d was not changed at the centre");
  EXPECT_EQ(told[0]["body"], "It is being worked on.");
  EXPECT_EQ(told[0]["lead_id"], lead);
}

TEST_F(FollowUpPush, CompletionAfterCreationAndARefusedCompletion) {
  created_as(73);
  centre->on("POST", "/api/v1/crm/follow-ups/73/complete/", Reply::data(json::object()));
  // This task is done before it was ever sent, so one drain has to make both requests. Creation
  // goes first because the path for completing needs the id it returns.
  const int64_t made_done = add_task({{"done_at", now_iso()}});
  ASSERT_FALSE(drain());
  EXPECT_EQ(paths(),
            (std::vector<std::string>{std::string("POST ") + kCreate, "POST /api/v1/crm/follow-ups/73/complete/"}));
  EXPECT_EQ(bodies("POST", "/api/v1/crm/follow-ups/73/complete/").at(0), json::object());
  EXPECT_EQ(read_sync_meta(db(), "tasks", made_done)["status"], "completed");

  // A refusal is not taken as completed.
  centre->clear_journal();
  centre->on("POST", "/api/v1/crm/follow-ups/71/complete/", Reply::refusal(403, "forbidden", "Not yours."));
  const int64_t known = add_known_task("pending");
  execute_sql(db(), "UPDATE tasks SET done_at = ?1 WHERE id = ?2", {now_iso(), known});
  ASSERT_FALSE(drain());
  EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/v1/crm/follow-ups/71/complete/"});
  // The snapshot stays at pending, since the centre has not accepted the completion, although the
  // task is done on this device.
  EXPECT_EQ(read_sync_meta(db(), "tasks", known)["status"], "pending");
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_EQ(failures()[0]["title"], "Follow-up \u201cCall about the trial\u201d was not completed at the centre");
  EXPECT_TRUE(outbox("tasks").empty());
}

TEST_F(FollowUpPush, RefusedCreationsAndTheAssigneeTheCentreDoesNotKnow) {
  // The two replies are used in turn within one drain: the first refuses the assignee, and the
  // push repeats the creation without one.
  centre->once("POST", kCreate, Reply::refusal(400, "invalid", "Unknown assignee."));
  centre->once("POST", kCreate, Reply::data({{"id", 74}}, 201));
  const int64_t id = add_task();
  ASSERT_FALSE(drain());
  const std::vector<json> sent = bodies("POST", kCreate);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].contains("assignee"));
  EXPECT_FALSE(sent[1].contains("assignee"));
  EXPECT_EQ(task(id)["external_id"], "74");

  // This code has a wording of its own: the user reads a full sentence instead of the centre's
  // "Closed.".
  centre->once("POST", kCreate, Reply::refusal(409, "lead_closed", "Closed."));
  const int64_t closed = add_task({{"title", "Send the prices"}});
  ASSERT_FALSE(drain());
  EXPECT_TRUE(task(closed)["external_id"].is_null());
  EXPECT_TRUE(outbox("tasks").empty());
  ASSERT_EQ(failures().size(), 1u);
  EXPECT_EQ(failures()[0]["title"], "Follow-up \u201cSend the prices\u201d was not sent to the centre");
  EXPECT_EQ(failures()[0]["body"], "The lead is closed at the centre, so the follow-up stays on this device.");

  // A 503 is not an answer about the follow-up itself, so the entry stays queued with one attempt
  // counted, unlike the refusals above.
  centre->once("POST", kCreate, Reply::refusal(503, "", "down"));
  add_task();
  ASSERT_FALSE(drain());
  ASSERT_EQ(outbox("tasks").size(), 1u);
  EXPECT_EQ(outbox("tasks")[0]["attempts"], 1);
}

TEST_F(FollowUpPush, WhatIsNeverSentOrWaits) {
  // Unchanged and open: nothing to send.
  const int64_t same = add_known_task("pending");
  // Neither field is part of the snapshot, so the task compares as unchanged and its queue entry
  // is dropped without a request.
  execute_sql(db(), "UPDATE tasks SET note = 'x', kind = 'call' WHERE id = ?1", {same});
  // A lead that never reaches the centre keeps its follow-ups; one on its way makes them wait.
  const int64_t local_lead = add_lead(std::nullopt);
  const int64_t stays = add_task({{"lead_id", local_lead}});
  const int64_t waiting_lead = add_lead(std::nullopt);
  queue_lead(waiting_lead);
  const int64_t waits = add_task({{"lead_id", waiting_lead}});
  const int64_t no_lead = add_task({{"lead_id", nullptr}});
  ASSERT_FALSE(drain());
  EXPECT_TRUE(centre->journal().empty());
  std::vector<int64_t> left;
  for (const json& row : outbox("tasks")) left.push_back(row["row_id"].get<int64_t>());
  // Just the task whose lead is on its way is still queued. The entries of the other three are
  // gone, so they are not looked at again at each drain.
  EXPECT_EQ(left, std::vector<int64_t>{waits});
  for (int64_t id : {stays, no_lead}) EXPECT_TRUE(task(id)["external_id"].is_null());

  // A deleted follow-up the centre has is cancelled; one it never had is only forgotten.
  centre->on("POST", "/api/v1/crm/follow-ups/71/cancel/", Reply::data(json::object()));
  // One of the two deleted tasks has the external_id 71 and the other has none, so a single cancel
  // is expected.
  execute_sql(db(), "DELETE FROM tasks WHERE id IN (?1, ?2)", {same, stays});
  ASSERT_FALSE(drain());
  EXPECT_EQ(paths(), std::vector<std::string>{"POST /api/v1/crm/follow-ups/71/cancel/"});
  // The entry left is the task still waiting for its lead.
  EXPECT_EQ(outbox("tasks").size(), 1u);
}

}  // namespace
}  // namespace crm::test
