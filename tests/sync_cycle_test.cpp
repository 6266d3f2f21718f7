// The sync cycle and the sync thread's passes against the stand-in centre: the
// pacing of cycles on the sync clock, the desk-session check, the final status
// of every outcome, an ended session signing the person out here, and the
// library hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "standin/desk_store.h"
#include "standin/standin.h"
#include "sync/detail/cycle.h"
#include "sync/detail/desk_records.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/push/push.h"
#include "sync/sync.h"
#include "wait.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

class SyncCycle : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    // The status, the sync clock and the request flag are shared by the whole process, so they are
    // reset here and again in TearDown. A request left standing by one test would make the next
    // one's pass run a cycle it did not ask for.
    reset_sync_status();
    reset_sync_clock();
    sync_requested = false;
    set_centre_client_timeouts(1000ms, 2000ms);
    centre = std::make_unique<standin::Centre>();
    centre->serve_empty_feeds();
    serve_desk_session(Reply::data({{"features", {{"ai", true}, {"sms", true}}}}));
    // Linked as the centre's leadership person holding key-malika.
    admin = sign_in_as("malika", "admin");
    admin_id = query_int(db(), "SELECT id FROM users WHERE username = 'malika'");
    execute_sql(db(), "UPDATE users SET external_id = 'staff:7' WHERE id = ?1", {admin_id});
    address = normalise_centre_address(centre->origin());
    put_setting(db(), "workspace_mode", "centre");
    put_setting(db(), "centre", address.to_json());
    execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
    execute_sql(db(),
                "INSERT INTO centre_keys (user_id, key, created_at) VALUES "
                "(?1, 'key-malika', ?2)",
                {admin_id, now_iso()});
    // Has to follow the writes above: the state is read from what the database holds, as at
    // start-up.
    load_workspace_state(*app);
    set_acting_user_id(0);  // the sync thread acts for nobody
  }
  void TearDown() override {
    centre.reset();
    set_centre_client_timeouts(6000ms, 25000ms);
    reset_sync_status();
    reset_sync_clock();
    sync_requested = false;
    set_acting_user_id(0);
    Workspace::TearDown();
  }
  // A later answer for the path replaces the earlier one, so a test can override what SetUp
  // serves.
  void serve_desk_session(Reply reply) { centre->on("GET", "/api/v1/desk/session/", std::move(reply)); }
  void serve_desk_records() { desk.serve(*centre); }
  size_t desk_checks() { return centre->requests("GET", "/api/v1/desk/session/").size(); }
  size_t library_posts() { return centre->requests("POST", "/api/v1/desk/records/").size(); }
  // What the page is told, which can differ from sync_status(): with a change waiting after a 502
  // this says "error" while the cycle's own state is "idle".
  json sync_state() { return call("workspace.status")["sync"]; }
  int64_t count(const std::string& sql) { return query_int(db(), sql); }

  std::unique_ptr<standin::Centre> centre;
  CentreAddress address;
  standin::DeskStore desk;
  std::string admin;
  int64_t admin_id = 0;
};

TEST_F(SyncCycle, CyclesComeEveryTenSecondsAndAtOnceWhenAsked) {
  sync_pass(*app);
  EXPECT_EQ(desk_checks(), 1u) << "the first pass after a start runs a cycle";
  EXPECT_EQ(sync_state()["state"], "idle");

  // Safe to dereference because the pass above ran a cycle. The end time serves as the mark of a
  // cycle, since the number of desk checks does not grow with each one.
  const auto first_end = *sync_status().last_cycle_end;
  sync_pass(*app);
  // Nine seconds leave a second of slack for the real time the test itself takes; the next step of
  // one second brings the total to ten.
  advance_sync_clock(9s);
  sync_pass(*app);
  EXPECT_EQ(*sync_status().last_cycle_end, first_end) << "no cycle within ten seconds";
  advance_sync_clock(1s);
  sync_pass(*app);
  EXPECT_GT(*sync_status().last_cycle_end, first_end) << "ten seconds after the last cycle";
  EXPECT_EQ(desk_checks(), 1u) << "the desk session is checked at most every 300 s";

  const auto second_end = *sync_status().last_cycle_end;
  // The clock is not advanced here, so only the request can make this pass run a cycle. Serving it
  // also clears the flag.
  sync_requested = true;
  sync_pass(*app);
  EXPECT_GT(*sync_status().last_cycle_end, second_end) << "a request is served at the next pass";
  EXPECT_FALSE(sync_requested.load());

  // The only check so far was made at about 0 s and the clock now stands past 310 s, so it is
  // older than 300 s and the cycle asks again.
  advance_sync_clock(300s);
  sync_pass(*app);
  EXPECT_EQ(desk_checks(), 2u);
  // Sync now checks the desk session again whatever its age.
  call("workspace.sync_now", json::object(), admin);
  // Counted straight after the call with no pass in between, so the check must be done by the time
  // the call returns.
  EXPECT_EQ(desk_checks(), 3u);
}

// A stored answer fills in the status but does not count as a check. Stored false gives no desk at
// first, then the first pass asks once, and the centre's yes replaces both the status and the
// stored settings.
TEST_F(SyncCycle, TheFirstCycleAfterARestartChecksTheDeskEvenWithAStoredAnswer) {
  put_setting(db(), "centre_desk", false);
  prepare_sync_status(*app);
  EXPECT_FALSE(centre_has_desk()) << "the stored answer holds until the centre says otherwise";
  sync_pass(*app);
  EXPECT_EQ(desk_checks(), 1u);
  EXPECT_TRUE(centre_has_desk());
  EXPECT_EQ(get_setting(db(), "centre_desk"), json(true));
  EXPECT_EQ(get_setting(db(), "centre_features"), json({{"ai", true}, {"sms", true}}));
  EXPECT_EQ(sync_state()["error"], nullptr);
}

TEST_F(SyncCycle, DeskSessionAnswers) {
  struct Case {
    Reply reply;
    // Empty means not known yet, which is different from a known no.
    std::optional<bool> desk_before;
    std::optional<bool> desk_after;
    json stored_desk;  // centre_desk afterwards (null: untouched)
    std::string state;
    json message;
  };
  // Success and 404 are definite answers and are stored as true and false. A 500 settles nothing:
  // a known false stays false and keeps its message, an unknown stays unknown with no message. A
  // dropped connection also keeps what was known, but turns the state to offline.
  const std::vector<Case> cases = {
      {Reply::data(json::object()), false, true, true, "idle", nullptr},
      {Reply::refusal(404, "not_found", "No desk."), std::nullopt, false, false, "idle", kNoDeskService},
      {Reply::refusal(500, "", "Boom."), false, false, nullptr, "idle", kNoDeskService},
      {Reply::refusal(500, "", "Boom."), std::nullopt, std::nullopt, nullptr, "idle", nullptr},
      {Reply::from_json({{"drop", true}}), true, true, nullptr, "offline", kCentreUnreachable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply.envelope.dump() + " " + std::to_string(c.reply.status));
    // With the stored answers gone, a null read afterwards shows that the cycle wrote nothing.
    // Resetting the status also forgets the last check, without which the cycle might not ask
    // again.
    execute_sql(db(), "DELETE FROM settings WHERE key IN ('centre_desk', 'centre_features')");
    reset_sync_status();
    update_sync_status([&](SyncStatus& s) { s.desk = c.desk_before; });
    serve_desk_session(c.reply);
    sync_cycle(*app);
    EXPECT_EQ(sync_status().desk, c.desk_after);
    EXPECT_EQ(get_setting(db(), "centre_desk").value_or(nullptr), c.stored_desk);
    // A definite no also writes the default features, so none stay behind from a centre that had
    // the desk.
    if (c.stored_desk == json(false)) {
      EXPECT_EQ(get_setting(db(), "centre_features"), default_centre_features());
    }
    const json state = sync_state();
    EXPECT_EQ(state["state"], c.state);
    EXPECT_EQ(state["error"], c.message);
    // A 500 still counts as a check although it tells nothing about the desk; only the dropped
    // connection leaves the time empty.
    EXPECT_EQ(sync_status().last_desk_check.has_value(), c.state != "offline")
        << "a check without an answer is tried again by the next cycle";
  }
}

TEST_F(SyncCycle, TheStatusGoesOfflineWhenTheCentreStopsAndBackWhenItReturns) {
  sync_pass(*app);
  const json good = sync_state();
  ASSERT_EQ(good["state"], "idle");
  const int port = centre->port();
  centre.reset();

  // Makes both the cycle and the desk check due, so the pass is sure to try the centre.
  advance_sync_clock(300s);
  sync_pass(*app);
  json state = sync_state();
  EXPECT_EQ(state["state"], "offline");
  EXPECT_EQ(state["error"],
            "The centre cannot be reached. Your work is kept "
            "here and goes when the connection is back.");
  EXPECT_EQ(state["last_at"], good["last_at"]) << "the last good sync stays";
  EXPECT_TRUE(sync_status().offline_at.has_value());
  EXPECT_EQ(sync_cycle(*app), "offline");

  centre = std::make_unique<standin::Centre>(json::object(), port);
  centre->serve_empty_feeds();
  serve_desk_session(Reply::data(json::object()));
  advance_sync_clock(10s);
  sync_pass(*app);
  state = sync_state();
  EXPECT_EQ(state["state"], "idle");
  EXPECT_EQ(state["error"], nullptr);
  EXPECT_FALSE(sync_status().offline_at.has_value());
}

// A cycle that ends well while the centre keeps answering a change with a server error is
// no success: the status says so with that error and the number waiting, until they go.
TEST_F(SyncCycle, ChangesTheCentreCouldNotTakeShowUntilTheyGo) {
  serve_desk_records();
  Reply failing;
  failing.status = 502;
  centre->on("POST", "/api/v1/crm/sources/", failing);
  // Inserting the row is enough to queue it for the centre; it is the one change counted as
  // pending below.
  insert_row(db(), "sources", {{"key", "fair"}, {"name", "Fair"}});
  sync_pass(*app);
  json state = sync_state();
  EXPECT_EQ(state["state"], "error");
  EXPECT_EQ(state["error"], "The centre had a problem answering (502).");
  EXPECT_EQ(state["pending"], 1);
  EXPECT_EQ(sync_status().state, "idle") << "the cycle itself went through";

  centre->on("POST", "/api/v1/crm/sources/", Reply::data({{"id", 9}}, 201));
  set_test_clock(kFixedNow + 20);  // past the first retry's wait
  // Two clocks matter here: the test clock decides when the change may be retried, the sync clock
  // when a cycle is due. Moving only one would leave the change waiting.
  advance_sync_clock(10s);
  sync_pass(*app);
  state = sync_state();
  EXPECT_EQ(state["state"], "idle");
  EXPECT_EQ(state["error"], nullptr);
  EXPECT_EQ(state["pending"], 0);
}

// The sign-out takes two steps. The cycle that meets the 401 drops the key and reports the ended
// session; the person's session row stays until the next pass removes it together with the stored
// key.
TEST_F(SyncCycle, AnEndedSessionAtTheCentreSignsThePersonOutHere) {
  serve_desk_session(Reply::refusal(401, "token_not_valid", "Expired."));
  EXPECT_EQ(sync_cycle(*app), kCentreSessionEnded);
  json state = sync_state();
  EXPECT_EQ(state["state"], "error");
  EXPECT_EQ(state["error"], "Your session with the centre has ended. Sign in again.");
  EXPECT_FALSE(has_centre_key(*app));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 1) << "signed out by the next pass of the sync thread";

  // A cycle would be due by now, so the unchanged count of desk checks shows that it is the
  // missing key that holds it back.
  advance_sync_clock(10s);
  sync_pass(*app);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM centre_keys"), 0);
  EXPECT_TRUE(call("auth.me", json::object(), admin).is_null()) << "the page is signed out";
  state = sync_state();
  EXPECT_EQ(state["state"], "error");
  EXPECT_EQ(state["error"], "Sign in to bring your centre's changes in.");
  EXPECT_EQ(desk_checks(), 1u) << "nobody holds a key: no cycle";
}

// The returned error keeps its full text, while the status shows what follows the first colon.
// Only the first one splits: "invalid: a: b" is shown as "a: b".
TEST_F(SyncCycle, AnErrorTextWithoutAColonIsShownWhole) {
  EXPECT_EQ(finish_sync_cycle(SyncFailure::failed("broken")), "broken");
  EXPECT_EQ(sync_status().message, "broken");
  EXPECT_EQ(finish_sync_cycle(SyncFailure::failed("invalid: a: b")), "invalid: a: b");
  EXPECT_EQ(sync_status().message, "a: b");
}

TEST_F(SyncCycle, ASecondCycleWaitsForTheRunningOne) {
  // The running cycle is the test's lock: the second must not start before it is released.
  std::unique_lock<std::mutex> running(sync_cycle_lock);
  // The thread's id lets the test ask the system whether that thread is blocked on a lock, instead
  // of guessing with a sleep.
  std::atomic<pid_t> second_tid{0};
  std::atomic<bool> released{false};
  std::atomic<bool> ran_before_release{false};
  centre->watch([&](const standin::Request&) {
    if (!released) ran_before_release = true;
  });
  std::thread second([&] {
    second_tid = static_cast<pid_t>(::gettid());
    sync_cycle(*app);
  });
  // The result is kept and checked only after the join. A fatal assertion here would leave the
  // function with the thread still joinable, which ends the whole process.
  const bool waited = test::eventually([&] { return second_tid != 0 && test::waits_on_lock(second_tid); });
  EXPECT_EQ(desk_checks(), 0u);
  // Set before the unlock: the other way round, the second cycle could reach the centre before the
  // flag changed and be counted as early.
  released = true;
  running.unlock();
  second.join();
  // The watcher holds references to this test's locals, so it is taken off before they go.
  centre->watch({});
  EXPECT_TRUE(waited) << "the second cycle never waited";
  EXPECT_FALSE(ran_before_release.load()) << "the second cycle spoke to the centre while the first ran";
  EXPECT_EQ(desk_checks(), 1u);
}

TEST_F(SyncCycle, ACentreWithoutTheDeskServiceGetsTheLibraryOnlyHere) {
  serve_desk_session(Reply::refusal(404, "not_found", "No desk."));
  // The cycle acts for the leadership person, so an empty templates table cannot be put down to
  // the wrong role.
  set_acting_user_id(admin_id);
  EXPECT_EQ(sync_cycle(*app), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 0) << "the cycle leaves the hand-over to linking";

  // Relies on the cycle above having learned that there is no desk. The library is then written
  // straight into the workspace and nothing is posted.
  EXPECT_EQ(seed_library(*app, admin_id), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates WHERE external_id LIKE "
                  "'ov-template-%'"),
            15);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scripts WHERE external_id LIKE 'ov-script-%'"), 5);
  EXPECT_GT(count("SELECT COUNT(*) FROM automations WHERE external_id LIKE "
                  "'ov-automation-%' AND enabled = 0"),
            0);
  // One event covers the whole hand-over, not one for each row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'lead.updated'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0) << "nothing of it goes back";
  EXPECT_EQ(library_posts(), 0u);
  EXPECT_EQ(sync_state()["error"], kNoDeskService);

  // A person's change of a library template survives another hand-over.
  execute_sql(db(), "UPDATE templates SET body = 'Ours' WHERE external_id = 'ov-template-1'");
  // Rows already here are left alone: the changed body stays and the count is still 15, not 30.
  EXPECT_EQ(seed_library(*app, admin_id), std::nullopt);
  EXPECT_EQ(query_text(db(), "SELECT body FROM templates WHERE external_id = 'ov-template-1'"), "Ours");
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 15);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'lead.updated'"), 1) << "nothing written, no event";
}

TEST_F(SyncCycle, TheLibraryIsHandedOverOnceAndNothingOfItComesBack) {
  serve_desk_records();
  // The centre already holds two stock templates of its own.
  desk.records.push_back({{"kind", "template"},
                          {"key", "ov-template-2"},
                          {"data", {{"name", "Theirs"}, {"channel", "sms"}, {"body", "Their text"}}},
                          {"deleted", false},
                          {"seq", ++desk.seq}});
  desk.records.push_back({{"kind", "template"},
                          {"key", "ov-template-3"},
                          {"data", {{"name", "Gone"}, {"channel", "sms"}, {"body", "x"}}},
                          {"deleted", true},
                          {"seq", ++desk.seq}});
  EXPECT_EQ(seed_library(*app, admin_id), std::nullopt);
  EXPECT_EQ(library_posts(), 0u) << "the centre's records are pulled first";

  ASSERT_EQ(pull_desk_records(*app), std::nullopt);
  // The two records pushed above carry the numbers 1 and 2, so the mark stands at the last one
  // read.
  EXPECT_EQ(read_number_mark(db(), "records"), 2);
  EXPECT_EQ(seed_library(*app, admin_id), std::nullopt);
  ASSERT_EQ(library_posts(), 1u);
  const json sent = centre->requests("POST", "/api/v1/desk/records/").at(0).json_body()["records"];
  std::vector<std::string> keys;
  for (const json& r : sent) keys.push_back(r["kind"].get<std::string>() + "/" + r["key"].get<std::string>());
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "template/ov-template-2"), 0) << "the centre has it";
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "template/ov-template-3"), 1) << "a removal is not a holding";
  // The marker comes after the library's own records, closing the batch.
  EXPECT_EQ(keys.back(), "setting/library_seeded");
  EXPECT_EQ(sent.back()["data"], json({{"at", "2026-12-08T11:53:00Z"}, {"by", "staff:7"}}));
  EXPECT_EQ(sent.back()["deleted"], false);
  EXPECT_EQ(sent.size(), keys.size());
  // The data is compared with itself, so this pins the kind, the key, the deleted flag and the
  // absence of other fields, whatever the script says.
  EXPECT_EQ(sent.front(),
            json({{"kind", "script"}, {"key", "ov-script-1"}, {"data", sent.front()["data"]}, {"deleted", false}}));

  // The centre's copies came back through the records feed.
  EXPECT_EQ(query_text(db(), "SELECT body FROM templates WHERE external_id = 'ov-template-2'"), "Their text");
  // Still 15, as without the desk: the centre's own ov-template-2 takes the place of the stock one
  // instead of adding to it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 15);
  EXPECT_EQ(count("SELECT COUNT(*) FROM scripts"), 5);
  EXPECT_TRUE(read_desk_cache(db(), "setting", "library_seeded").has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);

  // The marker ends it: later cycles of leadership send nothing more.
  set_acting_user_id(admin_id);
  for (int i = 0; i < 3; ++i) {
    advance_sync_clock(10s);
    EXPECT_EQ(sync_cycle(*app), std::nullopt);
  }
  EXPECT_EQ(seed_library(*app, admin_id), std::nullopt);
  EXPECT_EQ(library_posts(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

TEST_F(SyncCycle, ARefusedLibraryIsStillWrittenHereAndSentAgainLater) {
  serve_desk_records();
  ASSERT_EQ(pull_desk_records(*app), std::nullopt);
  // Only the next post is refused; later ones reach the desk store again.
  centre->once("POST", "/api/v1/desk/records/", Reply::refusal(400, "invalid", "No."));
  EXPECT_EQ(seed_library(*app, admin_id), std::nullopt);
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 15);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_FALSE(read_desk_cache(db(), "setting", "library_seeded").has_value());

  // The sync thread hands it over for the leadership person holding a key.
  advance_sync_clock(10s);
  sync_pass(*app);
  // The refused post and the one that went through. The missing marker is what leaves the
  // hand-over open after a refusal.
  EXPECT_EQ(library_posts(), 2u);
  EXPECT_TRUE(read_desk_cache(db(), "setting", "library_seeded").has_value());
}

TEST_F(SyncCycle, AnAgentsCycleNeverHandsTheLibraryOver) {
  serve_desk_records();
  // Without this pull nothing would be posted for anybody, and the test would not show that the
  // role is what counts.
  ASSERT_EQ(pull_desk_records(*app), std::nullopt);
  sign_in_as("aziz", "agent");
  const int64_t agent_id = query_int(db(), "SELECT id FROM users WHERE username = 'aziz'");
  execute_sql(db(),
              "INSERT INTO centre_keys (user_id, key, created_at) VALUES (?1, "
              "'key-aziz', ?2)",
              {agent_id, now_iso()});
  // The state was loaded in SetUp, before this row existed, so the running app is given the key as
  // well.
  store_centre_key(*app, agent_id, "key-aziz");
  set_acting_user_id(agent_id);
  EXPECT_EQ(sync_cycle(*app), std::nullopt);
  EXPECT_EQ(library_posts(), 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 0);
}

TEST(LibraryStageWords, FittedToThePipeline) {
  struct Case {
    std::vector<std::string> open;
    // Keys that are neither open nor the won or lost stage; they can be matched only by their
    // exact name.
    std::set<std::string> others;
    std::optional<std::string> won, lost;
    std::string word;
    std::optional<std::string> key;
  };
  // An exact key wins, in whatever group it is. Otherwise "trial" and "negotiation" fall on an
  // open stage by place: with five, the third and the fourth; with two, both on the second.
  // "enrolled" takes the won stage. Matching minds the case, so "Lost" does not find the lost
  // stage "gone". Words with no fitting stage give nothing.
  const std::vector<Case> cases = {
      {{"a", "b"}, {"trial"}, std::nullopt, std::nullopt, "trial", "trial"},
      {{"new", "contacted"}, {}, std::nullopt, std::nullopt, "trial", "contacted"},
      {{"new", "contacted"}, {}, std::nullopt, std::nullopt, "negotiation", "contacted"},
      {{"a", "b", "c", "d", "e"}, {}, std::nullopt, std::nullopt, "trial", "c"},
      {{"a", "b", "c", "d", "e"}, {}, std::nullopt, std::nullopt, "negotiation", "d"},
      {{}, {}, std::nullopt, std::nullopt, "trial", std::nullopt},
      {{"a"}, {}, "won1", std::nullopt, "lost", std::nullopt},
      {{"a"}, {"won2"}, "won1", "gone", "enrolled", "won1"},
      {{"a"}, {}, std::nullopt, "gone", "Lost", std::nullopt},
      {{"a"}, {"Lost"}, std::nullopt, "gone", "Lost", "Lost"},
      {{"a"}, {}, std::nullopt, "gone", "new", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    LibraryStageKeys keys;
    keys.open = c.open;
    keys.all = c.others;
    // The full set has to hold the open, won and lost keys too, since it stands for every stage of
    // the pipeline.
    keys.all.insert(c.open.begin(), c.open.end());
    if (c.won) keys.all.insert(*c.won);
    if (c.lost) keys.all.insert(*c.lost);
    keys.won = c.won;
    keys.lost = c.lost;
    EXPECT_EQ(library_stage_key(keys, c.word), c.key);
  }
}

}  // namespace
}  // namespace crm::test
