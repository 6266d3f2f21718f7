// The sync thread's passes against a stand-in centre that answers 503, loses answers after
// doing the work, answers some creations without the record's id, refuses every stage move
// for a while and waits at random, while the desk keeps adding leads, follow-ups, notes, app
// messages, stages and a source, reorders its stages, and twice dies with every answer of a
// pass lost. Once the trouble stops, every change of every kind has reached the centre
// exactly once, and nothing waits in the outbox.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <mutex>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/records.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "lib/startup.h"
#include "linked_fixture.h"
#include "standin/standin.h"
#include "sync/detail/pulling.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

// What the centre made, kind by kind. A repeated Idempotency-Key is answered with the record
// it made before, as a centre that honours the key does; each change of the desk is known by
// its text, so a change that made two records shows here as two.
struct CentreBook {
  struct Kind {
    std::map<std::string, int64_t> by_key;  // Idempotency-Key -> record id
    std::map<std::string, int> records;     // the change's text -> records made for it
    int fresh = 0;                          // records made
    int nameless = 0;                       // of them answered without the record's id
  };
  std::mutex mutex;
  std::map<std::string, Kind> kinds;
  std::map<std::string, int64_t> students;  // first name -> student id
  std::map<int64_t, int> threads;           // family user id -> threads opened
  std::map<int64_t, json> stages;           // centre stage id -> {id, slug, name, category, position}
  bool refusing_moves = false;              // every stage PATCH answered 503
  int64_t next_id = 1000;

  // The record for the request's key: made now when the key is new (`fresh`).
  int64_t record(const std::string& kind, const Request& r, const std::string& text, bool& fresh) {
    Kind& k = kinds[kind];
    const std::string key = r.header("Idempotency-Key");
    if (auto it = k.by_key.find(key); !key.empty() && it != k.by_key.end()) {
      fresh = false;
      return it->second;
    }
    fresh = true;
    const int64_t id = ++next_id;
    if (!key.empty()) k.by_key[key] = id;
    ++k.records[text];
    return id;
  }
  // Every third new record of a kind that allows it is answered 201 without its id; that
  // answer is not one the centre gives again, so the repeat gets the id.
  Reply made(const std::string& kind, bool fresh, bool nameless_allowed, json named, json nameless) {
    Kind& k = kinds[kind];
    if (fresh && nameless_allowed && ++k.fresh % 3 == 0) {
      ++k.nameless;
      Reply r = Reply::data(std::move(nameless), 201);
      r.remember = false;
      return r;
    }
    return Reply::data(std::move(named), 201);
  }

  Reply intake(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    const std::string first = r.json_body()["student"].value("first_name", "");
    bool fresh = false;
    const int64_t id = record("intake", r, first, fresh);
    students[first] = id;
    const json stage = {{"id", 101}};
    return made(
        "intake", fresh, true,
        {{"lead", {{"id", id}, {"version", 1}, {"stage", stage}, {"owner", nullptr}}}, {"student", {{"id", id}}}},
        {{"lead", {{"version", 1}, {"stage", stage}}}, {"student", {{"id", id}}}});
  }
  Reply follow_up(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    bool fresh = false;
    const int64_t id = record("follow-up", r, r.json_body().value("purpose", ""), fresh);
    return made("follow-up", fresh, true, {{"id", id}}, json::object());
  }
  Reply touch(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    bool fresh = false;
    const int64_t id = record("touch", r, r.json_body().value("summary", ""), fresh);
    return made("touch", fresh, true, {{"id", id}}, json::object());
  }
  Reply contacts(const Request&) {
    std::lock_guard<std::mutex> lock(mutex);
    json list = json::array();
    for (const auto& [name, id] : students) list.push_back({{"profile_id", id}, {"user_id", id + 50000}});
    return Reply::data(list);
  }
  Reply open_thread(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    const json body = r.json_body();
    const int64_t family = body["participant_ids"][0].get<int64_t>();
    bool fresh = false;
    const int64_t id = record("message", r, body.value("first_body", ""), fresh);
    if (fresh) ++threads[family];
    return Reply::data({{"id", family}, {"last_message", {{"id", id}}}}, 201);
  }
  Reply message(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    bool fresh = false;
    const int64_t id = record("message", r, r.json_body().value("body", ""), fresh);
    return Reply::data({{"id", id}}, 201);
  }
  Reply new_stage(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    const json body = r.json_body();
    bool fresh = false;
    const int64_t id = record("stage", r, body.value("slug", ""), fresh);
    if (fresh)
      stages[id] = {{"id", id},
                    {"slug", body["slug"]},
                    {"name", body["name"]},
                    {"category", body["category"]},
                    {"position", body["position"]}};
    return Reply::data(stages[id], 201);
  }
  Reply move_stage(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    if (refusing_moves) return Reply::refusal(503, "", "The stages are being rebuilt.");
    const int64_t id = std::stoll(r.path.substr(r.path.rfind('/', r.path.size() - 2) + 1));
    auto it = stages.find(id);
    if (it == stages.end()) return Reply::refusal(404, "not_found", "Not found.");
    const json body = r.json_body();
    if (body.contains("position")) it->second["position"] = body["position"];
    return Reply::data(it->second);
  }
  Reply stage_list(const Request&) {
    std::lock_guard<std::mutex> lock(mutex);
    Reply page = Reply::data(json::array());
    for (const auto& [id, stage] : stages) page.envelope["data"].push_back(stage);
    page.envelope["pagination"] = {{"has_next", false}};
    return page;
  }
  Reply new_source(const Request& r) {
    std::lock_guard<std::mutex> lock(mutex);
    bool fresh = false;
    const int64_t id = record("source", r, r.json_body().value("slug", ""), fresh);
    return Reply::data({{"id", id}}, 201);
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
    auto route = [&](const char* method, const char* path, Reply (CentreBook::*fn)(const Request&)) {
      centre->on(method, std::string("/api/v1") + path,
                 standin::Handler([this, fn](const Request& r) { return (book.*fn)(r); }));
    };
    route("POST", "/crm/admissions/intake/", &CentreBook::intake);
    route("POST", "/crm/leads/*/follow-ups/", &CentreBook::follow_up);
    route("POST", "/crm/leads/*/touches/", &CentreBook::touch);
    route("GET", "/messaging/contacts/", &CentreBook::contacts);
    route("POST", "/messaging/threads/", &CentreBook::open_thread);
    route("POST", "/messaging/threads/*/messages/", &CentreBook::message);
    route("POST", "/crm/stages/", &CentreBook::new_stage);
    route("PATCH", "/crm/stages/*/", &CentreBook::move_stage);
    route("GET", "/crm/stages/", &CentreBook::stage_list);
    route("POST", "/crm/sources/", &CentreBook::new_source);
    centre->replay_idempotent(true);
    book.stages[101] = {{"id", 101}, {"slug", "new"}, {"name", "New"}, {"category", "open"}, {"position", 10}};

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

  // One pass of the sync thread, a cycle due, the clock moved on by `seconds`; then whether
  // any stage's snapshot claims a place the centre was never given.
  void pass(int64_t seconds) {
    clock += seconds;
    set_test_clock(clock);
    advance_sync_clock(11s);
    sync_pass(*app);
    misplaced += stages_misplaced();
  }
  // The process dies with every answer of a pass lost after the centre did the work, and
  // starts again on the same workspace: what it keeps is what the database holds.
  void die_in_flight_and_restart(const standin::Faults& faults) {
    centre->inject_faults({0, 1, 0, 0, 1});
    pass(20);
    app.reset();
    app = std::make_shared<App>();
    app->data_dir = dir;
    app->db = open_workspace(dir);
    load_workspace_state(*app);
    set_centre_address(*app, normalise_centre_address(centre->origin()).to_json());
    set_workspace_mode(*app, "centre");
    reset_sync_status();
    centre->inject_faults(faults);
  }
  int64_t stages_misplaced() {
    std::lock_guard<std::mutex> db_lock(app->db_mutex);
    std::lock_guard<std::mutex> lock(book.mutex);
    int64_t wrong = 0;
    for (const json& row : query_rows(db(),
                                      "SELECT s.external_id, m.server_json FROM stages s JOIN sync_meta m ON m.tbl = "
                                      "'stages' AND m.row_id = s.id WHERE s.external_id IS NOT NULL")) {
      const json position = member_or_null(row["server"], "position");
      auto it = book.stages.find(std::stoll(row["external_id"].get<std::string>()));
      if (!position.is_null() && (it == book.stages.end() || it->second["position"] != position)) ++wrong;
    }
    return wrong;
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
  void add_follow_up(int64_t lead, int n) {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    insert_row(db(), "tasks",
               {{"lead_id", lead},
                {"assignee_id", admin},
                {"title", "Call " + std::to_string(n)},
                {"due_at", iso_from_epoch(clock + 86400)},
                {"created_at", now_iso()}});
  }
  void add_note(int64_t lead, int n) {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    add_activity(db(), lead, admin, "note", std::nullopt, "Note", "Note " + std::to_string(n), json::object());
  }
  void add_stage(int n) {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    insert_row(db(), "stages",
               {{"key", "st-" + std::to_string(n)},
                {"name", "Stage " + std::to_string(n)},
                {"position", 100 + n},
                {"kind", "open"}});
  }
  // The newest stage first: the centre's order changes with it.
  void reorder_stages() {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    execute_sql(db(), "UPDATE stages SET position = -position WHERE key LIKE 'st-%'");
  }
  int64_t count(const std::string& sql) {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    return query_int(db(), sql);
  }
  std::vector<std::string> texts(const std::string& sql) {
    std::lock_guard<std::mutex> lock(app->db_mutex);
    std::vector<std::string> out;
    for (const json& row : query_rows(db(), sql)) out.push_back(row["t"].get<std::string>());
    return out;
  }

  CentreBook book;
  std::vector<int64_t> leads;
  int64_t fresh = 0;
  int64_t clock = kFixedNow;
  int64_t misplaced = 0;
};

TEST_F(SyncSoak, EveryKindArrivesOnceThroughLostAnswersAnswersWithoutIdsRefusalsAndRestarts) {
  const standin::Faults trouble{0.2, 0.2, 0.2, 40, 37};
  centre->inject_faults(trouble);
  {
    std::lock_guard<std::mutex> lock(book.mutex);
    book.refusing_moves = true;
  }
  int messages = 0;
  for (int round = 0; round < 30; ++round) {
    add_lead(round);
    // Each new lead gets a message at once (it waits for its lead), older ones one more.
    add_message(leads.back(), messages++);
    if (round >= 3) {
      add_message(leads[size_t(round * 7) % leads.size()], messages++);
      add_follow_up(leads[size_t(round - 3)], round);
    }
    add_note(leads[size_t(round / 2)], round);
    if (round % 10 == 5) add_stage(round);
    if (round == 8 || round == 18) reorder_stages();
    if (round == 12) {
      std::lock_guard<std::mutex> lock(app->db_mutex);
      insert_row(db(), "sources", {{"key", "fair"}, {"name", "Fair"}});
    }
    if (round == 10 || round == 20) die_in_flight_and_restart(trouble);
    for (int step = 0; step < 3; ++step) pass(20);
  }
  std::map<std::string, int> faults;
  for (const Request& r : centre->journal()) ++faults[r.fault];
  EXPECT_GT(faults["error"], 10);
  EXPECT_GT(faults["drop"], 10);
  EXPECT_GT(faults["delay"], 10);

  centre->inject_faults({});
  {
    std::lock_guard<std::mutex> lock(book.mutex);
    book.refusing_moves = false;
  }
  const std::string waiting = "SELECT COUNT(*) FROM sync_outbox";
  for (int i = 0; i < 120 && (count(waiting) > 0 || count("SELECT COUNT(*) FROM messages WHERE status <> 'sent'") > 0);
       ++i)
    pass(1000);

  EXPECT_EQ(count(waiting), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE external_id IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE external_id IS NULL"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM messages WHERE status <> 'sent'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'sync.failed'"), 0);
  EXPECT_EQ(misplaced, 0) << "a stage's snapshot held a place the centre had refused";

  // What the desk made, kind by kind, by the text the centre knows each change by.
  const std::map<std::string, std::vector<std::string>> made = {
      {"intake", texts("SELECT substr(full_name, 1, instr(full_name, ' ') - 1) AS t FROM leads")},
      {"follow-up", texts("SELECT title AS t FROM tasks")},
      {"touch", texts("SELECT body AS t FROM activities WHERE kind = 'note'")},
      {"message", texts("SELECT body AS t FROM messages WHERE direction = 'out'")},
      {"stage", texts("SELECT key AS t FROM stages WHERE key LIKE 'st-%'")},
      {"source", texts("SELECT key AS t FROM sources WHERE key = 'fair'")},
  };
  std::lock_guard<std::mutex> lock(book.mutex);
  std::cout << "[ soak ] kind       made  arrived  lost  duplicated  answered without id\n";
  for (const auto& [kind, changes] : made) {
    const CentreBook::Kind& k = book.kinds[kind];
    int arrived = 0, lost = 0, duplicated = 0;
    for (const std::string& text : changes) {
      const auto it = k.records.find(text);
      const int records = it == k.records.end() ? 0 : it->second;
      if (records == 0) ++lost;
      else ++arrived;
      if (records > 1) ++duplicated;
    }
    int extra = 0;  // records of no change the desk made
    for (const auto& [text, records] : k.records)
      if (std::find(changes.begin(), changes.end(), text) == changes.end()) extra += records;
    std::cout << "[ soak ] " << kind << std::string(11 - kind.size(), ' ') << changes.size() << "  " << arrived << "  "
              << lost << "  " << duplicated << "  " << k.nameless << "\n";
    EXPECT_FALSE(changes.empty()) << kind;
    EXPECT_EQ(arrived, int(changes.size())) << kind;
    EXPECT_EQ(lost, 0) << kind;
    EXPECT_EQ(duplicated, 0) << kind;
    EXPECT_EQ(extra, 0) << kind;
  }
  EXPECT_EQ(book.threads.size(), leads.size());
  for (const auto& [family, times] : book.threads) EXPECT_EQ(times, 1) << family;
  for (const char* kind : {"intake", "follow-up", "touch"}) EXPECT_GT(book.kinds[kind].nameless, 0) << kind;
}

}  // namespace
}  // namespace crm::test
