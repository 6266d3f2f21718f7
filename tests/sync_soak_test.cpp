// The sync thread's passes against a stand-in centre that answers 503, loses answers and
// waits at random while the desk keeps adding leads and app messages to them: once the
// trouble stops, every lead and every message has reached the centre exactly once by its
// key, and nothing waits in the outbox.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "linked_fixture.h"
#include "standin/standin.h"
#include "sync/pulling.h"
#include "sync/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

// What the centre took in, by the key each change came with: a route runs only for a key
// it has not answered yet (the stand-in replays the rest), so a change sent twice under two
// keys shows up here twice.
struct CentreBook {
  std::mutex mutex;
  std::map<std::string, int> intakes;       // Idempotency-Key -> times the intake ran
  std::map<std::string, int> messages;      // Idempotency-Key -> times a family got it
  std::map<int64_t, int> threads;           // family user id -> threads opened
  std::map<std::string, int64_t> students;  // first name -> student id
  int64_t next_id = 1000;

  Reply intake(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    ++intakes[r.header("Idempotency-Key")];
    const int64_t id = ++next_id;
    students[r.json_body()["student"].value("first_name", "")] = id;
    return Reply::data({{"lead", {{"id", id}, {"version", 1}, {"stage", {{"id", 101}}}, {"owner", nullptr}}},
                        {"student", {{"id", id}}}},
                       201);
  }
  Reply contacts(const Request&) {
    std::lock_guard<std::mutex> lock(mutex);
    json list = json::array();
    for (const auto& [name, id] : students) list.push_back({{"profile_id", id}, {"user_id", id + 50000}});
    return Reply::data(list);
  }
  Reply message(const Request& r, json answer) {
    std::lock_guard<std::mutex> lock(mutex);
    ++messages[r.header("Idempotency-Key")];
    return Reply::data(std::move(answer), 201);
  }
  Reply open_thread(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    const int64_t family = r.json_body()["participant_ids"][0].get<int64_t>();
    ++threads[family];
    ++messages[r.header("Idempotency-Key")];
    return Reply::data({{"id", family}, {"last_message", {{"id", ++next_id}}}}, 201);
  }
};

class SyncSoak : public LinkedCentre {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    reset_sync_clock();
    sync_requested = false;
    link_to_standin(1000ms, 2000ms);
    centre->serve_empty_feeds();
    // A centre without the desk service: leads go whole by the intake and its steps.
    centre->on("GET", "/api/v1/desk/session/", Reply::refusal(404, "not_found", "Not found."));
    centre->on("POST", "/api/v1/crm/admissions/intake/",
               standin::Handler([this](const Request& r) { return book.intake(r); }));
    centre->on("GET", "/api/v1/messaging/contacts/",
               standin::Handler([this](const Request& r) { return book.contacts(r); }));
    centre->on("POST", "/api/v1/messaging/threads/",
               standin::Handler([this](const Request& r) { return book.open_thread(r); }));
    centre->on("POST", "/api/v1/messaging/threads/*/messages/", standin::Handler([this](const Request& r) {
                 return book.message(r, {{"id", 1}});
               }));
    // What the desk writes about a lead (an app message among it) goes to its history.
    centre->on("POST", "/api/v1/crm/leads/*/touches/", Reply::data({{"id", 1}}, 201));
    centre->replay_idempotent(true);

    admin = add_keyed_admin("Malika Karimova", "staff:7", "key-malika");
    // Kept in the settings too: the state is loaded from them below, as at start-up.
    put_setting(db(), "workspace_mode", "centre");
    put_setting(db(), "centre", normalise_centre_address(centre->origin()).to_json());
    put_setting(db(), "centre_branch", 4);
    fresh = insert_row(db(), "stages",
                       {{"key", "new"}, {"name", "New"}, {"position", 1}, {"kind", "open"}, {"external_id", "101"}});
    insert_row(db(), "sources", {{"key", "other"}, {"name", "Other"}, {"external_id", "201"}});
    track_changes();
    load_workspace_state(*app);
    set_acting_user_id(0);
  }
  void TearDown() override {
    reset_sync_clock();
    sync_requested = false;
    LinkedCentre::TearDown();
  }

  // One pass of the sync thread, a cycle due, the clock moved on by `seconds`.
  void pass(int64_t seconds) {
    clock += seconds;
    set_test_clock(clock);
    advance_sync_clock(11s);
    sync_pass(*app);
  }
  void add_lead(int n) {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    leads.push_back(insert_row(db(), "leads",
                               {{"full_name", "Ali" + std::to_string(n) + " Vali"},
                                {"phone", "+99890123" + std::to_string(1000 + n)},
                                {"contact_kind", "student"},
                                {"stage_id", fresh},
                                {"created_at", now_iso()},
                                {"updated_at", now_iso()},
                                {"stage_changed_at", now_iso()}}));
  }
  void add_message(int64_t lead, int n) {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    insert_row(db(), "messages",
               {{"lead_id", lead},
                {"user_id", admin},
                {"channel", "app"},
                {"body", "Message " + std::to_string(n)},
                {"status", "queued"},
                {"created_at", now_iso()}});
  }
  int64_t count(const std::string& sql) {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    return query_int(db(), sql);
  }

  CentreBook book;
  std::vector<int64_t> leads;
  int64_t fresh = 0;
  int64_t clock = kFixedNow;
};

TEST_F(SyncSoak, NothingIsLostOrSentTwiceThroughDropsDelaysAnd5xx) {
  centre->inject_faults({0.2, 0.2, 0.2, 40, 37});
  int made = 0;
  for (int round = 0; round < 30; ++round) {
    add_lead(round);
    // Each new lead gets a message at once (it waits for its lead), older ones one more.
    add_message(leads.back(), made++);
    if (round >= 3) add_message(leads[size_t(round * 7) % leads.size()], made++);
    for (int step = 0; step < 3; ++step) pass(20);
  }
  const std::vector<Request> troubled = centre->journal();
  std::map<std::string, int> faults;
  for (const Request& r : troubled) ++faults[r.fault];
  EXPECT_GT(faults["error"], 10);
  EXPECT_GT(faults["drop"], 10);
  EXPECT_GT(faults["delay"], 10);

  centre->inject_faults({});
  const std::string waiting = "SELECT COUNT(*) FROM sync_outbox";
  for (int i = 0; i < 120 && count(waiting) > 0; ++i) pass(1000);

  EXPECT_EQ(count(waiting), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE external_id IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE status <> 'sent'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'sync.failed'"), 0);
  std::lock_guard<std::mutex> lock(book.mutex);
  EXPECT_EQ(book.intakes.size(), leads.size());
  for (const auto& [key, times] : book.intakes) EXPECT_EQ(times, 1) << key;
  EXPECT_EQ(book.messages.size(), size_t(made));
  for (const auto& [key, times] : book.messages) EXPECT_EQ(times, 1) << key;
  EXPECT_EQ(book.threads.size(), leads.size());
  for (const auto& [family, times] : book.threads) EXPECT_EQ(times, 1) << family;
}

}  // namespace
}  // namespace crm::test
