// The desk's own records both ways, against the stand-in centre: the records feed with its
// mark and paging, the cache and what its records wait for, records that keep failing, and
// the records the drain sends with their keys, groups and refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/error.h"
#include "db/records.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "standin/desk_store.h"
#include "standin/standin.h"
#include "sync/detail/desk_records.h"
#include "sync/detail/pulling.h"
#include "sync/pull/pull.h"
#include "sync/push/detail/senders.h"
#include "sync/push/push.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

const char* const kRecords = "/api/v1/desk/records/";

json desk_record(const std::string& kind, const std::string& key, json data, bool deleted = false) {
  return {{"kind", kind}, {"key", key}, {"data", std::move(data)}, {"deleted", deleted}};
}

json template_data(const std::string& name) { return {{"name", name}, {"channel", "sms"}, {"body", "Hello {name}"}}; }

bool is_new_key(const std::string& key) { return std::regex_match(key, std::regex("[0-9a-f]{12}4[0-9a-f]{19}")); }

// A linked workspace whose centre has the desk service and keeps the records posted to it;
// leadership (Malika, staff:1) holds a key and is signed in here.
class DeskRecords : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    reset_sync_status();
    reset_sync_clock();
    set_centre_client_timeouts(2000ms, 3000ms);
    centre = std::make_unique<standin::Centre>();
    centre->serve_empty_feeds();
    desk.serve(*centre);
    set_centre_address(*app, normalise_centre_address(centre->origin()).to_json());
    set_workspace_mode(*app, "centre");
    admin = add_user("malika", "admin", "staff:1", "k-malika");
    admin_token = new_uuid_v4();
    insert_row(db(), "sessions", {{"token", token_digest(admin_token)}, {"user_id", admin}, {"created_at", now_iso()}});
    stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}, {"position", 1}, {"kind", "open"}});
    set_acting_user_id(0);
    execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  }
  void TearDown() override {
    centre.reset();
    set_centre_client_timeouts(6000ms, 25000ms);
    reset_sync_status();
    reset_sync_clock();
    set_acting_user_id(0);
    Workspace::TearDown();
  }

  int64_t add_user(const std::string& name, const std::string& role, const std::string& ref, const std::string& key) {
    const int64_t id = insert_row(db(), "users",
                                  {{"username", name},
                                   {"password_hash", ""},
                                   {"full_name", name},
                                   {"role", role},
                                   {"created_at", now_iso()},
                                   {"external_id", ref}});
    execute_sql(db(), "INSERT INTO centre_keys (user_id, key, created_at) VALUES (?1, ?2, ?3)", {id, key, now_iso()});
    store_centre_key(*app, id, key);
    return id;
  }
  // A lead as the pull would have written it, known at the centre when given an id.
  int64_t add_lead(const std::optional<std::string>& centre_id) {
    return with_pulling(db(), [&] {
      return insert_row(db(), "leads",
                        {{"full_name", "Ali Vali"},
                         {"phone", "+998901234567"},
                         {"stage_id", stage},
                         {"created_at", now_iso()},
                         {"updated_at", now_iso()},
                         {"stage_changed_at", now_iso()},
                         {"external_id", centre_id ? json(*centre_id) : json(nullptr)}});
    });
  }
  void pull() {
    const std::optional<SyncFailure> failure = pull_desk_records(*app);
    ASSERT_FALSE(failure) << failure->debug();
  }
  void drain() {
    const std::optional<SyncFailure> failure = push_outbox(*app);
    ASSERT_FALSE(failure) << failure->debug();
  }
  // The records of each post to the desk records endpoint, in order.
  std::vector<json> posts() {
    std::vector<json> out;
    for (const Request& r : centre->requests("POST", kRecords)) out.push_back(r.json_body()["records"]);
    return out;
  }
  int64_t count(const std::string& sql, const Params& params = {}) { return query_int(db(), sql, params); }
  std::vector<json> outbox(const std::string& tbl) {
    return query_rows(db(),
                      "SELECT row_id, attempts, next_try_at, last_error FROM sync_outbox WHERE tbl = ?1 "
                      "ORDER BY row_id",
                      {tbl});
  }
  std::vector<json> failures() {
    return query_rows(db(), "SELECT title, body FROM events WHERE kind = 'sync.failed' ORDER BY seq");
  }
  json cached(const std::string& kind, const std::string& key) {
    return query_row(db(), "SELECT applied, tries, failures FROM desk_cache WHERE kind = ?1 AND key = ?2", {kind, key});
  }

  std::unique_ptr<standin::Centre> centre;
  standin::DeskStore desk;
  int64_t admin = 0, stage = 0;
  std::string admin_token;
};

TEST_F(DeskRecords, ATemplateArrivesWithItsDefaultsAndTheMarkFollowsThePage) {
  Reply first = Reply::data(
      json::array({{{"kind", "template"}, {"key", "t-700"}, {"data", template_data("Welcome")}, {"seq", 700}},
                   {{"kind", "template"},
                    {"key", "t-810"},
                    {"data", {{"name", "Trial"}, {"channel", "telegram"}, {"body", "See you"}}},
                    {"seq", 810}}}));
  first.envelope["pagination"] = {{"has_more", false}, {"next_after", 812}};
  centre->once("GET", kRecords, first);
  pull();

  const auto asked = centre->requests("GET", kRecords);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].query, "after=0&page_size=500");
  EXPECT_EQ(read_number_mark(db(), "records"), 812);
  EXPECT_EQ(query_row(db(),
                      "SELECT name, channel, category, subject, body, language, usage_count, updated_at FROM "
                      "templates WHERE external_id = 't-700'"),
            json({{"name", "Welcome"},
                  {"channel", "sms"},
                  {"category", "other"},
                  {"subject", nullptr},
                  {"body", "Hello {name}"},
                  {"language", "en"},
                  {"usage_count", 0},
                  {"updated_at", "2026-12-08T11:53:00Z"}}));
  EXPECT_EQ(cached("template", "t-810")["applied"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'sync.failed'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0) << "nothing pulled goes back";

  // Without next_after the greatest seq counts; an empty page leaves the mark, even with
  // has_more, and ends the loop.
  struct Case {
    json records;
    json pagination;
    int64_t mark;
  };
  const json later =
      json::array({{{"kind", "x"}, {"key", "a"}, {"seq", 900}}, {{"kind", "x"}, {"key", "b"}, {"seq", 905}}});
  for (const Case& c : {Case{later, {{"has_more", false}}, 905}, Case{json::array(), {{"has_more", true}}, 905}}) {
    centre->clear_journal();
    Reply page = Reply::data(c.records);
    page.envelope["pagination"] = c.pagination;
    centre->once("GET", kRecords, page);
    pull();
    EXPECT_EQ(read_number_mark(db(), "records"), c.mark) << c.records.dump();
    EXPECT_EQ(centre->requests("GET", kRecords).size(), 1u);
  }
}

TEST_F(DeskRecords, ACallWaitsForItsLeadAndIsAppliedOnceItArrives) {
  desk.add(desk_record("call", "c-1",
                       {{"lead", 5012},
                        {"user", "staff:1"},
                        {"direction", "in"},
                        {"started_at", "2026-12-08T10:00:00Z"},
                        {"ended_at", "2026-12-08T10:01:35Z"},
                        {"duration_sec", 95},
                        {"outcome", "interested"},
                        {"steps_done", "first"},
                        {"transcript_text", "Hello, is this Ali?"},
                        {"recording_id", 44},
                        {"server_review", {{"summary", "A warm opening."}}}}));
  // A new call that names nobody the desk can stand for waits even once its lead is here.
  desk.add(desk_record("call", "c-2", {{"lead", 5012}, {"user", "nobody"}, {"ended_at", "2026-12-08T10:05:00Z"}}));
  pull();
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls"), 0);
  EXPECT_EQ(cached("call", "c-1"), json({{"applied", 0}, {"tries", 1}, {"failures", 0}}));

  const int64_t lead = add_lead("5012");
  execute_sql(db(), "DELETE FROM events");
  pull();
  const json row = query_row(db(), "SELECT * FROM calls WHERE external_id = 'c-1'");
  EXPECT_EQ(row["lead_id"], lead);
  EXPECT_EQ(row["user_id"], admin);
  EXPECT_EQ(row["direction"], "in");
  EXPECT_EQ(row["duration_sec"], 95);
  EXPECT_EQ(row["steps_done"], json::array());
  EXPECT_EQ(row["server_transcript"], "Hello, is this Ali?");
  EXPECT_EQ(row["ai"]["summary"], "A warm opening.");
  EXPECT_EQ(row["ai"]["graded_from"], "recording");
  EXPECT_EQ(read_sync_meta(db(), "calls", row["id"].get<int64_t>()),
            json({{"recording_id", 44},
                  {"server_review", {{"summary", "A warm opening."}}},
                  {"transcript_text", "Hello, is this Ali?"}}));
  EXPECT_EQ(cached("call", "c-1")["applied"], 1);
  EXPECT_EQ(cached("call", "c-2")["applied"], 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls"), 1);
  EXPECT_GE(count("SELECT COUNT(*) FROM events WHERE kind = 'call.finished'"), 1);
}

TEST_F(DeskRecords, ACallChangedHereTakesOnlyTheCentresReview) {
  const int64_t lead = add_lead("5012");
  const int64_t call_id = with_pulling(db(), [&] {
    return insert_row(db(), "calls",
                      {{"lead_id", lead},
                       {"user_id", admin},
                       {"started_at", "2026-12-08T11:00:00Z"},
                       {"ended_at", "2026-12-08T11:02:00Z"},
                       {"notes", "mine"},
                       {"external_id", "c-1"}});
  });
  with_pulling(db(), [&] { upsert_sync_meta(db(), "calls", call_id, {{"recording_id", 7}}); });
  execute_sql(db(), "UPDATE calls SET notes = 'mine, changed' WHERE id = ?1", {call_id});
  desk.add(desk_record("call", "c-1",
                       {{"lead", 5012},
                        {"user", "staff:1"},
                        {"notes", "theirs"},
                        {"recording_id", nullptr},
                        {"transcript_text", "Hello"},
                        {"server_review", {{"summary", "Clear and short."}}}}));
  pull();
  const json row = query_row(db(), "SELECT notes, server_transcript, ai_json FROM calls WHERE id = ?1", {call_id});
  EXPECT_EQ(row["notes"], "mine, changed");
  EXPECT_EQ(row["server_transcript"], "Hello");
  EXPECT_EQ(row["ai"]["summary"], "Clear and short.");
  EXPECT_EQ(
      read_sync_meta(db(), "calls", call_id),
      json({{"recording_id", 7}, {"server_review", {{"summary", "Clear and short."}}}, {"transcript_text", "Hello"}}));
  EXPECT_EQ(cached("call", "c-1")["applied"], 1);
}

TEST_F(DeskRecords, TheFeedStopsAtFortyPagesAndAtANotFound) {
  // Every page has one more record and says there are more.
  int64_t served = 0;
  centre->on("GET", kRecords, standin::Handler([&](const Request&) {
               ++served;
               Reply page = Reply::data(
                   json::array({desk_record("template", "t-" + std::to_string(served), template_data("T"))}));
               page.envelope["data"][0]["seq"] = served;
               page.envelope["pagination"] = {{"has_more", true}};
               return page;
             }));
  pull();
  EXPECT_EQ(served, 40);
  EXPECT_EQ(read_number_mark(db(), "records"), 40);
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 40);

  // A 404 on the second page: the first page stays cached and waits, the desk flag goes off.
  centre->once("GET", kRecords, [&] {
    Reply page =
        Reply::data(json::array({{{"kind", "template"}, {"key", "t-41"}, {"data", template_data("T")}, {"seq", 41}}}));
    page.envelope["pagination"] = {{"has_more", true}};
    return page;
  }());
  centre->once("GET", kRecords, Reply::refusal(404, "not_found", "No desk here."));
  pull();
  EXPECT_FALSE(centre_has_desk());
  EXPECT_EQ(read_number_mark(db(), "records"), 41);
  EXPECT_EQ(cached("template", "t-41")["applied"], 0);
}

TEST_F(DeskRecords, WaitingRecordsNeverHoldBackAFreshOne) {
  for (int i = 1; i <= 2001; ++i)
    desk.add(desk_record("call", "waits-" + std::to_string(i),
                         {{"lead", 7000}, {"user", "staff:1"}, {"ended_at", "2026-12-08T10:00:00Z"}}));
  pull();
  EXPECT_EQ(centre->requests("GET", kRecords).size(), 5u) << "pages of 500";
  EXPECT_EQ(read_number_mark(db(), "records"), 2001);

  const int64_t lead = add_lead("9000");
  desk.add(desk_record("call", "fresh", {{"lead", 9000}, {"user", "staff:1"}, {"ended_at", "2026-12-08T11:00:00Z"}}));
  pull();
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE external_id = 'fresh' AND lead_id = ?1", {lead}), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM desk_cache WHERE applied = 0"), 2001);
}

TEST_F(DeskRecords, ABadRecordIsSetAsideWithOneNoticeWhileTheFeedGoesOn) {
  // A template without a channel cannot be stored.
  desk.add(desk_record("template", "t-bad", {{"name", "No channel"}, {"body", "x"}}));
  desk.add(desk_record("template", "t-good", template_data("Welcome")));
  for (int i = 1; i <= 4; ++i) {
    const std::optional<SyncFailure> failure = pull_from_centre(*app);
    ASSERT_FALSE(failure) << failure->debug();
    EXPECT_EQ(centre->requests("GET", "/api/v1/crm/leads/").size(), size_t(i)) << "the later feeds still run";
    EXPECT_EQ(failures().size(), i < 3 ? 0u : 1u) << "pull " << i;
  }
  EXPECT_EQ(query_text(db(), "SELECT name FROM templates WHERE external_id = 't-good'"), "Welcome");
  EXPECT_EQ(count("SELECT COUNT(*) FROM templates WHERE external_id = 't-bad'"), 0);
  EXPECT_EQ(read_number_mark(db(), "records"), 2);
  EXPECT_EQ(failures().at(0)["title"], "Some records from the centre could not be saved");
  EXPECT_EQ(cached("template", "t-bad")["failures"], 3);

  // A newer state of it from the centre is taken up again.
  desk.add(desk_record("template", "t-bad", template_data("Now with a channel")));
  pull();
  EXPECT_EQ(query_text(db(), "SELECT name FROM templates WHERE external_id = 't-bad'"), "Now with a channel");
  EXPECT_EQ(failures().size(), 1u);
}

TEST_F(DeskRecords, RecordsFindWhatTheyNameByItsKey) {
  const int64_t lead = add_lead("5012");
  desk.add(desk_record("automation_run", "r-1",
                       {{"automation", "a-1"}, {"lead", 5012}, {"steps", json::array({{{"type", "wait"}}})}}));
  pull();
  EXPECT_EQ(cached("automation_run", "r-1")["applied"], 0) << "its automation is not here yet";

  desk.add(desk_record("template", "t-9", template_data("Reminder")));
  desk.add(desk_record("automation", "a-1",
                       {{"name", "Remind"},
                        {"actions", json::array({{{"type", "send_template"}, {"template_key", "t-9"}},
                                                 {{"type", "send_template"}, {"template_key", "t-none"}},
                                                 {{"type", "wait"}, {"days", 1}}})}}));
  desk.add(desk_record("campaign", "k-1",
                       {{"name", "Spring"}, {"channel", "sms"}, {"template", "t-9"}, {"created_by", "staff:99"}}));
  pull();
  const int64_t tpl = count("SELECT id FROM templates WHERE external_id = 't-9'");
  const json automation = query_row(db(), "SELECT * FROM automations WHERE external_id = 'a-1'");
  EXPECT_EQ(automation["enabled"], false);
  EXPECT_EQ(automation["actions"], json::array({{{"type", "send_template"}, {"template_id", tpl}},
                                                {{"type", "send_template"}, {"template_id", nullptr}},
                                                {{"type", "wait"}, {"days", 1}}}));
  const json run =
      query_row(db(), "SELECT automation_id, lead_id, status FROM automation_runs WHERE external_id = 'r-1'");
  EXPECT_EQ(run, json({{"automation_id", automation["id"]}, {"lead_id", lead}, {"status", "done"}}));
  // A creator the desk does not know yet is made as an inactive person.
  const json campaign = query_row(db(),
                                  "SELECT c.template_id, c.status, u.active FROM campaigns c JOIN users u ON "
                                  "u.id = c.created_by WHERE c.external_id = 'k-1'");
  EXPECT_EQ(campaign, json({{"template_id", tpl}, {"status", "draft"}, {"active", false}}));
}

TEST_F(DeskRecords, ALocalChangeWaitingWinsOverTheCentresCopyButNotOverARemoval) {
  const int64_t tpl = with_pulling(db(), [&] {
    return insert_row(
        db(), "templates",
        {{"name", "Mine"}, {"channel", "sms"}, {"body", "x"}, {"updated_at", now_iso()}, {"external_id", "t-1"}});
  });
  const int64_t lead = add_lead("555");
  execute_sql(db(), "UPDATE templates SET name = 'Mine, changed' WHERE id = ?1", {tpl});
  execute_sql(db(), "UPDATE leads SET note = 'changed here' WHERE id = ?1", {lead});
  ASSERT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 2);

  with_pulling(db(), [&] {
    PullNews news;
    EXPECT_TRUE(apply_desk_records(db(), desk_record("template", "t-1", template_data("Theirs")), news));
    EXPECT_EQ(query_text(db(), "SELECT name FROM templates WHERE id = ?1", {tpl}), "Mine, changed");

    EXPECT_TRUE(apply_desk_records(db(), desk_record("lead_extra", "555", {{"school", "No 5"}}), news));
    EXPECT_EQ(read_sync_meta(db(), "leads", lead)["extra"], json({{"school", "No 5"}}));
    EXPECT_TRUE(query_row(db(), "SELECT school FROM leads WHERE id = ?1", {lead})["school"].is_null());
    EXPECT_FALSE(news.lead_updated);

    EXPECT_TRUE(apply_desk_records(db(), desk_record("template", "t-1", json::object(), true), news));
    EXPECT_EQ(count("SELECT COUNT(*) FROM templates"), 0);
  });

  // Without a change waiting, the extras are written onto the lead; settings go to their
  // section, and a removal of a setting changes nothing.
  execute_sql(db(), "DELETE FROM sync_outbox");
  with_pulling(db(), [&] {
    PullNews news;
    EXPECT_TRUE(apply_desk_records(db(), desk_record("lead_extra", "555", {{"school", "No 7"}}), news));
    EXPECT_EQ(query_text(db(), "SELECT school FROM leads WHERE id = ?1", {lead}), "No 7");
    EXPECT_TRUE(news.lead_updated);
    EXPECT_EQ(news.rescore, std::vector<int64_t>({lead}));
    EXPECT_FALSE(apply_desk_records(db(), desk_record("lead_extra", "999", {{"school", "No 1"}}), news));

    EXPECT_TRUE(apply_desk_records(db(), desk_record("setting", "courses", json::array({{{"name", "IELTS"}}})), news));
    EXPECT_TRUE(news.settings_changed);
    EXPECT_EQ(count("SELECT COUNT(*) FROM courses WHERE name = 'IELTS'"), 1);
    EXPECT_TRUE(apply_desk_records(db(), desk_record("setting", "courses", json::object(), true), news));
    EXPECT_EQ(count("SELECT COUNT(*) FROM courses WHERE name = 'IELTS'"), 1);
  });
}

TEST_F(DeskRecords, ANewTemplateIsSentUnderAKeyOfItsOwnUntilItIsDeleted) {
  const json saved = call("templates.save", {{"template", template_data("Welcome")}}, admin_token);
  drain();
  ASSERT_EQ(posts().size(), 1u);
  const json sent = posts()[0].at(0);
  const std::string key = sent["key"].get<std::string>();
  EXPECT_TRUE(is_new_key(key)) << key;
  EXPECT_EQ(query_text(db(), "SELECT external_id FROM templates WHERE id = ?1", {json_to_int(saved["id"])}), key);
  EXPECT_EQ(sent, desk_record("template", key,
                              {{"name", "Welcome"},
                               {"channel", "sms"},
                               {"category", saved["category"]},
                               {"subject", saved["subject"]},
                               {"body", "Hello {name}"},
                               {"language", saved["language"]},
                               {"usage_count", 0},
                               {"updated_at", saved["updated_at"]}}));
  EXPECT_TRUE(outbox("templates").empty());

  call("templates.save", {{"template", {{"id", saved["id"]}, {"body", "Hi again"}}}}, admin_token);
  drain();
  ASSERT_EQ(posts().size(), 2u);
  EXPECT_EQ(posts()[1].at(0)["key"], key);
  EXPECT_EQ(posts()[1].at(0)["data"]["body"], "Hi again");

  call("templates.delete", {{"id", saved["id"]}}, admin_token);
  drain();
  ASSERT_EQ(posts().size(), 3u);
  EXPECT_EQ(posts()[2], json::array({desk_record("template", key, json::object(), true)}));

  // One that never reached the centre is only forgotten; a stock one keeps its library key.
  const json never = call("templates.save", {{"template", template_data("Draft")}}, admin_token);
  call("templates.delete", {{"id", never["id"]}}, admin_token);
  const int64_t stock = with_pulling(db(), [&] {
    return insert_row(db(), "templates",
                      {{"name", "Stock"},
                       {"channel", "sms"},
                       {"body", "x"},
                       {"updated_at", now_iso()},
                       {"external_id", "ov-template-1"}});
  });
  execute_sql(db(), "UPDATE templates SET body = 'y' WHERE id = ?1", {stock});
  drain();
  ASSERT_EQ(posts().size(), 4u);
  ASSERT_EQ(posts()[3].size(), 1u);
  EXPECT_EQ(posts()[3][0]["key"], "ov-template-1");
  EXPECT_TRUE(outbox("templates").empty());
}

TEST_F(DeskRecords, ACallGoesOnceFinishedAndItsLeadIsAtTheCentre) {
  const int64_t lead = add_lead(std::nullopt);
  const int64_t script = with_pulling(db(), [&] {
    return insert_row(db(), "scripts", {{"name", "First call"}, {"updated_at", now_iso()}, {"external_id", "s-1"}});
  });
  const int64_t call_id = insert_row(db(), "calls",
                                     {{"lead_id", lead},
                                      {"user_id", admin},
                                      {"started_at", "2026-12-08T11:00:00Z"},
                                      {"script_id", script},
                                      {"outcome", "interested"}});
  drain();
  execute_sql(db(), "UPDATE calls SET ended_at = '2026-12-08T11:02:00Z', duration_sec = 120 WHERE id = ?1", {call_id});
  drain();
  EXPECT_TRUE(posts().empty());
  ASSERT_EQ(outbox("calls").size(), 1u) << "it waits for its lead";
  EXPECT_EQ(outbox("calls")[0]["attempts"], 0);
  const std::optional<std::string> key = query_text(db(), "SELECT external_id FROM calls WHERE id = ?1", {call_id});
  ASSERT_TRUE(key && is_new_key(*key)) << "keyed before it is sent";

  with_pulling(db(), [&] { execute_sql(db(), "UPDATE leads SET external_id = '5012' WHERE id = ?1", {lead}); });
  drain();
  ASSERT_EQ(posts().size(), 1u);
  const json sent = posts()[0].at(0);
  EXPECT_EQ(sent["key"], *key);
  EXPECT_EQ(sent["data"]["lead"], 5012);
  EXPECT_EQ(sent["data"]["user"], "staff:1");
  EXPECT_EQ(sent["data"]["script"], "s-1");
  EXPECT_EQ(sent["data"]["script_name"], "First call");
  EXPECT_EQ(sent["data"]["duration_sec"], 120);
  EXPECT_TRUE(outbox("calls").empty());
}

TEST_F(DeskRecords, AnAutomationsStepsNameTheirTemplateByKeyBothWays) {
  const int64_t keyed = with_pulling(db(), [&] {
    return insert_row(
        db(), "templates",
        {{"name", "Keyed"}, {"channel", "sms"}, {"body", "x"}, {"updated_at", now_iso()}, {"external_id", "t-12"}});
  });
  const json steps =
      json::array({{{"type", "send_template"}, {"template_id", keyed}}, {{"type", "wait"}, {"days", 2}}});
  const int64_t automation = with_pulling(db(), [&] {
    return insert_row(db(), "automations",
                      {{"name", "Follow"}, {"actions", steps}, {"created_at", now_iso()}, {"external_id", "a-1"}});
  });
  execute_sql(db(), "UPDATE automations SET name = 'Follow up' WHERE id = ?1", {automation});
  drain();
  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0][0]["data"]["actions"],
            json::array({{{"type", "send_template"}, {"template_key", "t-12"}}, {{"type", "wait"}, {"days", 2}}}));

  // The centre hands it back: the step names the local template again.
  pull();
  EXPECT_EQ(query_row(db(), "SELECT actions_json FROM automations WHERE id = ?1", {automation})["actions"], steps);
  EXPECT_EQ(query_text(db(), "SELECT name FROM automations WHERE id = ?1", {automation}), "Follow up");
}

TEST_F(DeskRecords, TheCentresAnswerToAGroupSettlesItsRows) {
  struct Case {
    std::string name;
    int group_status;           // the answer to the post of all three
    int session_status;         // the desk session check after a 404
    size_t posts;               // posts made
    std::vector<int64_t> left;  // attempts of the rows left, in order
    size_t told;                // notices raised
    bool desk;
  };
  const std::vector<Case> cases = {
      {"refused", 422, 200, 4, {}, 1, true},
      {"busy", 503, 200, 1, {1, 1, 1}, 0, true},
      {"no desk", 404, 404, 1, {0, 0, 0}, 0, false},
      {"desk still there", 404, 200, 4, {}, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_sync_status();
    centre->clear_journal();
    execute_sql(db(), "DELETE FROM events");
    execute_sql(db(), "DELETE FROM templates");
    execute_sql(db(), "DELETE FROM sync_outbox");
    for (const char* name : {"One", "Bad", "Three"}) {
      json row = template_data(name);
      row["updated_at"] = now_iso();
      insert_row(db(), "templates", row);
    }
    centre->on("GET", "/api/v1/desk/session/", Reply::data(json::object(), c.session_status));
    desk.post_reply = [&](const json& records) -> std::optional<Reply> {
      if (records.size() > 1 || c.group_status == 404) return Reply::refusal(c.group_status, "invalid", "No, thanks.");
      if (records[0]["data"]["name"] == "Bad") return Reply::refusal(422, "invalid", "The text is too long.");
      return std::nullopt;
    };
    drain();

    EXPECT_EQ(posts().size(), c.posts);
    std::vector<int64_t> left;
    for (const json& row : outbox("templates")) left.push_back(row["attempts"].get<int64_t>());
    EXPECT_EQ(left, c.left);
    const auto told = failures();
    ASSERT_EQ(told.size(), c.told);
    if (c.name == "refused") {
      EXPECT_EQ(told[0],
                json({{"title", "A message template was not saved at the centre"}, {"body", "The text is too long."}}));
    }
    if (c.name == "busy") {
      EXPECT_EQ(outbox("templates")[0]["last_error"], "No, thanks.");
    }
    EXPECT_EQ(centre_has_desk(), c.desk);
  }
  desk.post_reply = nullptr;
}

TEST_F(DeskRecords, ManyRecordsGoInGroupsOfAHundred) {
  for (int i = 0; i < 250; ++i)
    insert_row(db(), "templates",
               {{"name", "T" + std::to_string(i)}, {"channel", "sms"}, {"body", "x"}, {"updated_at", now_iso()}});
  drain();
  std::vector<size_t> sizes;
  for (const json& records : posts()) sizes.push_back(records.size());
  EXPECT_EQ(sizes, std::vector<size_t>({100, 100, 50}));
  EXPECT_TRUE(outbox("templates").empty());
  EXPECT_EQ(count("SELECT COUNT(DISTINCT external_id) FROM templates"), 250);
}

TEST_F(DeskRecords, ATakenLeadExtraBecomesWhatTheCentreKnowsOfTheLead) {
  const int64_t lead = add_lead("555");
  execute_sql(db(), "UPDATE leads SET school = 'No 5' WHERE id = ?1", {lead});
  const std::string at = query_text(db(), "SELECT at FROM sync_outbox WHERE tbl = 'leads'").value_or("");
  const json extra = {{"school", "No 5"}};
  const std::optional<SyncFailure> failure = send_desk_records(
      *app, std::nullopt, {DeskRecord{"lead_extra", "555", extra, false, {{"leads", lead, at, std::nullopt}}}});
  ASSERT_FALSE(failure) << failure->debug();
  EXPECT_EQ(posts(), std::vector<json>({json::array({desk_record("lead_extra", "555", extra)})}));
  EXPECT_EQ(read_sync_meta(db(), "leads", lead)["extra"], extra);
  EXPECT_TRUE(outbox("leads").empty());
}

TEST_F(DeskRecords, AnAgentsScriptChangeIsNeverSent) {
  const int64_t agent = add_user("aziz", "agent", "staff:2", "k-aziz");
  int64_t script = 0, tpl = 0;
  with_pulling(db(), [&] {
    script = insert_row(db(), "scripts", {{"name", "First call"}, {"updated_at", now_iso()}, {"external_id", "s-1"}});
    tpl = insert_row(
        db(), "templates",
        {{"name", "Hi"}, {"channel", "sms"}, {"body", "x"}, {"updated_at", now_iso()}, {"external_id", "t-1"}});
  });
  set_acting_user_id(agent);
  execute_sql(db(), "UPDATE scripts SET name = 'Mine' WHERE id = ?1", {script});
  execute_sql(db(), "UPDATE templates SET name = 'Mine too' WHERE id = ?1", {tpl});
  drain();
  set_acting_user_id(0);

  ASSERT_EQ(posts().size(), 1u);
  EXPECT_EQ(posts()[0].size(), 1u);
  EXPECT_EQ(posts()[0][0]["key"], "t-1");
  EXPECT_TRUE(outbox("scripts").empty());
  const std::vector<json> told = {
      json{{"title", "A call script was not saved at the centre"}, {"body", kLeadershipOnly}}};
  EXPECT_EQ(failures(), told);
}

}  // namespace
}  // namespace crm::test
