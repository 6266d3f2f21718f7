// Recordings against the stand-in: the upload queue of the sync cycle, the grades that come
// back onto the recordings and the calls, and the refresh of a lead before it is read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/records.h"
#include "db/session.h"
#include "db/settings.h"
#include "fixture.h"
#include "linked_fixture.h"
#include "standin/standin.h"
#include "sync/detail/pulling.h"
#include "sync/pull/detail/lead_refresh.h"
#include "sync/pull/pull.h"
#include "sync/recordings/detail/recordings.h"
#include "sync/recordings/recordings.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

const char* const kUploads = "/api/v1/desk/recordings/";

// A linked device with an admin holding a key, a lead the centre has as 555 and a call of
// it, and change tracking on.
class Recordings : public LinkedCentre {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    reset_sync_clock();
    forget_lead_refreshes();
    set_acting_user_id(0);
    link_to_standin(2000ms, 3000ms);
    admin = add_keyed_admin("Malika", "staff:1", "k-malika");
    token = new_uuid_v4();
    insert_row(db(), "sessions", {{"token", token_digest(token)}, {"user_id", admin}, {"created_at", now_iso()}});
    const int64_t stage = insert_row(
        db(), "stages", {{"key", "new"}, {"name", "New"}, {"position", 1}, {"kind", "open"}, {"external_id", "101"}});
    lead = insert_row(db(), "leads",
                      {{"full_name", "Ali Vali"},
                       {"stage_id", stage},
                       {"external_id", "555"},
                       {"language", " uz "},
                       {"created_at", now_iso()},
                       {"updated_at", now_iso()},
                       {"stage_changed_at", now_iso()}});
    call_id =
        insert_row(db(), "calls", {{"lead_id", lead}, {"user_id", admin}, {"started_at", "2026-12-08T10:00:00Z"}});
    folder = recordings_folder(*app);
    std::filesystem::create_directories(folder);
    track_changes();
  }
  void TearDown() override {
    reset_sync_clock();
    forget_lead_refreshes();
    LinkedCentre::TearDown();
  }

  // A waiting recording of the call with a file of that name in the recordings folder.
  int64_t waiting(const std::string& name, int64_t duration = 40) {
    const std::string path = folder + "/" + name;
    std::ofstream(path) << "audio of " << name;
    return insert_row(db(), "recordings",
                      {{"call_id", call_id},
                       {"local_path", path},
                       {"status", "local"},
                       {"duration_sec", duration},
                       {"created_at", now_iso()},
                       {"updated_at", now_iso()}});
  }
  json recording(int64_t id) { return query_row(db(), "SELECT * FROM recordings WHERE id = ?1", {id}); }
  std::optional<SyncFailure> upload() { return upload_waiting_recordings(*app); }

  std::string token, folder;
  int64_t lead = 0, call_id = 0;
};

// The text fields of an upload, in the order they were sent (the stand-in lists the parts).
std::vector<std::pair<std::string, std::string>> form_fields(const Request& sent) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const json& part : sent.json_body())
    if (part.value("name", "") != "file") fields.emplace_back(part.value("name", ""), part.value("content", ""));
  return fields;
}

// The uploaded file's part: its name and size.
json file_part(const Request& sent) {
  for (const json& part : sent.json_body())
    if (part.value("name", "") == "file") return {{"filename", part["filename"]}, {"size", part["size"]}};
  return nullptr;
}

TEST_F(Recordings, ThreeWaitingRecordingsGoInOneCycleWithTheirFieldsAndTheFourthInTheNext) {
  int next = 500;
  centre->on("POST", kUploads, standin::Handler([&](const Request&) {
               return Reply::data({{"id", next++}, {"status", "transcribing"}}, 201);
             }));
  const std::vector<int64_t> ids = {waiting("a.m4a", 40), waiting("b.mp3", 12), waiting("c.ogg", 7), waiting("d.wav")};

  EXPECT_FALSE(upload());
  const auto sent = centre->requests("POST", kUploads);
  ASSERT_EQ(sent.size(), 3u);
  const std::string call_key = *query_text(db(), "SELECT external_id FROM calls WHERE id = ?1", {call_id});
  EXPECT_EQ(call_key.size(), 36u) << "a call without a key gets a fresh one";
  // The stand-in lists the parts by name; the order sent is checked on the fields below.
  using Fields = std::vector<std::pair<std::string, std::string>>;
  Fields sorted = {{"call_key", call_key},
                   {"duration_sec", "40"},
                   {"language", "uz"},
                   {"lead", "555"},
                   {"started_at", "2026-12-08T10:00:00+00:00"}};
  EXPECT_EQ(form_fields(sent[0]), sorted);
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(form_fields(sent[i]).at(0).second, call_key) << "one key for the call";
  EXPECT_EQ(file_part(sent[0]), json({{"filename", "a.m4a"}, {"size", 14}}));
  EXPECT_EQ(form_fields(sent[1]).at(1), (std::pair<std::string, std::string>{"duration_sec", "12"}));
  EXPECT_EQ(recording_upload_fields({{"duration_sec", 40},
                                     {"started_at", "2026-12-08T15:00:00+05:00"},
                                     {"lead_ext", " 555 "},
                                     {"language", "uz"}},
                                    "k1"),
            (Fields{{"call_key", "k1"},
                    {"duration_sec", "40"},
                    {"started_at", "2026-12-08T10:00:00+00:00"},
                    {"lead", "555"},
                    {"language", "uz"}}));
  EXPECT_EQ(recording_upload_fields({{"duration_sec", "40"}, {"started_at", ""}, {"lead_ext", "  "}}, "k2"),
            (Fields{{"call_key", "k2"}, {"duration_sec", "0"}}));
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer k-malika");
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recording(ids[i])["status"], "transcribing");
    EXPECT_EQ(recording(ids[i])["server_id"], 500 + int64_t(i));
  }
  EXPECT_EQ(recording(ids[3])["status"], "local");
  // The call with its new key is queued for the push; each upload tells the screens.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sync_outbox WHERE tbl = 'calls' AND row_id = ?1", {call_id}), 1);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM events WHERE kind = 'call.finished' AND lead_id = ?1", {lead}), 3);

  EXPECT_FALSE(upload());
  EXPECT_EQ(centre->requests("POST", kUploads).size(), 4u);
  EXPECT_EQ(recording(ids[3])["status"], "transcribing");
  EXPECT_EQ(form_fields(centre->requests("POST", kUploads)[3]).at(0).second, call_key);
}

TEST_F(Recordings, EachAnswerToAnUploadLeavesTheRecordingWhereItBelongs) {
  struct Case {
    std::string what;
    std::optional<Reply> reply;  // none: the file is gone before the upload
    std::string status;
    int64_t attempts;
    json error;
  };
  const std::vector<Case> cases = {
      {"taken without a status", Reply::data({{"id", 9}}, 201), "uploaded", 0, nullptr},
      {"a server error", Reply::refusal(503, "", ""), "local", 1, "The centre had a problem answering (503)."},
      {"busy", Reply::refusal(429, "throttled", "Slow down."), "local", 1, "Slow down."},
      {"not there", Reply::refusal(404, "", "No such route."), "local", 1, "No such route."},
      {"refused", Reply::refusal(422, "invalid", "Too short to grade."), "failed", 0, "Too short to grade."},
      {"a key the centre no longer takes", Reply::refusal(401, "", ""), "local", 0, nullptr},
      {"a file that is gone", std::nullopt, "failed", 0, "The recording is no longer on this device."},
  };
  for (const Case& c : cases) {
    execute_sql(db(), "DELETE FROM recordings");
    const int64_t id = waiting("x.m4a");
    if (c.reply) centre->on("POST", kUploads, *c.reply);
    else std::filesystem::remove(folder + "/x.m4a");
    EXPECT_FALSE(upload()) << c.what;
    const json row = recording(id);
    EXPECT_EQ(row["status"], c.status) << c.what;
    EXPECT_EQ(row["attempts"], c.attempts) << c.what;
    EXPECT_EQ(row["error"], c.error) << c.what;
  }
  // Six failed tries and a recording is no longer picked.
  execute_sql(db(), "DELETE FROM recordings");
  const int64_t id = waiting("y.m4a");
  execute_sql(db(), "UPDATE recordings SET attempts = 6 WHERE id = ?1", {id});
  centre->clear_journal();
  EXPECT_FALSE(upload());
  EXPECT_TRUE(centre->requests("POST", kUploads).empty());
}

TEST_F(Recordings, NoAnswerStopsThePassWithTheRecordingUntouched) {
  const int64_t id = waiting("a.m4a");
  Reply dropped;
  dropped.drop = true;
  centre->on("POST", kUploads, dropped);
  const auto failure = upload();
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, SyncFailure::Kind::Offline);
  EXPECT_EQ(recording(id)["attempts"], 0);
  EXPECT_EQ(recording(id)["status"], "local");

  // The next pass sends the same recording under the same key: a centre that took the lost
  // one keeps one recording; another recording gets a key of its own.
  centre->on("POST", kUploads, Reply::data({{"id", 90}, {"status", "uploaded"}}, 201));
  const int64_t other = waiting("b.m4a");
  EXPECT_FALSE(upload());
  const std::vector<standin::Request> sent = centre->requests("POST", kUploads);
  ASSERT_EQ(sent.size(), 3u);
  const std::string key = sent[0].header("Idempotency-Key");
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(sent[1].header("Idempotency-Key"), key);
  EXPECT_NE(sent[2].header("Idempotency-Key"), key);
  EXPECT_EQ(recording(id)["status"], "uploaded");
  EXPECT_EQ(recording(other)["status"], "uploaded");
}

// A grade page: the item for an uploaded recording, one made on another device for a call
// of ours, one for a call we do not have, and one without an id.
TEST_F(Recordings, GradesComeBackOntoTheRecordingsAndIntoTheCallsReviews) {
  const int64_t mine = waiting("a.m4a");
  execute_sql(db(), "UPDATE recordings SET server_id = 71, status = 'grading' WHERE id = ?1", {mine});
  const int64_t other_call = insert_row(
      db(), "calls", {{"lead_id", lead}, {"user_id", admin}, {"started_at", now_iso()}, {"external_id", "call-b"}});
  with_pulling(db(), [&] { write_sync_mark(db(), "recordings", 40); });
  execute_sql(db(), "DELETE FROM sync_outbox");
  const json review = {{"rubric", json::array({{{"key", "greeting"}, {"score", 9}, {"comment", "Warm opening."}}})},
                       {"summary", "A good first call."}};
  const json items = json::array({
      {{"id", 71}, {"seq", 44}, {"status", "done"}, {"transcript", "Hello, this is Malika."}, {"review", review}},
      {{"id", 72}, {"seq", 46}, {"status", "done"}, {"call_key", "call-b"}, {"duration_sec", 30}, {"review", review}},
      {{"id", 73}, {"seq", 45}, {"status", "needs_transcriber"}, {"call_key", "elsewhere"}},
      {{"seq", 50}, {"status", "done"}},
  });
  centre->on("GET", kUploads, Reply::data(items));
  EXPECT_FALSE(pull_recording_grades(*app));
  EXPECT_EQ(centre->requests("GET", kUploads).at(0).query, "after=40&page_size=100");

  const json row = recording(mine);
  EXPECT_EQ(row["status"], "done");
  EXPECT_EQ(row["transcript"], "Hello, this is Malika.");
  EXPECT_EQ(row["review"], review);
  const json graded = query_row(db(), "SELECT ai_json, server_transcript FROM calls WHERE id = ?1", {call_id});
  EXPECT_EQ(graded["ai"]["graded_from"], "recording");
  EXPECT_EQ(graded["ai"]["summary"], "A good first call.");
  EXPECT_EQ(graded["server_transcript"], "Hello, this is Malika.");
  const json snapshot = read_sync_meta(db(), "calls", call_id);
  EXPECT_EQ(snapshot["server_review"], review);
  EXPECT_EQ(snapshot["recording_id"], 71);

  // Made on another device: a row without a file, and the call graded all the same.
  const json added = query_row(db(), "SELECT * FROM recordings WHERE server_id = 72");
  EXPECT_EQ(added["call_id"], other_call);
  EXPECT_EQ(added["local_path"], nullptr);
  EXPECT_EQ(added["duration_sec"], 30);
  EXPECT_EQ(query_row(db(), "SELECT ai_json FROM calls WHERE id = ?1", {other_call})["ai"]["graded_from"], "recording");
  EXPECT_EQ(query_row(db(), "SELECT call_id, status FROM recordings WHERE server_id = 73"),
            json({{"call_id", nullptr}, {"status", "needs_transcriber"}}));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM recordings"), 3);
  // The mark is the highest seq of the page, also of an item passed over; no grade is
  // queued for the centre.
  EXPECT_EQ(read_number_mark(db(), "recordings"), 50);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sync_outbox WHERE tbl = 'calls'"), 0);
  // Each graded call tells its lead; the pull then tells the screens once.
  EXPECT_EQ(query_int(db(),
                      "SELECT COUNT(*) FROM events WHERE kind = 'call.finished' AND title = 'Mentra graded the "
                      "recording'"),
            2);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM events WHERE kind = 'call.finished' AND title = ''"), 1);

  // An empty page changes nothing.
  centre->on("GET", kUploads, Reply::data(json::array()));
  EXPECT_FALSE(pull_recording_grades(*app));
  EXPECT_EQ(centre->requests("GET", kUploads).at(1).query, "after=50&page_size=100");
  EXPECT_EQ(read_number_mark(db(), "recordings"), 50);
}

// Opening a lead on a linked device: the lead and its follow-ups from the centre first, at
// most once a lead in 20 seconds, nothing for 30 seconds after a busy answer, and nothing at
// all for a caller whose token was not checked.
class LeadRefresh : public Recordings {
 protected:
  void SetUp() override {
    Recordings::SetUp();
    json answer = {{"id", 555},
                   {"stage", {{"id", 101}, {"slug", "new"}, {"name", "New"}, {"category", "open"}, {"position", 1}}},
                   {"student", {{"id", 77}, {"full_name", "Ali Valiyev"}, {"phone", "90 123 45 67"}}},
                   {"updated_at", "2026-12-08T11:00:00Z"},
                   {"version", 6}};
    centre->on("GET", "/api/v1/crm/leads/555/", Reply::data(answer));
    centre->on("GET", "/api/v1/crm/leads/555/follow-ups/",
               Reply::data(json::array({{{"id", 70},
                                         {"lead", 555},
                                         {"status", "open"},
                                         {"purpose", "Call about the trial"},
                                         {"assignee", {{"kind", "staff"}, {"id", 1}}},
                                         {"due_at", "2026-12-09T09:00:00Z"},
                                         {"updated_at", "2026-12-08T10:00:00Z"}}})));
  }
  void serve_history() {
    centre->on("GET", "/api/v1/crm/leads/555/touches/",
               Reply::data(json::array({{{"id", 31},
                                         {"channel", "other"},
                                         {"direction", "outbound"},
                                         {"outcome", "note"},
                                         {"summary", "Asked about the evening group"},
                                         {"occurred_at", "2026-12-08T09:30:00+00:00"}}})));
    centre->on("GET", "/api/v1/crm/leads/555/stage-history/", Reply::data(json::array()));
  }
  json open_lead(int64_t id, const std::optional<std::string>& as) { return call("leads.get", {{"id", id}}, as); }
  size_t lead_requests() { return centre->requests("GET", "/api/v1/crm/leads/555/").size(); }
};

TEST_F(LeadRefresh, ALeadIsRefreshedOnItsReadersKeyAtMostOnceInTwentySeconds) {
  serve_history();
  const json opened = open_lead(lead, token);
  EXPECT_EQ(opened["lead"]["full_name"], "Ali Valiyev") << "the read answers what the refresh brought";
  ASSERT_EQ(lead_requests(), 1u);
  EXPECT_EQ(centre->requests("GET", "/api/v1/crm/leads/555/")[0].header("Authorization"), "Bearer k-malika");
  // Its history between the lead and its follow-ups, on the same key.
  const auto touches = centre->requests("GET", "/api/v1/crm/leads/555/touches/");
  ASSERT_EQ(touches.size(), 1u);
  EXPECT_EQ(touches[0].header("Authorization"), "Bearer k-malika");
  EXPECT_EQ(centre->requests("GET", "/api/v1/crm/leads/555/stage-history/").size(), 1u);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM activities WHERE lead_id = ?1 AND external_id = 'touch:31'", {lead}),
            1);
  const auto follow_ups = centre->requests("GET", "/api/v1/crm/leads/555/follow-ups/");
  ASSERT_EQ(follow_ups.size(), 1u);
  EXPECT_EQ(follow_ups[0].query, "page_size=100");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM tasks WHERE lead_id = ?1 AND external_id = '70'", {lead}), 1);
  // Written as the centre's: nothing queued to go back, nothing announced as new.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM events WHERE kind = 'lead.created'"), 0);

  advance_sync_clock(19s);
  open_lead(lead, token);
  EXPECT_EQ(lead_requests(), 1u);
  advance_sync_clock(2s);
  open_lead(lead, token);
  EXPECT_EQ(lead_requests(), 2u);
}

TEST_F(LeadRefresh, NothingIsAskedWithoutACheckedTokenOrAKeyOrACentreId) {
  const int64_t local_only = insert_row(db(), "leads",
                                        {{"full_name", "Here Only"},
                                         {"stage_id", query_int(db(), "SELECT id FROM stages LIMIT 1")},
                                         {"created_at", now_iso()},
                                         {"updated_at", now_iso()},
                                         {"stage_changed_at", now_iso()}});
  const std::string agent = sign_in_as("bek", "agent");  // signed in here, no centre key
  struct Case {
    std::string what;
    int64_t id;
    std::optional<std::string> token;
  };
  for (const Case& c : {Case{"no token", lead, std::nullopt}, Case{"a token of no session", lead, "made-up"},
                        Case{"a reader without a centre key", lead, agent},
                        Case{"a lead the centre does not have", local_only, token}}) {
    call_error("leads.get", {{"id", c.id}}, c.token);
    EXPECT_TRUE(centre->journal().empty()) << c.what;
  }
}

TEST_F(LeadRefresh, ABusyCentreIsLeftAloneForThirtySecondsAndAnUnreachableOneToo) {
  centre->once("GET", "/api/v1/crm/leads/555/", Reply::refusal(429, "throttled", "Slow down."));
  open_lead(lead, token);
  EXPECT_EQ(lead_requests(), 1u);
  EXPECT_TRUE(centre->requests("GET", "/api/v1/crm/leads/555/follow-ups/").empty());
  advance_sync_clock(25s);
  open_lead(lead, token);
  EXPECT_EQ(lead_requests(), 1u) << "any lead, within 30 s of the busy answer";
  advance_sync_clock(6s);
  open_lead(lead, token);
  EXPECT_EQ(lead_requests(), 2u);

  // No answer at all: the lead is still read, and the centre is left alone for 30 seconds.
  Reply dropped;
  dropped.drop = true;
  centre->on("GET", "/api/v1/crm/leads/555/", dropped);
  advance_sync_clock(21s);
  EXPECT_EQ(open_lead(lead, token)["lead"]["id"], lead);
  EXPECT_EQ(lead_requests(), 3u);
  EXPECT_TRUE(sync_status().offline_at.has_value());
  advance_sync_clock(21s);
  open_lead(lead, token);
  EXPECT_EQ(lead_requests(), 3u);
}

}  // namespace
}  // namespace crm::test
