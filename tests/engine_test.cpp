// The engine pass: messages leaving and their simulated delivery, the chances and delays,
// the caps per pass, due jobs, scheduled campaigns, the clean-up cadence, a failing phase,
// and the query plans of everything a pass runs.
#include <set>
#include <sstream>

#include "db/settings.h"
#include "flow/messages.h"
#include "flow_fixture.h"
#include "statements.h"

namespace crm::test {
namespace {

// Adds shortcuts for reading what a pass left behind. A message reaches the queue in one of three
// ways here: send() makes a person's message, queue_message() an automatic one, and raw_message()
// puts a row in whatever state a case needs. Time is the fixture's clock_, so nothing falls due
// until a test moves it and calls pass() again.
class Engine : public Flow {
 protected:
  // Goes through the messages.send call as the agent, so the message has a person behind it; tests
  // of failure chances and notices depend on that. Only an e-mail is given a subject.
  int64_t send(int64_t lead, const std::string& channel) {
    json args = {{"lead_id", lead}, {"channel", channel}, {"body", "Salom"}};
    if (channel == "email") args["subject"] = "Hello";
    return call("messages.send", args, agent)["id"];
  }
  // Done jobs are included, so the size counts every step scheduled for the message and still
  // stored, not just those waiting. Ordering by id gives creation order: index 0 is the step made
  // at hand-over, index 1 the read step that may follow delivery.
  std::vector<json> jobs_of(int64_t message_id) {
    return query_rows(db(),
                      "SELECT * FROM jobs WHERE kind = 'message_step' AND json_extract(payload_json, '$.message_id') = "
                      "?1 ORDER BY id",
                      {message_id});
  }
  // Titles come in the order the events were published, so a test can compare the whole history or
  // take back() for the latest one.
  std::vector<std::string> status_titles(int64_t message_id) {
    std::vector<std::string> out;
    for (const json& e : query_rows(db(),
                                    "SELECT title FROM events WHERE kind = 'message.status' AND "
                                    "json_extract(data_json, '$.message_id') = ?1 ORDER BY seq",
                                    {message_id}))
      out.push_back(e["title"].get<std::string>());
    return out;
  }
  // Passes once a second for the given number of seconds.
  void run_for(int64_t seconds) {
    // The clock moves before each pass, so run_for(1) is one pass a second from now, and a job due
    // at any whole second on the way is taken at exactly that second.
    for (int64_t i = 0; i < seconds; ++i) {
      advance(1);
      pass();
    }
  }
};

TEST_F(Engine, APersonsSmsIsSentThenDeliveredAndNeverRead) {
  const int64_t id = send(family(), "sms");
  // The first draw would fail an automatic SMS; a person's SMS draws only its delay.
  script_engine_draws({0.01, 0.99});
  pass();
  json m = message(id);
  EXPECT_EQ(m["status"], "sent");
  EXPECT_EQ(m["sent_at"], now_iso());
  auto steps = jobs_of(id);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0]["payload"], json({{"message_id", id}, {"status", "delivered"}}));
  // The scripted 0.01 went to the delay and gives the shortest wait seen here, one second. Had it
  // been spent on a failure chance, the payload above would say failed.
  EXPECT_EQ(steps[0]["run_at"], iso_from_epoch(clock_ + 1));
  run_for(1);
  m = message(id);
  EXPECT_EQ(m["status"], "delivered");
  EXPECT_EQ(m["delivered_at"], now_iso());
  // A minute of further passes gives a read step time to appear; the job count staying at one
  // shows that none was ever scheduled.
  run_for(60);
  EXPECT_EQ(status_of(id), "delivered");
  EXPECT_EQ(jobs_of(id).size(), 1u);
  EXPECT_EQ(status_titles(id),
            (std::vector<std::string>{"Message is waiting to leave", "Message sent", "Message delivered"}));
}

// Each case sits on one side of a threshold: a chance succeeds only when the draw is strictly
// below it, so 0.0299 fails an automatic SMS and 0.03 does not. An automatic SMS draws its failure
// first and its delay second. App and e-mail messages draw the delivery delay, then the read
// chance, then, if it will be read, the read delay. A new draw anywhere in the engine shifts these
// lists.
TEST_F(Engine, DeliveryFollowsItsChancesAndDelays) {
  struct Case {
    std::string name;
    std::string channel;
    bool automatic;
    std::vector<double> draws;  // in the order the pass takes them
    std::string final_status;
    int64_t read_after;  // seconds from delivery to the read job, 0 for none
  } cases[] = {
      {"automatic SMS under 3 in 100 fails", "sms", true, {0.0299, 0.0}, "failed", 0},
      {"automatic SMS at 3 in 100 arrives", "sms", true, {0.03, 0.0}, "delivered", 0},
      {"app read under 75 in 100, latest", "app", false, {0.99, 0.7499, 0.9999}, "read", 10},
      {"app at 75 in 100 stays unread", "app", true, {0.0, 0.75}, "delivered", 0},
      {"e-mail read under 45 in 100, soonest", "email", false, {0.0, 0.4499, 0.0}, "read", 5},
      {"e-mail at 45 in 100 stays unread", "email", false, {0.0, 0.45}, "delivered", 0},
  };
  // The cases share one database, so each takes a lead and a message of its own and looks rows up
  // by that id.
  for (const Case& c : cases) {
    const int64_t lead = family();
    const int64_t id =
        c.automatic ? queue_message(db(), lead, c.channel, std::string("S"), "Hi", std::nullopt, 2, std::nullopt, 0)
                    : send(lead, c.channel);
    script_engine_draws(c.draws);
    pass();
    ASSERT_EQ(status_of(id), "sent") << c.name;
    // The due time is read from the job instead of being worked out from the draw, so the case
    // checks the outcome and the read delay without fixing the delivery delay.
    const int64_t step_at = *parse_instant(jobs_of(id)[0]["run_at"].get<std::string>());
    // clock_ and the test clock are set together, because later expectations and run_for() count
    // on from clock_ while the engine reads the time it was given.
    clock_ = step_at;
    set_test_clock(clock_);
    pass();
    const auto steps = jobs_of(id);
    if (c.read_after > 0) {
      ASSERT_EQ(steps.size(), 2u) << c.name;
      EXPECT_EQ(steps[1]["run_at"], iso_from_epoch(step_at + c.read_after)) << c.name;
      EXPECT_EQ(steps[1]["payload"]["status"], "read") << c.name;
    } else {
      EXPECT_EQ(steps.size(), 1u) << c.name;
    }
    // Sixteen seconds outlasts the longest read delay in the table, 10, so a read has happened by
    // now and a message meant to stay unread has had its chance to go wrong.
    run_for(16);
    const json m = message(id);
    EXPECT_EQ(m["status"], c.final_status) << c.name;
    if (c.final_status == "failed") {
      EXPECT_EQ(m["error"], "The operator did not accept this number.");
      EXPECT_EQ(status_titles(id).back(), "Message not delivered");
    }
    if (c.final_status == "read") {
      // Passing once a second means the read step runs at its exact due second, which is why
      // read_at can be compared for equality.
      EXPECT_EQ(m["read_at"], iso_from_epoch(step_at + c.read_after)) << c.name;
    }
  }
}

// The last argument of queue_message() is the wait in seconds, here 90, and the 6 is the
// automation id that comes back in the activity's meta. The timeline entry and last_contact_at
// belong to the moment of leaving, not of queueing, so the first pass must leave no activity.
TEST_F(Engine, AnAutomaticMessageIsLoggedWhenItLeaves) {
  const int64_t lead = family();
  const int64_t id =
      queue_message(db(), lead, "app", std::string("T"), "Hi {{name}}", std::nullopt, 6, std::nullopt, 90);
  pass();
  EXPECT_EQ(status_of(id), "queued");
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  advance(90);
  pass();
  EXPECT_EQ(status_of(id), "sent");
  const json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1", {lead});
  // The entry holds the text with its placeholder filled in by the lead's first name, not the
  // template.
  EXPECT_EQ(entry["body"], "Hi Dilnoza");
  EXPECT_TRUE(entry["user_id"].is_null());
  EXPECT_EQ(entry["meta"]["automatic"], true);
  EXPECT_EQ(entry["meta"]["automation_id"], 6);
  EXPECT_EQ(lead_row(lead)["last_contact_at"], now_iso());
  // A message without a send time leaves at the next pass.
  const int64_t bare = raw_message({{"lead_id", lead}, {"send_at", nullptr}});
  pass();
  EXPECT_EQ(status_of(bare), "sent");
}

// One more than each cap is queued: 301 messages against 300, and 401 steps against 400. The
// second pass must then pick up the single leftover of each.
TEST_F(Engine, APassTakesAtMostItsCaps) {
  const int64_t lead = family();
  {
    // One savepoint around the 702 inserts spares a commit for each; without sp.commit() the rows
    // would not be kept.
    Savepoint sp(db());
    for (int i = 0; i < 301; ++i) raw_message({{"lead_id", lead}, {"user_id", agent_id}});
    // The steps name message 0, which no message has, so they use up the job cap without changing
    // any status counted below.
    for (int i = 0; i < 401; ++i) enqueue_job(db(), "message_step", 0, {{"message_id", 0}, {"status", "read"}});
    sp.commit();
  }
  // Filtering on message 0 leaves out the delivery steps that the pass itself schedules for the
  // 300 messages it sends.
  const std::string undone_steps =
      "SELECT COUNT(*) FROM jobs WHERE done = 0 AND json_extract(payload_json, '$.message_id') = 0";
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE status = 'sent'"), 300);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE status = 'queued'"), 1);
  EXPECT_EQ(count(undone_steps), 1);
  // The clock has not moved, so the delivery steps of the first 300 are not due yet and the sent
  // count can reach 301 instead of losing messages to delivered.
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE status = 'sent'"), 301);
  EXPECT_EQ(count(undone_steps), 0);
}

// The active flag holds back only the hand-over of queued messages. Steps already scheduled for
// sent ones still run, so one pass leaves the first message queued and delivers the second.
TEST_F(Engine, ALinkedWorkspaceLeavesItsQueueToTheCentre) {
  const int64_t lead = family();
  const int64_t queued = send(lead, "sms");
  const int64_t sent = raw_message({{"lead_id", lead}, {"status", "sent"}});
  enqueue_job(db(), "message_step", 0, {{"message_id", sent}, {"status", "delivered"}});
  execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  pass();
  EXPECT_EQ(status_of(queued), "queued");
  EXPECT_EQ(status_of(sent), "delivered");
}

// Delivered and failed apply only to a sent message, and read only to a delivered one. Each case
// breaks that order and must change neither the status nor the event list, so a late or repeated
// step cannot move a message backwards.
TEST_F(Engine, AStepActsOnlyOnTheStateItExpects) {
  const int64_t lead = family();
  struct Case {
    std::string now;
    std::string step;
  } cases[] = {{"read", "delivered"}, {"failed", "delivered"}, {"sent", "read"}, {"delivered", "failed"}};
  for (const Case& c : cases) {
    const int64_t id = raw_message({{"lead_id", lead}, {"status", c.now}});
    enqueue_job(db(), "message_step", 0, {{"message_id", id}, {"status", c.step}});
    pass();
    EXPECT_EQ(status_of(id), c.now) << c.step << " on " << c.now;
    EXPECT_TRUE(status_titles(id).empty()) << c.step << " on " << c.now;
  }
  // A step for a message that does not exist is finished quietly: the pass reports no error, and
  // the one undone job left below is the unknown kind. The refused steps above are therefore
  // marked done too, not retried.
  enqueue_job(db(), "message_step", 0, {{"message_id", 999999}, {"status", "delivered"}});
  enqueue_job(db(), "mystery", 0, json::object());
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE done = 0"), 1);  // the unknown kind is never taken
}

// The job carries its own remaining work. Each run takes some leads off the front of lead_ids and
// queues a new job for the rest one second later, until none remain and the campaign is marked
// sent.
TEST_F(Engine, CampaignBatchesGoOutUntilTheLastOne) {
  const int64_t a = family(), b = family(), c = family({{"do_not_contact", true}});
  const int64_t campaign = insert_row(db(), "campaigns",
                                      {{"name", "Spring"},
                                       {"channel", "sms"},
                                       {"body", "Hi {{name}}"},
                                       {"status", "sending"},
                                       {"created_by", admin_id},
                                       {"created_at", now_iso()}});
  // Batch 0 still moves one lead per job, so a campaign cannot stall on it. From a, "x", b, c the
  // first pass messages a, drops the entry that is not a number, and leaves b and c; total stays
  // 3, which gives "1 of 3".
  enqueue_job(db(), "campaign_batch", 0,
              {{"campaign_id", campaign}, {"lead_ids", {a, "x", b, c}}, {"total", 3}, {"batch", 0}});
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE campaign_id = ?1", {campaign}), 1);
  json next = query_row(db(), "SELECT * FROM jobs WHERE kind = 'campaign_batch' AND done = 0");
  EXPECT_EQ(next["payload"], json({{"campaign_id", campaign}, {"lead_ids", {b, c}}, {"total", 3}, {"batch", 0}}));
  EXPECT_EQ(next["run_at"], iso_from_epoch(clock_ + 1));
  json progress = last_event();
  EXPECT_EQ(progress["title"], "Campaign is going out");
  EXPECT_EQ(progress["body"], "1 of 3");
  // b goes out after one second and c after two.
  run_for(2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE campaign_id = ?1", {campaign}), 3);
  // The lead marked do_not_contact still gets a message row, already failed, so the campaign's
  // count adds up to its total of 3.
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE campaign_id = ?1 AND status = 'failed'", {campaign}), 1);
  const json done = query_row(db(), "SELECT * FROM campaigns WHERE id = ?1", {campaign});
  EXPECT_EQ(done["status"], "sent");
  // Looked up by kind because message events of the same passes may stand after it.
  progress = query_row(db(), "SELECT * FROM events WHERE kind = 'campaign.progress' ORDER BY seq DESC LIMIT 1");
  EXPECT_EQ(progress["title"], "Campaign sent: Spring");
  EXPECT_EQ(progress["body"], "3 messages");
  EXPECT_EQ(progress["user_id"], admin_id);
  EXPECT_EQ(progress["data"]["done"], true);
  // The creator gets one notice for the whole campaign, not one for each batch.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices WHERE user_id = ?1 AND kind = 'campaign.progress'", {admin_id}), 1);

  // A stopped campaign sends nothing more.
  execute_sql(db(), "UPDATE campaigns SET status = 'draft' WHERE id = ?1", {campaign});
  enqueue_job(db(), "campaign_batch", 0, {{"campaign_id", campaign}, {"lead_ids", {a}}, {"total", 1}, {"batch", 5}});
  run_for(2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE campaign_id = ?1", {campaign}), 3);
  // The stopped campaign's job is used up rather than left waiting, so it cannot start sending if
  // the status changes back.
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE done = 0"), 0);
}

// Only finished jobs of kinds the engine knows are removed, and only once they are over an hour
// old: 3601 seconds goes, 3599 stays, and the unknown kind stays at any age tried here. The first
// pass cleans at once and starts the twenty-second count.
TEST_F(Engine, CleanUpRunsEveryTwentySeconds) {
  auto old_done_job = [&](const std::string& kind) {
    return insert_row(
        db(), "jobs",
        {{"kind", kind}, {"run_at", seconds_ago(3601)}, {"done", true}, {"created_at", seconds_ago(3601)}});
  };
  const int64_t first = old_done_job("reply");
  const int64_t foreign = old_done_job("mystery");
  const int64_t recent = insert_row(
      db(), "jobs", {{"kind", "reply"}, {"run_at", seconds_ago(3599)}, {"done", true}, {"created_at", now_iso()}});
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE id = ?1", {first}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE id IN (?1, ?2)", {foreign, recent}), 2);
  // Added after the first clean-up, so it is old enough from the start and only the cadence
  // decides when it goes: still there at 19 seconds, gone at 20.
  const int64_t second = old_done_job("message_step");
  advance(19);
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE id = ?1", {second}), 1);
  advance(1);
  pass();
  EXPECT_EQ(count("SELECT COUNT(*) FROM jobs WHERE id = ?1", {second}), 0);
}

// Failures are made by triggers, as a full disk or a broken row would make them.
TEST_F(Engine, AFailingPhaseLeavesNoHalfWrittenStepAndTheNextPassWorks) {
  const int64_t lead = family();
  std::vector<int64_t> ids;
  for (int i = 0; i < 3; ++i)
    ids.push_back(queue_message(db(), lead, "app", std::nullopt, "Hi", std::nullopt, 8, std::nullopt, 0));
  const int64_t delivered = raw_message({{"lead_id", lead}, {"status", "sent"}, {"channel", "sms"}});
  enqueue_job(db(), "message_step", 0, {{"message_id", delivered}, {"status", "delivered"}});
  const int64_t reply = enqueue_job(db(), "reply", 0, {{"lead_id", lead}, {"channel", "sms"}});
  // The hand-over's timeline entries; the reply adds one of its own, inbound.
  const std::string outbound_entries = "SELECT COUNT(*) FROM activities WHERE direction = 'out'";
  const int64_t entries = count(outbound_entries);
  // The first trigger breaks the hand-over of the middle message when its delivery step is
  // inserted. The second also breaks the attempt to mark that message failed, which turns one
  // message's error into a failure of the whole phase. Temporary triggers exist only on the
  // connection that made them, so the pass has to write through db().
  db().exec_batch(
      "CREATE TEMP TRIGGER no_step BEFORE INSERT ON jobs WHEN json_extract(NEW.payload_json, '$.message_id') = " +
      std::to_string(ids[1]) +
      " BEGIN SELECT RAISE(ABORT, 'disk is full'); END;"
      "CREATE TEMP TRIGGER no_failure BEFORE UPDATE OF status ON messages WHEN NEW.status = 'failed' BEGIN SELECT "
      "RAISE(ABORT, 'disk is full'); END;");
  // Two lines are expected because the error is reported at two levels: first the message that
  // could not be handed over, then the phase that could not record it.
  const std::string err = pass();
  EXPECT_NE(err.find("[crm] message " + std::to_string(ids[1]) + ": "), std::string::npos) << err;
  EXPECT_NE(err.find("[crm] tick: "), std::string::npos) << err;
  // The hand-over phase is undone whole: nothing left between queued and sent.
  for (int64_t id : ids) {
    EXPECT_EQ(status_of(id), "queued");
    EXPECT_TRUE(jobs_of(id).empty());
    EXPECT_TRUE(message(id)["sent_at"].is_null());
  }
  EXPECT_EQ(count(outbound_entries), entries);
  // The other phases still ran, and the reply collected is not lost.
  EXPECT_EQ(status_of(delivered), "delivered");
  // The reply job is done and its inbound message exists, so the rollback of the hand-over did not
  // reach work from another phase.
  EXPECT_EQ(count("SELECT done FROM jobs WHERE id = ?1", {reply}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE direction = 'in' AND lead_id = ?1", {lead}), 1);

  // One message's failure alone: it is set aside, its half-written hand-over undone.
  db().exec_batch("DROP TRIGGER no_failure;");
  // With only the first trigger left, the failure can be recorded. The messages on either side of
  // the broken one leave normally, adding two timeline entries, not three.
  pass();
  EXPECT_EQ(status_of(ids[0]), "sent");
  EXPECT_EQ(status_of(ids[2]), "sent");
  EXPECT_EQ(message(ids[1])["error"], "It could not be sent.");
  EXPECT_TRUE(message(ids[1])["sent_at"].is_null());
  EXPECT_EQ(count(outbound_entries), entries + 2);

  db().exec_batch("DROP TRIGGER no_step;");
  const int64_t again = queue_message(db(), lead, "app", std::nullopt, "Hi", std::nullopt, 8, std::nullopt, 0);
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(status_of(again), "sent");
  EXPECT_EQ(jobs_of(again).size(), 1u);
  // Just one more entry than before: the message set aside earlier is not tried again once the
  // cause is gone.
  EXPECT_EQ(count(outbound_entries), entries + 3);
}

// A person's SMS has no failure chance to script, so the delivery step already scheduled is
// rewritten to failed before it runs. The failure is added as a second timeline entry beside "SMS
// sent", and the notice goes to the agent who wrote the message.
TEST_F(Engine, APersonsMessageThatFailsSaysSoOnTheLead) {
  const int64_t lead = family();
  const int64_t id = send(lead, "sms");
  pass();
  execute_sql(db(), "UPDATE jobs SET payload_json = json_set(payload_json, '$.status', 'failed')");
  run_for(2);
  EXPECT_EQ(status_of(id), "failed");
  const auto entries = query_rows(db(), "SELECT title, body FROM activities WHERE lead_id = ?1 ORDER BY id", {lead});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0]["title"], "SMS sent");
  EXPECT_EQ(entries[1]["title"], "SMS to Dilnoza Karimova was not delivered");
  EXPECT_EQ(entries[1]["body"], "The operator did not accept this number.");
  const json notice = query_row(db(), "SELECT * FROM notices ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(notice["user_id"], agent_id);
  EXPECT_EQ(notice["title"], "SMS to Dilnoza Karimova was not delivered");
}

// The clock stands still through the table, so a newly chosen moment is clock_ + 120 with these
// draws, while a stored moment 5 seconds ahead must be left as it was. A missing moment, one due
// right now and one overdue by either 299 or 301 seconds are all replaced.
TEST_F(Engine, SampleActivityKeepsItsPace) {
  put_setting(db(), "is_demo", true);
  put_setting(db(), "demo_activity", true);
  struct Case {
    std::optional<int64_t> next_in;  // seconds from now of the stored moment; none: absent
    bool rescheduled;
  } cases[] = {{std::nullopt, true}, {5, false}, {0, true}, {-299, true}, {-301, true}};
  for (const Case& c : cases) {
    if (c.next_in) put_setting(db(), "sim_next_at", iso_from_epoch(clock_ + *c.next_in));
    else execute_sql(db(), "DELETE FROM settings WHERE key = 'sim_next_at'");
    script_engine_draws({0.5, 0.9});
    pass();
    const json stored = *get_setting(db(), "sim_next_at");
    EXPECT_EQ(stored == json(iso_from_epoch(clock_ + 120)), c.rescheduled) << stored;
  }
}

// Both ends of a range can be drawn. Over 400 unscripted draws from 1 to 2, missing either value
// is practically impossible for a fair source.
TEST_F(Engine, DrawsStayInsideTheirBounds) {
  std::set<int64_t> seen;
  for (int i = 0; i < 400; ++i) {
    const int64_t v = engine_uniform(1, 2);
    EXPECT_TRUE(v == 1 || v == 2);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 2u);
  // The scripted draws test the edges: 0.0 gives the lower end, 0.999999 the upper, and 1.0 must
  // still give 150 rather than step past the range.
  script_engine_draws({0.0, 0.999999, 1.0});
  EXPECT_EQ(engine_uniform(90, 150), 90);
  EXPECT_EQ(engine_uniform(90, 150), 150);
  EXPECT_EQ(engine_uniform(90, 150), 150);
  script_engine_draws({0.0, 0.5});
  EXPECT_TRUE(engine_chance(0.03));
  EXPECT_FALSE(engine_chance(0.3));
}

// Every statement a busy pass runs, planned: none reads a whole table.
TEST_F(Engine, NoStatementOfAPassScansATable) {
  // Sets up at least one piece of each kind of work, since a statement that never runs is never
  // planned: queued messages of both origins, delivery and read steps, a reply, a running and a
  // scheduled campaign, sample activity due now and an old job to clean away. New work in a pass
  // needs a row here to be covered.
  const int64_t lead = family();
  for (int i = 0; i < 50; ++i) family();
  put_setting(db(), "is_demo", true);
  put_setting(db(), "demo_activity", true);
  put_setting(db(), "sim_next_at", now_iso());
  send(lead, "app");
  queue_message(db(), lead, "sms", std::nullopt, "Hi", std::nullopt, 3, std::nullopt, 0);
  const int64_t delivered = raw_message({{"lead_id", lead}, {"channel", "app"}, {"status", "delivered"}});
  enqueue_job(db(), "message_step", 0, {{"message_id", delivered}, {"status", "read"}});
  const int64_t sent = raw_message({{"lead_id", lead}, {"channel", "sms"}, {"status", "sent"}});
  enqueue_job(db(), "message_step", 0, {{"message_id", sent}, {"status", "delivered"}});
  enqueue_job(db(), "reply", 0, {{"lead_id", lead}, {"channel", "sms"}, {"message_id", sent}});
  const int64_t campaign =
      insert_row(db(), "campaigns",
                 {{"name", "C"}, {"channel", "app"}, {"body", "Hi"}, {"status", "sending"}, {"created_at", now_iso()}});
  enqueue_job(db(), "campaign_batch", 0,
              {{"campaign_id", campaign}, {"lead_ids", {lead, lead}}, {"total", 2}, {"batch", 1}});
  insert_row(db(), "campaigns",
             {{"name", "Later"},
              {"channel", "app"},
              {"body", "Hi"},
              {"status", "scheduled"},
              {"scheduled_at", now_iso()},
              {"created_at", now_iso()}});
  insert_row(db(), "jobs",
             {{"kind", "reply"}, {"run_at", seconds_ago(4000)}, {"done", true}, {"created_at", now_iso()}});

  // A draw of 0.0 passes any chance above zero and picks the low end of a range, so optional
  // branches are taken and follow-up steps fall due soon.
  script_engine_draws({0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
  // The second pass, a second later, runs what the first one scheduled, such as the campaign's
  // remaining lead. The set keeps each distinct statement text once.
  const std::set<std::string> statements = statements_run(db(), [&] {
    pass();
    advance(1);
    pass();
  });

  int planned = 0;
  for (const std::string& sql : statements) {
    // Other statements, such as those that open or close a transaction, have no table access to
    // judge.
    if (sql.rfind("SELECT", 0) != 0 && sql.rfind("UPDATE", 0) != 0 && sql.rfind("DELETE", 0) != 0 &&
        sql.rfind("INSERT", 0) != 0)
      continue;
    // A campaign's audience is every lead its segment names, read whole by design.
    if (sql.find("FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN sources so") != std::string::npos) continue;
    ++planned;
    std::istringstream details(query_plan(db(), sql));
    for (std::string detail; std::getline(details, detail);) {
      // Any plan line starting with SCAN counts, including a walk over a whole index; a search by
      // key starts with SEARCH. SCAN CONSTANT ROW is let through because it reads no table.
      const bool scan = detail.rfind("SCAN ", 0) == 0 && detail.find("SCAN CONSTANT ROW") == std::string::npos;
      EXPECT_FALSE(scan) << detail << "\n  in: " << sql;
    }
  }
  // Guards against passing on nothing: if the statements were not captured or the filters skipped
  // them all, the loop above would find no scan either.
  EXPECT_GT(planned, 10);
}

}  // namespace
}  // namespace crm::test
