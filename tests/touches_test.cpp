// A lead's timeline and the centre's lead history, against the stand-in: activities sent as
// touches (wire form, the call's meta line and key, what is held or dropped, refusals), and
// touches and stage moves read back into the timeline once each.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>

#include "db/records.h"
#include "db/text.h"
#include "linked_fixture.h"
#include "sync/detail/history.h"
#include "sync/pull/pull.h"

namespace crm::test {
namespace {

using standin::Reply;

const char* const kTouches = "/api/v1/crm/leads/555/touches/";
const char* const kMoves = "/api/v1/crm/leads/555/stage-history/";

class Touches : public LinkedDesk {
 protected:
  // The usual time is 11:50, three minutes before the clock, so the touch goes out with its own
  // time. The entry is written like a user's, outside with_pulling(), and is there for the next
  // drain() to send.
  int64_t activity(const std::string& kind, const std::optional<std::string>& direction, const std::string& title,
                   const std::string& body, const json& meta = json::object(),
                   const std::string& at = "2026-12-08T11:50:00Z") {
    return add_activity_at(db(), lead, admin, kind, direction, title, body, meta, at);
  }
  // Written within with_pulling(), as the sync writes its own rows, so the tests can concentrate
  // on the activity that refers to the call. The given fields replace the defaults of the same
  // name.
  int64_t add_call(const json& fields) {
    json row = {{"lead_id", lead}, {"user_id", admin}, {"started_at", now_iso()}};
    row.update(fields);
    return with_pulling(db(), [&] { return insert_row(db(), "calls", row); });
  }
  // Empty while the row has no id from the centre. The table name is joined into the SQL because
  // SQLite cannot bind a name as a parameter.
  std::optional<std::string> external_id(const std::string& table, int64_t id) {
    return query_text(db(), "SELECT external_id FROM " + table + " WHERE id = ?1", {id});
  }
  // Every touch posted for the lead gets this same id in answer, until another reply is set for
  // the path.
  void touches_answer(int64_t id) { centre->on("POST", kTouches, Reply::data({{"id", id}}, 201)); }
};

TEST_F(Touches, ANoteGoesOutOnceAndKeepsTheCentresId) {
  touches_answer(901);
  const int64_t note = activity("note", std::nullopt, "Note", "  Mother will come on Friday  ");
  ASSERT_FALSE(drain());
  // A second pass must find nothing left to send, as the comparison below allows a single post.
  ASSERT_FALSE(drain());
  // The note has no direction and goes out as outbound, its text is trimmed, and the time is
  // written with +00:00 in place of Z.
  EXPECT_EQ(bodies("POST", kTouches), std::vector<json>{json::parse(R"({"channel": "other", "direction": "outbound",
      "occurred_at": "2026-12-08T11:50:00+00:00", "outcome": "note", "summary": "Mother will come on Friday"})")});
  // The prefix tells a touch's id from that of a stage move, which is kept as "stage:" and its
  // number.
  EXPECT_EQ(external_id("activities", note), "touch:901");
  EXPECT_TRUE(outbox("activities").empty());
}

TEST_F(Touches, WireFormByKind) {
  touches_answer(900);
  // Has no external_id, so a key must be made for it when its activity is sent; the end of the
  // test looks at that key.
  const int64_t keyless = add_call({{"outcome", "no_answer"}, {"duration_sec", 75}});
  const int64_t reviewed = add_call(
      {{"outcome", " reached "}, {"duration_sec", 3600}, {"ai", {{"score", 82}}}, {"external_id", "call-abc"}});
  struct Case {
    const char* name;
    std::string kind;
    std::optional<std::string> direction;
    std::string title, body;
    json meta;
    std::string at;
    json expected;  // the members of the touch that must match
  };
  // Measured from the clock at 11:53. Ten minutes ahead is too far and is sent as the present,
  // while four minutes ahead is kept as it is.
  const std::string ahead_10 = "2026-12-08T12:03:00Z", ahead_4 = "2026-12-08T11:57:00Z";
  // A call's summary joins title, duration and body, then adds a line of JSON with the call's key,
  // its seconds and the review score, by which a pull can recognise the call. A meta without a
  // call_id supplies outcome and duration itself, and the key is null. Outcomes are cut at 64
  // letters and summaries at 2000. A time that cannot be read is passed on unchanged.
  const std::vector<Case> cases = {
      {"call without key or review",
       "call",
       "out",
       "Call: no answer",
       "",
       {{"call_id", keyless}},
       now_iso(),
       {{"channel", "phone"}, {"outcome", "no_answer"}, {"direction", "outbound"}}},
      {"call with review and body",
       "call",
       "out",
       "Call: reached",
       "  Will come on Friday ",
       {{"call_id", reviewed}},
       now_iso(),
       {{"outcome", "reached"},
        {"summary",
         "Call: reached \u00b7 60:00 \u00b7 Will come on "
         "Friday\n{\"ov\":1,\"call\":\"call-abc\",\"d\":3600,\"ai\":82}"}}},
      {"call naming no call",
       "call",
       "in",
       "Call",
       "",
       {{"outcome", "busy"}, {"duration_sec", 5}},
       now_iso(),
       {{"outcome", "busy"},
        {"direction", "inbound"},
        {"summary", "Call \u00b7 0:05\n{\"ov\":1,\"call\":null,\"d\":5,\"ai\":null}"}}},
      {"call with long outcome",
       "call",
       "out",
       "Call",
       "",
       {{"outcome", std::string(100, 'o')}},
       now_iso(),
       {{"outcome", std::string(64, 'o')}}},
      {"visit of 2500 letters",
       "visit",
       std::nullopt,
       "Visit",
       std::string(2500, 'v'),
       json::object(),
       now_iso(),
       {{"channel", "in_person"}, {"outcome", "visit"}, {"summary", std::string(2000, 'v')}}},
      {"app reply",
       "app",
       "in",
       "Reply",
       " Hello ",
       json::object(),
       now_iso(),
       {{"channel", "other"}, {"direction", "inbound"}, {"outcome", "app_reply"}, {"summary", "Orrinvale app: Hello"}}},
      {"ten minutes ahead",
       "note",
       std::nullopt,
       "Note",
       "n",
       json::object(),
       ahead_10,
       {{"occurred_at", "2026-12-08T11:53:00+00:00"}}},
      {"four minutes ahead",
       "note",
       std::nullopt,
       "Note",
       "n",
       json::object(),
       ahead_4,
       {{"occurred_at", "2026-12-08T11:57:00+00:00"}}},
      {"not a time", "note", std::nullopt, "Note", "n", json::object(), "yesterday", {{"occurred_at", "yesterday"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case looks at its own post alone, so those of earlier cases have to go.
    centre->clear_journal();
    activity(c.kind, c.direction, c.title, c.body, c.meta, c.at);
    ASSERT_FALSE(drain());
    const std::vector<json> sent = bodies("POST", kTouches);
    ASSERT_EQ(sent.size(), 1u);
    // Every touch has the same five members, whatever its kind; this also catches an extra one
    // that the expected values do not list.
    EXPECT_EQ(sent[0].size(), 5u) << sent[0].dump();
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(sent[0][key], value) << key;
  }

  // The key-less call got a key of 32 hex digits, sent in its meta line and kept by the call.
  const std::optional<std::string> key = external_id("calls", keyless);
  ASSERT_TRUE(key);
  // regex_match must cover the whole text, so a longer key fails as well.
  EXPECT_TRUE(std::regex_match(*key, std::regex("[0-9a-f]{32}"))) << *key;
  centre->clear_journal();
  // A second activity for the same call must send the key already kept; a new one would make the
  // centre's two touches look like two calls.
  activity("call", "out", "Call: no answer", "", {{"call_id", keyless}});
  ASSERT_FALSE(drain());
  EXPECT_EQ(bodies("POST", kTouches).at(0)["summary"],
            "Call: no answer \u00b7 1:15\n{\"ov\":1,\"call\":\"" + *key + "\",\"d\":75,\"ai\":null}");
  // Keeping the new key on the call must not put the call itself in line for sending.
  EXPECT_TRUE(outbox("calls").empty());
}

TEST_F(Touches, WhatIsHeldAndWhatIsNeverSent) {
  touches_answer(900);
  const int64_t message = with_pulling(db(), [&] {
    return insert_row(db(), "messages",
                      {{"lead_id", lead},
                       {"channel", "app"},
                       {"direction", "out"},
                       {"body", "See you"},
                       {"status", "queued"},
                       {"created_at", now_iso()}});
  });
  // Names its message in the meta and waits for it: while the message is still queued, the touch
  // is held in the outbox.
  const int64_t app_message = activity("app", "out", "Message", "See you", {{"message_id", message}});
  // These two leave the outbox without being sent: the text message by its kind, the note because
  // nothing but blanks is in it.
  const int64_t sms = activity("sms", "out", "SMS sent", "Hi");
  const int64_t blank = activity("note", std::nullopt, "Note", "   ");
  // Has no id at the centre yet but is queued to get one, so its activity has to wait.
  const int64_t waiting_lead = add_lead(std::nullopt);
  queue_lead(waiting_lead);
  const int64_t follows_lead =
      add_activity_at(db(), waiting_lead, admin, "note", std::nullopt, "Note", "x", {}, now_iso());
  // Has no id at the centre and is not queued for one, so there is no lead its visit could be
  // added to.
  const int64_t local_lead = add_lead(std::nullopt);
  const int64_t never = add_activity_at(db(), local_lead, admin, "visit", std::nullopt, "Visit", "x", {}, now_iso());

  ASSERT_FALSE(drain());
  EXPECT_TRUE(centre->requests("POST", kTouches).empty());
  std::vector<int64_t> waiting;
  for (const json& row : outbox("activities")) waiting.push_back(row["row_id"].get<int64_t>());
  // Waiting and dropped entries both lack an external_id; being in the outbox is what tells them
  // apart.
  EXPECT_EQ(waiting, (std::vector<int64_t>{app_message, follows_lead}));
  for (int64_t id : {sms, blank, never}) EXPECT_FALSE(external_id("activities", id)) << id;

  // Once the message has left, its touch follows.
  execute_sql(db(), "UPDATE messages SET status = 'sent' WHERE id = ?1", {message});
  ASSERT_FALSE(drain());
  const std::vector<json> sent = bodies("POST", kTouches);
  // The entry that was held goes out now, without being written again.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["outcome"], "app_message");
  EXPECT_EQ(sent[0]["summary"], "Orrinvale app: See you");
}

TEST_F(Touches, ARefusedTouchIsDroppedWithANoticeAndABusyCentreIsAskedAgain) {
  // Given for one request only. A 422 is final: the touch leaves the outbox without an id, and a
  // notice carries the centre's own words.
  centre->once("POST", kTouches, Reply::refusal(422, "invalid", "Summary is too long."));
  const int64_t refused = activity("visit", std::nullopt, "Visit", "Came with her father");
  ASSERT_FALSE(drain());
  EXPECT_TRUE(outbox("activities").empty());
  EXPECT_FALSE(external_id("activities", refused));
  const std::vector<json> told = failures();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["title"], "A visit was not added to the lead's history at the centre");
  EXPECT_EQ(told[0]["body"], "Summary is too long.");
  EXPECT_EQ(told[0]["lead_id"], lead);

  // A 503 says the centre is busy, so the entry stays, one attempt is counted, and the next is due
  // 15 seconds after the clock, at 11:53:15.
  centre->once("POST", kTouches, Reply::refusal(503, "", "down"));
  activity("note", std::nullopt, "Note", "Asked about prices");
  ASSERT_FALSE(drain());
  const std::vector<json> rows = outbox("activities");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["attempts"], 1);
  EXPECT_EQ(rows[0]["next_try_at"], "2026-12-08T11:53:15Z");
  // Still the one notice from the refused visit; a touch that will be tried again tells nobody.
  EXPECT_EQ(failures().size(), 1u);
}

TEST(TouchRules, CallDurations) {
  // Minutes are never carried into hours, so 3600 seconds read 60:00, and seconds have two digits.
  const std::vector<std::pair<int64_t, std::string>> cases = {{0, "0:00"}, {5, "0:05"}, {75, "1:15"}, {3600, "60:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(format_call_duration(seconds), text) << seconds;
}

// The history read back from the centre.
class History : public Touches {
 protected:
  // Sets both lists, because a pull needs the touches and the stage moves together.
  void serve(const json& touches, const json& moves = json::array()) {
    centre->on("GET", kTouches, Reply::data(touches));
    centre->on("GET", kMoves, Reply::data(moves));
  }
  // Fails the test when the pull ends in a SyncFailure, and otherwise hands on the outcome's flag,
  // which is false when the centre refuses a list.
  bool pull() {
    const HistoryOutcome outcome = pull_lead_history(*app, lead, "555");
    if (const auto* failure = std::get_if<SyncFailure>(&outcome)) {
      ADD_FAILURE() << failure->debug();
    }
    return std::get_if<bool>(&outcome) && std::get<bool>(outcome);
  }
  // Gives null when no activity has the key, so a test can tell a missing entry from a wrong one.
  json activity_keyed(const std::string& key) {
    return query_optional_row(db(), "SELECT * FROM activities WHERE external_id = ?1", {key}).value_or(json(nullptr));
  }
  int64_t count(const std::string& sql, const Params& params = {}) { return query_int(db(), sql, params); }
  json lead_row() { return query_row(db(), "SELECT * FROM leads WHERE id = ?1", {lead}); }
};

TEST_F(History, APhoneTouchBecomesOneCallActivityHoweverOftenPulled) {
  const int64_t call = add_call({{"external_id", "call-abc"}});
  serve(
      json::array({{{"id", 31},
                    {"occurred_at", "2026-12-08T10:05:00.250Z"},
                    {"direction", "outbound"},
                    {"channel", "phone"},
                    {"outcome", " trial_booked "},
                    {"summary",
                     "Call: trial booked \u00b7 1:15 \u00b7 Will come Friday\n{\"ov\":1,\"call\":\"call-abc\",\"d\":75,"
                     "\"ai\":82}"},
                    {"actor", {{"kind", "staff"}, {"id", 9}, {"display_name", "Dilnoza"}}}}}));
  EXPECT_TRUE(pull());
  // The second pull meets touch:31 again and must recognise it by its id.
  EXPECT_TRUE(pull());

  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE lead_id = ?1", {lead}), 1);
  const json made = activity_keyed("touch:31");
  ASSERT_FALSE(made.is_null());
  EXPECT_EQ(made["kind"], "call");
  EXPECT_EQ(made["title"], "Call: trial booked");
  EXPECT_EQ(made["direction"], "out");
  EXPECT_EQ(made["body"], "Call: trial booked \u00b7 1:15 \u00b7 Will come Friday");
  // The call is found through the key in the summary's JSON line, and the duration comes from the
  // same line, which is then left out of the body above.
  EXPECT_EQ(made["meta"], json({{"outcome", "trial_booked"}, {"call_id", call}, {"duration_sec", 75}}));
  // The fraction of a second is dropped, so 10:05:00.250 is kept as 10:05:00.
  EXPECT_EQ(made["created_at"], "2026-12-08T10:05:00Z");
  EXPECT_EQ(made["user_id"], query_value(db(), "SELECT id FROM users WHERE external_id = 'staff:9'"));
  EXPECT_EQ(lead_row()["last_contact_at"], "2026-12-08T10:05:00Z");
  EXPECT_EQ(lead_row()["history_synced_at"], now_iso());
  // What came from the centre must not be queued to go back there.
  EXPECT_TRUE(outbox("activities").empty());
}

TEST_F(History, WhatThisDeskWroteComesBackAsTheSameActivity) {
  // Sent and answered: the pulled touch carries the id already kept.
  touches_answer(44);
  const int64_t call = add_call({{"outcome", "reached"}, {"duration_sec", 30}});
  const int64_t sent_call = activity("call", "out", "Call: reached", "", {{"call_id", call}});
  ASSERT_FALSE(drain());
  // Uses the very body that was sent, so the pulled touch differs from it only by the id the
  // centre adds.
  json echoed = bodies("POST", kTouches).at(0);
  echoed["id"] = 44;
  // Sent, but the answer was lost: matched by kind, time and the body's first 40 letters.
  const int64_t lost_app =
      activity("app", "out", "Message", "Trial lesson is on Friday at 10 in room 4", {}, "2026-12-08T11:45:00Z");
  // The touch for this note comes 14 minutes later and ends in another month. The texts part only
  // after "Father asked about the evening group for", which is exactly 40 letters, so they still
  // match.
  const int64_t lost_note = activity("note", std::nullopt, "Note", "Father asked about the evening group for June", {},
                                     "2026-12-08T11:30:00Z");
  // Emptied without keeping an id, which leaves the two entries as they are when the answer to a
  // post never arrived.
  execute_sql(db(), "DELETE FROM sync_outbox");
  serve(json::array({echoed,
                     {{"id", 45},
                      {"occurred_at", "2026-12-08T11:50:00Z"},
                      {"channel", "other"},
                      {"summary", "Orrinvale app: Trial lesson is on Friday at 10 in room 4"}},
                     {{"id", 46},
                      {"occurred_at", "2026-12-08T11:44:00Z"},
                      {"channel", "other"},
                      {"summary", "Father asked about the evening group for July"}}}));
  EXPECT_TRUE(pull());

  // Three touches for three local entries must add no row; each merely gains its id.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE lead_id = ?1", {lead}), 3);
  EXPECT_EQ(external_id("activities", sent_call), "touch:44");
  EXPECT_EQ(external_id("activities", lost_app), "touch:45");
  EXPECT_EQ(external_id("activities", lost_note), "touch:46");
}

TEST_F(History, KindsTitlesAndBodiesOfTouches) {
  struct Case {
    json touch;
    std::string kind, title, direction, body;
  };
  // An absent direction reads as outbound. The app's prefix in the summary decides the kind even
  // when the channel names another one or is missing, and it is cut from the body. An unknown
  // channel becomes a note, and a last line that is not valid JSON stays in the text.
  const std::vector<Case> cases = {
      {{{"channel", "sms"}, {"direction", "inbound"}, {"summary", "ok"}}, "sms", "SMS received", "in", "ok"},
      {{{"channel", "email"}, {"summary", "Offer"}}, "email", "E-mail sent", "out", "Offer"},
      {{{"channel", "whatsapp"}, {"direction", "inbound"}, {"summary", "Orrinvale app: Thanks"}},
       "app",
       "Reply in the Orrinvale app",
       "in",
       "Thanks"},
      {{{"channel", "in_person"}, {"summary", " came "}}, "visit", "Visit", "out", "came"},
      {{{"channel", "phone"}, {"summary", "x"}}, "call", "Call", "out", "x"},
      {{{"summary", "Orrinvale app:  Hi"}}, "app", "Message to the Orrinvale app", "out", "Hi"},
      {{{"channel", "fax"}, {"summary", "Left a message\n{\"ov\": broken"}},
       "note",
       "Note",
       "out",
       "Left a message\n{\"ov\": broken"},
  };
  json touches = json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    json touch = cases[i].touch;
    // Ids run from 100 in the order of the cases, so a result can be found again by its index.
    touch["id"] = 100 + int64_t(i);
    touch["occurred_at"] = "2026-12-01T09:00:00Z";
    touches.push_back(touch);
  }
  touches.push_back({{"id", "7"}, {"channel", "sms"}, {"summary", "skipped: no integer id"}});
  serve(touches);
  EXPECT_TRUE(pull());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].touch.dump());
    const json made = activity_keyed("touch:" + std::to_string(100 + i));
    ASSERT_FALSE(made.is_null());
    EXPECT_EQ(made["kind"], cases[i].kind);
    EXPECT_EQ(made["title"], cases[i].title);
    EXPECT_EQ(made["direction"], cases[i].direction);
    EXPECT_EQ(made["body"], cases[i].body);
  }
  // The touch whose id is the text "7" made no activity, so the count equals the cases.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE lead_id = ?1", {lead}), int64_t(cases.size()));
  // 106 is the seventh case, the one with the broken JSON line: no call or duration is taken from
  // it, and the outcome is null because the touch had none.
  EXPECT_EQ(activity_keyed("touch:106")["meta"], json({{"outcome", nullptr}}));
}

TEST_F(History, StageMovesAndTheLeadsTimes) {
  const int64_t local_move =
      activity("stage", std::nullopt, "Moved to Trial", "", {{"from", "new"}, {"to", "trial"}}, "2026-12-08T11:00:00Z");
  execute_sql(db(), "DELETE FROM sync_outbox");
  // Earlier than both touches served below, so whichever of them counts as a contact will move it.
  execute_sql(db(), "UPDATE leads SET last_contact_at = '2026-12-08T09:00:00Z' WHERE id = ?1", {lead});
  const json moves = json::array(
      {{{"id", 1}, {"created_at", "2026-12-01T08:00:00Z"}, {"from_stage", nullptr}, {"to_stage", {{"slug", "new"}}}},
       {{"id", 2},
        {"created_at", "2026-12-08T11:05:00Z"},
        {"from_stage", {{"slug", "new"}}},
        {"to_stage", {{"name", "Trial"}, {"slug", "trial"}}},
        {"note", "different words"}},
       {{"id", 3},
        {"created_at", "2026-12-08T11:20:00Z"},
        {"from_stage", {{"slug", "trial"}}},
        {"to_stage", {{"name", "Lost"}, {"slug", "lost"}}},
        {"loss_reason", " Too far "},
        {"note", "n"}}});
  const json touches = json::array({{{"id", 5}, {"occurred_at", "2026-12-08T10:05:00Z"}, {"direction", "outbound"}},
                                    {{"id", 6}, {"occurred_at", "2026-12-08T11:00:00Z"}, {"direction", "inbound"}}});
  serve(touches, moves);
  EXPECT_TRUE(pull());

  // A move without a stage before it is the lead's creation and gets neither stage in its meta.
  const json created = activity_keyed("stage:1");
  EXPECT_EQ(created["kind"], "created");
  EXPECT_EQ(created["title"], "Lead created");
  EXPECT_EQ(created["meta"], json::object());
  // The move made here at 11:00 and the centre's at 11:05 go between the same stages, so they are
  // taken as one, although the centre's note has other words.
  EXPECT_EQ(external_id("activities", local_move), "stage:2");
  const json lost = activity_keyed("stage:3");
  EXPECT_EQ(lost["title"], "Moved to Lost");
  // The reason for the loss is used before the note, and it is trimmed.
  EXPECT_EQ(lost["body"], "Too far");
  EXPECT_EQ(lost["meta"], json({{"from", "trial"}, {"to", "lost"}}));
  EXPECT_EQ(lead_row()["stage_changed_at"], "2026-12-08T11:20:00Z");
  // Only the outbound touch at 10:05 counts as a contact; the inbound one at 11:00 is later but
  // leaves the time alone.
  EXPECT_EQ(lead_row()["last_contact_at"], "2026-12-08T10:05:00Z");

  // A later contact here stays; a stage change on its way out keeps the lead's own time.
  execute_sql(db(),
              "UPDATE leads SET last_contact_at = '2026-12-08T12:00:00Z', stage_changed_at = 'mine' WHERE id = ?1",
              {lead});
  // With the lead in the outbox its own stage time must win. The value 'mine' is no time at all,
  // so any overwriting would show.
  queue_lead(lead);
  serve(touches, json::array({{{"id", 4},
                               {"created_at", "2026-12-08T11:40:00Z"},
                               {"from_stage", {{"slug", "lost"}}},
                               {"to_stage", {{"name", "New"}, {"slug", "new"}}}}}));
  EXPECT_TRUE(pull());
  // The move still enters the timeline, even though the lead's stage time is left alone.
  EXPECT_FALSE(activity_keyed("stage:4").is_null());
  EXPECT_EQ(lead_row()["stage_changed_at"], "mine");
  EXPECT_EQ(lead_row()["last_contact_at"], "2026-12-08T12:00:00Z");
}

TEST_F(History, ARefusedListAppliesNothingButMarksTheLead) {
  centre->on("GET", kTouches, Reply::data(json::array({{{"id", 1}, {"channel", "sms"}}})));
  // The touches can be read and the moves cannot. Nothing is applied in that case, not even the
  // good list, and the pull answers false without a failure.
  centre->on("GET", kMoves, Reply::refusal(404, "not_found", "No such lead."));
  EXPECT_FALSE(pull());
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  // Marked all the same, so that the lead no longer counts as never fetched.
  EXPECT_EQ(lead_row()["history_synced_at"], now_iso());
}

// The staff's activity feed choosing the leads whose history is pulled.
class TeamActivity : public History {
 protected:
  // Any lead's history can be asked for and is empty, which leaves the choice of leads as the
  // thing under test. Setting history_synced_at on the existing lead keeps it from being pulled
  // merely because it was never fetched.
  void SetUp() override {
    History::SetUp();
    centre->on("GET", "/api/v1/crm/leads/*/touches/", Reply::data(json::array()));
    centre->on("GET", "/api/v1/crm/leads/*/stage-history/", Reply::data(json::array()));
    execute_sql(db(), "UPDATE leads SET history_synced_at = '2026-01-01T00:00:00Z'");
  }
  // The same page answers whatever page number is asked for, so a pass that failed to stop at the
  // mark would show as further requests.
  void feed(const json& entries, bool has_next = false) {
    Reply page = Reply::data(entries);
    page.envelope["pagination"] = {{"has_next", has_next}};
    centre->on("GET", "/api/v1/crm/team-activity/", page);
  }
  void set_mark(const std::string& mark) {
    with_pulling(db(), [&] { write_sync_mark(db(), "activity", mark); });
  }
  std::optional<std::string> mark() { return read_time_mark(db(), "activity"); }
  std::optional<SyncFailure> pass(bool first_pull = false) { return pull_team_activity(*app, first_pull); }
  // The centre ids whose touches were asked for, in order.
  std::vector<std::string> pulled() {
    std::vector<std::string> ids;
    for (const standin::Request& r : centre->journal()) {
      // Matches the touches path alone, so a lead whose stage history is fetched too is listed
      // once.
      static const std::regex touches("/api/v1/crm/leads/([0-9]+)/touches/");
      std::smatch m;
      if (std::regex_match(r.path, m, touches)) ids.push_back(m[1]);
    }
    return ids;
  }
  int64_t events() { return count("SELECT COUNT(*) FROM events WHERE kind = 'lead.updated'"); }
};

TEST_F(TeamActivity, TheFeedSinceTheDayBeforeTheMarkNamesEachKnownLeadOnce) {
  add_lead("556");
  // Repeated because lead 556 was added after SetUp() and would otherwise be pulled as never
  // fetched.
  execute_sql(db(), "UPDATE leads SET history_synced_at = '2026-01-01T00:00:00Z'");
  set_mark("2026-03-10T08:00:00Z");
  // Two entries after the mark name lead 555: 09:00 and 13:30 at +05:00, which is 08:30Z. Lead 999
  // is not known here. Of the entries for 556 one is exactly at the mark, one has no readable time
  // and one is older, so none of them calls for a pull.
  feed(json::array({{{"time", "2026-03-10T09:00:00.900Z"}, {"lead", 555}},
                    {{"time", "2026-03-10T13:30:00+05:00"}, {"lead", 555}},
                    {{"time", "2026-03-10T08:40:00Z"}, {"lead", 999}},
                    {{"time", "2026-03-10T08:00:00Z"}, {"lead", 556}},
                    {{"time", "not a time"}, {"lead", 556}},
                    {{"time", "2026-03-10T07:59:00Z"}, {"lead", 556}}}),
       true);
  ASSERT_FALSE(pass());

  const auto asked = centre->requests("GET", "/api/v1/crm/team-activity/");
  ASSERT_EQ(asked.size(), 1u);  // the page reached the mark, whatever has_next says
  // Asks from the day before the mark of 10 March; the mark's exact time is then applied to the
  // entries here.
  EXPECT_EQ(asked[0].query, "from=2026-03-09&page_size=100&page=1");
  EXPECT_EQ(pulled(), std::vector<std::string>{"555"});
  // Becomes the newest time in the feed, without its fraction of a second.
  EXPECT_EQ(mark(), "2026-03-10T09:00:00Z");
  // One event covers the whole pass.
  EXPECT_EQ(events(), 1);
}

TEST_F(TeamActivity, TheFirstPullTakesNeverFetchedLeadsWithoutTheFeed) {
  // Thirteen leads, 600 to 612, changed a minute apart from 10:10 to 10:22. That is one more than
  // a pass takes of leads never fetched.
  for (int i = 0; i < 13; ++i) add_lead(std::to_string(600 + i), "2026-12-01T10:" + std::to_string(10 + i) + ":00Z");
  add_lead(std::nullopt);  // never at the centre
  ASSERT_FALSE(pass(true));
  EXPECT_TRUE(centre->requests("GET", "/api/v1/crm/team-activity/").empty());
  const std::vector<std::string> ids = pulled();
  EXPECT_EQ(ids.size(), 12u);
  EXPECT_EQ(ids.front(), "612");  // the most recently changed first
  // The mark starts at the present, so later passes read the feed from here on.
  EXPECT_EQ(mark(), now_iso());
  EXPECT_EQ(events(), 1);
  // The lead changed longest ago is the one left over, still without a fetch time and so due in a
  // later pass.
  EXPECT_EQ(
      query_text(db(), "SELECT external_id FROM leads WHERE external_id IS NOT NULL AND history_synced_at IS NULL"),
      "600");
}

TEST_F(TeamActivity, ARefusedFeedStillPullsNeverFetchedLeadsAndKeepsTheMark) {
  set_mark("2026-12-07T08:00:00Z");
  centre->on("GET", "/api/v1/crm/team-activity/", Reply::refusal(403, "forbidden", "No."));
  // A refused feed does not fail the pass, as opposed to a dropped connection, which does.
  ASSERT_FALSE(pass());
  EXPECT_TRUE(pulled().empty());
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(mark(), "2026-12-07T08:00:00Z");

  // A new lead has no history_synced_at and is pulled on that ground, without help from the feed.
  add_lead("700");
  ASSERT_FALSE(pass());
  EXPECT_EQ(pulled(), std::vector<std::string>{"700"});
  // No entry of the feed was read, so moving the mark would skip what happened since.
  EXPECT_EQ(mark(), "2026-12-07T08:00:00Z");
}

TEST_F(TeamActivity, TheMarkWaitsForLeadsLeftForTheNextPass) {
  // 30 touched leads, the feed newest first: lead 801 at 10:30 down to lead 830 at 10:01.
  set_mark("2026-12-08T10:00:00Z");
  json entries = json::array();
  for (int i = 1; i <= 30; ++i) {
    add_lead(std::to_string(800 + i));
    char time[32];
    std::snprintf(time, sizeof time, "2026-12-08T10:%02d:00Z", 31 - i);
    entries.push_back({{"time", time}, {"lead", 800 + i}});
  }
  // Sets the new leads as fetched already, so the feed alone brings them in.
  execute_sql(db(), "UPDATE leads SET history_synced_at = '2026-01-01T00:00:00Z'");
  feed(entries);
  ASSERT_FALSE(pass());
  std::vector<std::string> first = pulled();
  // A pass takes 24 of the 30 touched leads, those with the oldest entries: 830 at 10:01 up to 807
  // at 10:24.
  EXPECT_EQ(first.size(), 24u);
  // The newest wait, because the mark can then follow behind the leads that were done; leaving out
  // the oldest would put them before the mark and lose them.
  EXPECT_EQ(std::count(first.begin(), first.end(), "801"), 0);
  EXPECT_EQ(mark(), "2026-12-08T10:24:00Z");  // lead 807; 801 to 806 come again

  centre->clear_journal();
  ASSERT_FALSE(pass());
  // The rest comes in the feed's own order, newest first, with none of the 24 pulled again.
  EXPECT_EQ(pulled(), (std::vector<std::string>{"801", "802", "803", "804", "805", "806"}));
  EXPECT_EQ(mark(), "2026-12-08T10:30:00Z");
}

TEST_F(TeamActivity, AHistoryThatCannotBeReadEndsThePassAndKeepsTheMark) {
  set_mark("2026-12-08T10:00:00Z");
  feed(json::array({{{"time", "2026-12-08T11:00:00Z"}, {"lead", 555}}}));
  Reply dropped;
  dropped.drop = true;
  // Set for lead 555's touches after the general reply in SetUp(), and drops the connection in
  // place of answering.
  centre->on("GET", kTouches, dropped);
  const std::optional<SyncFailure> failure = pass();
  // Checked before the failure is read, as an empty optional has no kind to look at.
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, SyncFailure::Kind::Offline);
  // With the mark still at 10:00, the entry of 11:00 is found again on the next pass.
  EXPECT_EQ(mark(), "2026-12-08T10:00:00Z");
  EXPECT_EQ(events(), 0);
}

}  // namespace
}  // namespace crm::test
