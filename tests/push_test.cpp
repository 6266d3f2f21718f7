// The push to the centre against the stand-in: the outbox drain with its retries, the lead
// intake and the changes of a known lead, stages and sources, and the settings document.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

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
#include "sync/detail/snapshot.h"
#include "sync/push/detail/lead.h"
#include "sync/push/detail/senders.h"
#include "sync/push/push.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

// Stubs and journal lookups have to name the same path, trailing slash included, so the tests
// share this constant for both.
const char* const kIntake = "/api/v1/crm/admissions/intake/";

// A linked device with four stages and a source the centre knows, an admin holding a key,
// the branch 4, and change tracking on.
class Push : public LinkedCentre {
 protected:
  // The stages and the source are inserted before track_changes() turns the triggers on, so none
  // of them is queued and a drain sends just what the test itself changes. Calling it earlier
  // would queue these rows as well.
  void SetUp() override {
    Workspace::SetUp();
    link_to_standin(2000ms, 4000ms);
    admin = add_keyed_admin("Malika Karimova", "staff:7", "k-malika");
    fresh = add_stage("new", "New", 1, "open", "101");
    contacted = add_stage("contacted", "Contacted", 2, "open", "102");
    won = add_stage("won", "Won", 3, "won", "103");
    lost = add_stage("lost", "Lost", 4, "lost", "104");
    insert_row(db(), "sources", {{"key", "other"}, {"name", "Other"}, {"external_id", "201"}});
    put_setting(db(), "centre_branch", 4);
    track_changes();
    // The centre has the desk service and takes the desk records.
    centre->on("POST", "/api/v1/desk/records/", Reply::data(json::object()));
  }
  // Passing no external_id makes a stage the centre has not named yet. Once tracking is on,
  // inserting such a stage queues its creation.
  int64_t add_stage(const std::string& key, const std::string& name, int64_t position, const std::string& kind,
                    const std::optional<std::string>& external_id) {
    return insert_row(db(), "stages",
                      {{"key", key},
                       {"name", name},
                       {"position", position},
                       {"kind", kind},
                       {"external_id", external_id ? json(*external_id) : json(nullptr)}});
  }
  // A lead made here (queued by the triggers): Ali Vali in the stage "new".
  int64_t add_lead(json fields = json::object()) {
    // These defaults are enough for an intake: a phone that can be normalised, a student as the
    // contact and an open stage with a centre id.
    json lead = {
        {"full_name", "Ali Vali"}, {"phone", "90 123 45 67"}, {"contact_kind", "student"},    {"stage_id", fresh},
        {"created_at", now_iso()}, {"updated_at", now_iso()}, {"stage_changed_at", now_iso()}};
    // Keys in fields replace the defaults of the same name, so a test passes just what differs,
    // such as {"stage_id", lost}.
    lead.update(fields);
    return insert_row(db(), "leads", lead);
  }
  // A lead the centre has as 555 (student 77, version 4) and whose snapshot matches it; the
  // desk service is off so that the extras end the push by deleting the row.
  int64_t add_known_lead() {
    update_sync_status([](SyncStatus& s) { s.desk = false; });
    int64_t id = 0;
    // Writes made under with_pulling are not queued. Without it the new lead would sit in the
    // outbox before the test has changed anything.
    with_pulling(db(), [&] {
      id = add_lead({{"external_id", "555"}, {"student_id", 77}});
      // The contact is built from the stored row with the same build_contact the push code offers,
      // so it matches the lead as it stands and no student update is due until a test changes the
      // name, phone or e-mail.
      json lead = query_row(db(), "SELECT * FROM leads WHERE id = ?1", {id});
      // The snapshot's stage is the local row id, not the centre's 101, and its version 4 is what
      // the next stage move sends as expected_version.
      upsert_sync_meta(db(), "leads", id,
                       {{"version", 4}, {"stage", fresh}, {"owner", nullptr}, {"contact", build_contact(lead)}});
    });
    return id;
  }
  // An empty result does not mean that everything was taken: refusals and 5xx answers are settled
  // row by row and still give nothing here. A dropped connection is what gives a failure, of kind
  // Offline.
  std::optional<SyncFailure> drain() { return push_outbox(*app); }
  std::vector<json> outbox(const std::string& tbl) {
    return query_rows(db(), "SELECT * FROM sync_outbox WHERE tbl = ?1 ORDER BY row_id", {tbl});
  }
  // Ordered by seq, so back() is the newest failure. Tests that loop over cases rely on this to
  // read the one they just caused.
  std::vector<json> failures() {
    return query_rows(db(), "SELECT title, body, lead_id, notify FROM events WHERE kind = 'sync.failed' ORDER BY seq");
  }
  json snapshot(const std::string& tbl, int64_t id) { return read_sync_meta(db(), tbl, id); }
  // Bodies come in the order the requests arrived, which lets a test compare a first try and its
  // repeat as one vector.
  std::vector<json> bodies(const std::string& method, const std::string& path) {
    std::vector<json> out;
    for (const Request& r : centre->requests(method, path)) out.push_back(r.json_body());
    return out;
  }
  // The ids and the version here are the numbers the tests look for later: lead 555, student 77,
  // and version 3 as the expected_version of a move that follows the intake.
  static Reply intake_taken() {
    return Reply::data({{"lead", {{"id", 555}, {"version", 3}, {"stage", {{"id", 101}}}, {"owner", nullptr}}},
                        {"student", {{"id", 77}}}},
                       201);
  }

  // Local row ids of the four stages. Request bodies carry the external ids 101 to 104 instead, so
  // the two sets must not be mixed in an expectation.
  int64_t fresh = 0, contacted = 0, won = 0, lost = 0;
};

TEST_F(Push, AnIntakeSendsItsBodyUnderAKeptKeyAndStoresTheCentresIds) {
  centre->on("POST", kIntake, intake_taken());
  centre->on("POST", "/api/v1/crm/leads/555/owner/", Reply::data({{"version", 4}}));
  // With a parent as contact, student_name is split into the student's first and last name, while
  // full_name becomes the contact_name of the phone. The blank e-mail yields no contact method and
  // a null in the snapshot, and the note of 2500 characters is cut to 2000.
  const int64_t lead = add_lead({{"contact_kind", "parent"},
                                 {"full_name", "Olim Vali"},
                                 {"student_name", "Ali Vali"},
                                 {"email", "  "},
                                 {"note", std::string(2500, 'n')},
                                 {"owner_id", admin}});
  EXPECT_FALSE(drain());

  const auto sent = centre->requests("POST", kIntake);
  ASSERT_EQ(sent.size(), 1u);
  const std::string key = sent[0].header("Idempotency-Key");
  // rfind with position 0 can match at the very start only, so this is a prefix test. The 36
  // characters after the prefix are the length of a UUID written as text.
  EXPECT_EQ(key.rfind("crm-intake-", 0), 0u) << key;
  EXPECT_EQ(key.size(), std::string("crm-intake-").size() + 36);
  // The lead names no source, yet the body carries 201, the centre's id of the fixture's "other"
  // source. The local number "90 123 45 67" goes out with the country code, as +998901234567.
  EXPECT_EQ(sent[0].json_body(),
            json::parse(R"({"student": {"branch": 4, "first_name": "Ali", "last_name": "Vali", "status": "lead",
                                         "phone": "+998901234567"},
                            "lead": {"stage": 101, "source": 201, "owner": {"kind": "staff", "id": 7},
                                     "notes": ")" +
                        std::string(2000, 'n') + R"("},
                            "contact_methods": [{"type": "phone", "value": "+998901234567",
                                                 "contact_name": "Olim Vali", "relationship": "parent",
                                                 "is_primary": true}]})"));

  // All three columns come from the intake's answer. The student id matters later, because contact
  // changes are sent to that student and not to the lead.
  const json row = query_row(db(), "SELECT external_id, student_id, server_version FROM leads WHERE id = ?1", {lead});
  EXPECT_EQ(row, json({{"external_id", "555"}, {"student_id", 77}, {"server_version", 3}}));
  // The key is gone once the centre has the lead; the owner the centre named is nobody.
  const json snap = snapshot("leads", lead);
  EXPECT_FALSE(snap.contains("idem"));
  // The centre answered with stage 101, and the snapshot holds it translated back to the local id.
  EXPECT_EQ(snap["stage"], fresh);
  EXPECT_EQ(snap["contact"],
            json({{"first_name", "Ali"}, {"last_name", "Vali"}, {"phone", "+998901234567"}, {"email", nullptr}}));
  // The owner differs from the centre's answer, so it goes out in the same push.
  EXPECT_EQ(bodies("POST", "/api/v1/crm/leads/555/owner/"),
            std::vector<json>({{{"owner", {{"kind", "staff"}, {"id", 7}}}}}));
  // Once the owner request is taken, the snapshot's owner moves from nobody to the admin, so the
  // two sides agree again.
  EXPECT_EQ(snapshot("leads", lead)["owner"], admin);
  EXPECT_TRUE(failures().empty());
}

// Replies given with once() are used up first, in order, and then the on() reply answers. Three
// drains therefore meet two dropped connections and one success.
TEST_F(Push, ARetriedIntakeKeepsItsKeyAfterTwoDroppedConnections) {
  Reply dropped;
  dropped.drop = true;
  centre->once("POST", kIntake, dropped);
  centre->once("POST", kIntake, dropped);
  centre->on("POST", kIntake, intake_taken());
  update_sync_status([](SyncStatus& s) { s.desk = false; });
  const int64_t lead = add_lead();

  for (int i = 0; i < 2; ++i) {
    const auto failure = drain();
    ASSERT_TRUE(failure);
    // An offline failure leaves the row due at once, so the loop can drain again without moving
    // the clock. A 502, by contrast, sets next_try_at.
    EXPECT_EQ(failure->kind, SyncFailure::Kind::Offline);
    // No answer counts nothing against the row.
    const json row = outbox("leads").at(0);
    EXPECT_EQ(row["attempts"], 0);
    EXPECT_TRUE(row["next_try_at"].is_null());
  }
  EXPECT_FALSE(drain());

  const auto sent = centre->requests("POST", kIntake);
  // The journal also holds requests whose connection was dropped, so the keys of all three
  // attempts can be compared.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(sent[2].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_FALSE(snapshot("leads", lead).contains("idem"));
  EXPECT_TRUE(outbox("leads").empty());
}

// Every request that creates something at the centre, its answer lost after the work was
// done: the next drain repeats the same key, which was stored before the first attempt (so a
// crash in flight keeps it too), and the key is forgotten once the centre named the record.
TEST_F(Push, EveryCreationRepeatsItsKeyAfterALostAnswer) {
  // The follow-up and the touch are posted under lead 555, so a lead with that id must exist
  // first. Adding it under with_pulling keeps it from being queued itself.
  int64_t known = 0;
  with_pulling(db(), [&] { known = add_lead({{"external_id", "555"}}); });
  // One kind of creation: make writes the local row that queues it, path is where the request must
  // arrive, and taken is the answer the centre gives once the connection holds.
  struct Creation {
    const char* name;
    const char* path;
    Reply taken;
    std::function<void()> make;
    bool stored = true;  // the key is kept in the row's snapshot (desk records derive theirs)
  };
  const std::vector<Creation> creations = {
      {"follow-up", "/api/v1/crm/leads/555/follow-ups/", Reply::data({{"id", 71}}, 201),
       [&] {
         insert_row(db(), "tasks",
                    {{"lead_id", known},
                     {"assignee_id", admin},
                     {"title", "Call back"},
                     {"due_at", "2026-12-09T09:00:00Z"},
                     {"created_at", now_iso()}});
       }},
      {"touch", "/api/v1/crm/leads/555/touches/", Reply::data({{"id", 5}}, 201),
       [&] { add_activity(db(), known, admin, "note", std::nullopt, "Note", "Rang back", json::object()); }},
      {"stage", "/api/v1/crm/stages/", Reply::data({{"id", 105}, {"position", 50}}, 201),
       [&] { add_stage("trial", "Trial", 5, "open", std::nullopt); }},
      {"source", "/api/v1/crm/sources/", Reply::data({{"id", 202}}, 201),
       [&] {
         insert_row(db(), "sources", {{"key", "fair"}, {"name", "Fair"}});
       }},
      {"intake", kIntake,
       Reply::data({{"lead", {{"id", 556}, {"version", 1}, {"stage", {{"id", 101}}}, {"owner", nullptr}}},
                    {"student", {{"id", 78}}}},
                   201),
       [&] {
         // Its answer names lead 556 and student 78, so this lead does not share the external id
         // 555 with the known one.
         add_lead({{"full_name", "Olim Vali"}});
       }},
      {"desk record", "/api/v1/desk/records/", Reply::data(json::object()),
       [&] {
         insert_row(db(), "templates",
                    {{"name", "Welcome"}, {"channel", "sms"}, {"body", "Hello"}, {"updated_at", now_iso()}});
       },
       false},
  };
  std::mutex mutex;
  std::map<std::string, bool> stored_on_arrival;
  // The watcher reads the database while a request is in flight, so it takes the app's lock. The
  // push must have released that lock before it sends, or the two would wait for each other.
  centre->watch([&](const Request& r) {
    if (r.method != "POST") return;
    std::lock_guard<std::mutex> db_lock(app->db_mutex);
    // The count is 1 when exactly one snapshot holds the arriving key under idem. For a desk
    // record no snapshot holds it, the count is 0 and the result is false, as its stored flag
    // expects.
    const bool stored = query_int(db(), "SELECT COUNT(*) FROM sync_meta WHERE json_extract(server_json, '$.idem') = ?1",
                                  {r.header("Idempotency-Key")}) == 1;
    // A second lock guards the map, which the watcher fills and the test body reads further down.
    std::lock_guard<std::mutex> lock(mutex);
    stored_on_arrival[r.header("Idempotency-Key")] = stored;
  });
  // Keys of all rounds are gathered here. insert().second turns false if two creations ever share
  // a key, which would let the centre take one for a repeat of the other.
  std::set<std::string> keys;
  for (const Creation& c : creations) {
    SCOPED_TRACE(c.name);
    // Each round counts its own requests, so those of the round before must go first.
    centre->clear_journal();
    int runs = 0;
    // The handler counts its calls: on the first, runs becomes 1 and the answer is dropped, and on
    // the second the same answer arrives. The reply is captured by value because each call sends
    // an altered copy.
    centre->on("POST", c.path, standin::Handler([&, taken = c.taken](const Request&) {
                 Reply answer = taken;
                 answer.drop = ++runs == 1;
                 return answer;
               }));
    c.make();
    const auto lost = drain();
    ASSERT_TRUE(lost);
    EXPECT_EQ(lost->kind, SyncFailure::Kind::Offline);
    // The second drain needs no clock change, since the lost answer left the row due, and it has
    // to finish everything the creation queued.
    EXPECT_FALSE(drain());
    const std::vector<Request> sent = centre->requests("POST", c.path);
    ASSERT_EQ(sent.size(), 2u);
    const std::string key = sent[0].header("Idempotency-Key");
    EXPECT_FALSE(key.empty());
    EXPECT_EQ(sent[1].header("Idempotency-Key"), key);
    EXPECT_TRUE(keys.insert(key).second) << key;
    {
      std::lock_guard<std::mutex> lock(mutex);
      EXPECT_EQ(stored_on_arrival[key], c.stored);
    }
    // Looks through all snapshots, not just this row's, so a key left behind by any round would
    // show.
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sync_meta WHERE json_extract(server_json, '$.idem') IS NOT NULL"),
              0);
    EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sync_outbox"), 0);
    // The handler above refers to runs, which ends with this round. Putting a plain reply in its
    // place keeps a later request to the same path from touching a dead variable.
    centre->on("POST", c.path, c.taken);
  }
  // The watcher refers to the local mutex and map, so it is removed before they go out of scope.
  centre->watch({});
  EXPECT_TRUE(failures().empty());
}

// An intake taken without a lead id leaves the lead unnamed: the next intake repeats the key.
TEST_F(Push, AnIntakeTakenWithoutALeadIdKeepsItsKey) {
  update_sync_status([](SyncStatus& s) { s.desk = false; });
  // The status is a success, but the lead in the answer has no id, so there is nothing to store as
  // external_id. The next reply is the full one.
  centre->once("POST", kIntake, Reply::data({{"lead", {{"version", 1}}}}, 201));
  centre->on("POST", kIntake, intake_taken());
  const int64_t lead = add_lead();
  EXPECT_FALSE(drain());
  EXPECT_TRUE(snapshot("leads", lead).contains("idem"));
  // The row has to stay queued, or no second drain would ask for the id and the kept key would
  // serve nothing.
  ASSERT_EQ(outbox("leads").size(), 1u);
  EXPECT_FALSE(drain());
  const auto sent = centre->requests("POST", kIntake);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Idempotency-Key"), sent[0].header("Idempotency-Key"));
  EXPECT_EQ(query_text(db(), "SELECT external_id FROM leads WHERE id = ?1", {lead}), std::optional<std::string>("555"));
  EXPECT_FALSE(snapshot("leads", lead).contains("idem"));
}

// "no phone" gives no usable number and the e-mail is blank, so the lead is refused here, before
// any request. The tag "vip" is there to show that the new tag is added to the list and does not
// replace it.
TEST_F(Push, ALeadWithoutPhoneOrEmailIsNeverSentAndIsTaggedOnce) {
  const int64_t lead = add_lead({{"phone", "no phone"}, {"email", " "}, {"tags", json::array({"vip"})}});
  EXPECT_FALSE(drain());
  // A later change queues it again: the same refusal, still one tag.
  execute_sql(db(), "UPDATE leads SET note = 'call back' WHERE id = ?1", {lead});
  EXPECT_FALSE(drain());

  // The whole journal is empty, so not even a desk record went out for this lead.
  EXPECT_TRUE(centre->journal().empty());
  EXPECT_TRUE(outbox("leads").empty());
  EXPECT_EQ(query_row(db(), "SELECT tags_json FROM leads WHERE id = ?1", {lead})["tags"],
            json::parse(R"(["vip", "not-at-centre"])"));
  const auto told = failures();
  // Each refusal tells again, hence two events for two drains, while the tag is added once.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], json({{"title", "Ali Vali could not be sent to the centre"},
                           {"body", "The centre needs a phone number or an e-mail to register a person."},
                           {"lead_id", lead},
                           {"notify", true}}));
  // Both failures also leave a notice on the lead, matching notify in the events.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM notices WHERE lead_id = ?1", {lead}), 2);
}

TEST_F(Push, RefusedIntakesTellWhyAndTagTheLead) {
  // A reply of the centre and the text the user is expected to read for it.
  struct Case {
    Reply reply;
    std::string body;
  };
  Reply invalid = Reply::refusal(400, "invalid", "Check the fields.");
  // The errors come in two shapes. The list under phone is added to the message as "(phone: Not a
  // number.)", while the bare string under student is left out.
  invalid.envelope["errors"] = {{"phone", json::array({"Not a number."})}, {"student", "Taken."}};
  // The first two refusals get a text written on this side in place of the centre's own words. The
  // third keeps the centre's message and adds the field errors.
  const std::vector<Case> cases = {
      {Reply::refusal(409, "possible_duplicate_student", "Maybe a duplicate."),
       "This person is already registered at the centre: find them in Leads instead of adding them again."},
      {Reply::refusal(403, "forbidden", "No."),
       "Your account may not register new people at the centre (it needs the students and CRM permissions)."},
      {invalid, "Check the fields. (phone: Not a number.)"},
  };
  for (const Case& c : cases) {
    // A later on() for the same path replaces the earlier reply, and the leads of earlier rounds
    // have left the outbox, so each round sends one new lead.
    centre->on("POST", kIntake, c.reply);
    const int64_t lead = add_lead();
    EXPECT_FALSE(drain());
    const json told = failures().back();
    EXPECT_EQ(told["body"], c.body);
    EXPECT_EQ(told["lead_id"], lead);
    EXPECT_TRUE(outbox("leads").empty()) << c.body;
    EXPECT_EQ(query_row(db(), "SELECT tags_json FROM leads WHERE id = ?1", {lead})["tags"],
              json::array({"not-at-centre"}));
  }
}

// The wait starts at 15 seconds and doubles up to 960, where it stays: 15, 30, 60 and so on to the
// seventh failure, and 960 once more for the eighth.
TEST_F(Push, ServerErrorsWaitLongerAfterEachFailure) {
  centre->on("POST", kIntake, Reply::refusal(502, "", ""));
  add_lead();
  int64_t now = kFixedNow;
  for (int64_t wait : {15, 30, 60, 120, 240, 480, 960, 960}) {
    // A 502 counts against the row and does not end the drain with a failure, unlike a lost
    // connection.
    EXPECT_FALSE(drain());
    const json row = outbox("leads").at(0);
    EXPECT_EQ(row["next_try_at"], iso_from_epoch(now + wait));
    EXPECT_EQ(row["last_error"], "The centre had a problem answering (502).");
    // Not due before its time.
    set_test_clock(now + wait - 1);
    // One second before the row is due, for example at 14 of 15, a drain must add no request. The
    // clock then moves to the due time and the next round fails again.
    const size_t asked = centre->requests("POST", kIntake).size();
    EXPECT_FALSE(drain());
    EXPECT_EQ(centre->requests("POST", kIntake).size(), asked);
    now += wait;
    set_test_clock(now);
  }
  // Eight due drains make eight attempts. The early drains in between did not count.
  EXPECT_EQ(outbox("leads").at(0)["attempts"], 8);
}

// The centre is first given the lead in an open stage, 101, and then a move to the lost stage,
// 104. The move expects version 3, which is the version the intake just answered with.
TEST_F(Push, ALeadInALostStageIsRegisteredOpenThenMovedWithoutAReason) {
  centre->on("POST", kIntake, intake_taken());
  centre->on("POST", "/api/v1/crm/leads/555/transition/", Reply::data({{"id", 31}}));
  centre->on("GET", "/api/v1/crm/leads/555/", Reply::data({{"id", 555}, {"version", 5}}));
  const int64_t lead = add_lead({{"stage_id", lost}, {"lost_reason", "   "}});
  EXPECT_FALSE(drain());

  std::vector<std::string> order;
  // The whole journal is compared, so an extra or misplaced request fails the test too.
  for (const Request& r : centre->journal()) order.push_back(r.method + " " + r.path);
  // The lead's details go to the desk with the drain's records, at its end.
  EXPECT_EQ(order,
            std::vector<std::string>({"POST /api/v1/crm/admissions/intake/", "POST /api/v1/crm/leads/555/transition/",
                                      "GET /api/v1/crm/leads/555/", "POST /api/v1/desk/records/"}));
  EXPECT_EQ(centre->requests("POST", kIntake).at(0).json_body()["lead"]["stage"], 101);
  // A loss reason of spaces counts as none and is sent as "Not given".
  EXPECT_EQ(bodies("POST", "/api/v1/crm/leads/555/transition/"),
            std::vector<json>({{{"stage", 104}, {"expected_version", 3}, {"loss_reason", "Not given"}}}));
  const json snap = snapshot("leads", lead);
  EXPECT_EQ(snap["stage"], lost);
  // The answer to the move has no version, so the lead is read afterwards, and the 5 from that
  // read ends up in the snapshot.
  EXPECT_EQ(snap["version"], 5);
}

// Covers a conflict that is solved by a second try and then a refusal that is final, on the same
// lead. The snapshot of the first part is what the second part falls back to.
TEST_F(Push, StageMovesOfAKnownLead) {
  const int64_t lead = add_known_lead();
  const std::string transition = "/api/v1/crm/leads/555/transition/";
  centre->on("GET", "/api/v1/crm/leads/555/", Reply::data({{"version", 9}}));

  // A version conflict: read the centre's version and send the same move once more.
  centre->once("POST", transition, Reply::refusal(409, "version_conflict", "Changed meanwhile."));
  centre->once("POST", transition, Reply::data({{"id", 31}}));
  // The local timeline row of the move. The centre's answer has id 31, and the push writes it on
  // this row as "stage:31".
  add_activity(db(), lead, admin, "stage", std::nullopt, "Moved to Contacted", "", {{"to", "contacted"}});
  execute_sql(db(), "UPDATE leads SET stage_id = ?1 WHERE id = ?2", {contacted, lead});
  EXPECT_FALSE(drain());
  // The first try expects version 4 from the snapshot. After the conflict the read gives 9, and
  // the same stage goes out again with that.
  EXPECT_EQ(bodies("POST", transition),
            std::vector<json>({{{"stage", 102}, {"expected_version", 4}}, {{"stage", 102}, {"expected_version", 9}}}));
  EXPECT_EQ(snapshot("leads", lead)["stage"], contacted);
  EXPECT_EQ(query_text(db(), "SELECT external_id FROM activities WHERE lead_id = ?1 AND kind = 'stage'", {lead}),
            std::optional<std::string>("stage:31"));

  // A refused move puts the lead back where the centre has it, without queuing that.
  centre->clear_journal();
  centre->on("POST", transition, Reply::refusal(422, "invalid_transition", "Not from this stage."));
  execute_sql(db(), "UPDATE leads SET stage_id = ?1 WHERE id = ?2", {won, lead});
  EXPECT_FALSE(drain());
  // A 422 is not a version conflict, so the move is sent once and not repeated.
  EXPECT_EQ(bodies("POST", transition).size(), 1u);
  // The lead returns to contacted, the stage in its snapshot, and not to the stage it had at the
  // start of the test.
  EXPECT_EQ(query_int(db(), "SELECT stage_id FROM leads WHERE id = ?1", {lead}), contacted);
  EXPECT_TRUE(outbox("leads").empty());
  EXPECT_EQ(failures().back(), json({{"title", "Ali Vali stays where the centre has them"},
                                     {"body", "Not from this stage."},
                                     {"lead_id", lead},
                                     {"notify", true}}));
}

// After a taken move the snapshot and the lead row hold the version the centre gave, also
// when the read after the move is not answered; without one, the version the move was made
// on counts one on.
TEST_F(Push, ATakenStageMoveKeepsTheCentresVersion) {
  const std::string transition = "/api/v1/crm/leads/555/transition/";
  // The answers to the move in the order they are given, and the version that must be stored after
  // the last one.
  struct Case {
    const char* name;
    std::vector<Reply> answers;
    int64_t version;
  };
  const std::vector<Case> cases = {
      {"version in the answer", {Reply::data({{"id", 31}, {"version", 7}})}, 7},
      {"version of the answered lead", {Reply::data({{"id", 31}, {"lead", {{"version", 8}}}})}, 8},
      {"after a conflict, none given",
       {Reply::refusal(409, "version_conflict", "Changed meanwhile."), Reply::data({{"id", 31}})},
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t lead = add_known_lead();
    // Each round adds another lead known as 555. Taking the id from the earlier ones leaves it
    // naming the lead of this round alone.
    execute_sql(db(), "UPDATE leads SET external_id = NULL WHERE external_id = '555' AND id <> ?1", {lead});
    centre->on("GET", "/api/v1/crm/leads/555/", Reply::refusal(503, "", "Busy."));
    // In the conflict round the first read gives version 9 for the second try, and the read after
    // the move meets the 503. With no newer version named, 9 counts one on to 10.
    if (c.answers.size() > 1) centre->once("GET", "/api/v1/crm/leads/555/", Reply::data({{"version", 9}}));
    for (const Reply& r : c.answers) centre->once("POST", transition, r);
    execute_sql(db(), "UPDATE leads SET stage_id = ?1 WHERE id = ?2", {contacted, lead});
    EXPECT_FALSE(drain());
    EXPECT_EQ(snapshot("leads", lead)["version"], c.version);
    EXPECT_EQ(snapshot("leads", lead)["stage"], contacted);
    EXPECT_EQ(query_int(db(), "SELECT server_version FROM leads WHERE id = ?1", {lead}), c.version);
    // Clears whatever is still queued, so that the next round drains its own lead only.
    execute_sql(db(), "DELETE FROM sync_outbox");
  }
}

// The student is read first for its ETag, and the change is then sent with that value in If-Match,
// so the centre can tell whether the student changed in between.
TEST_F(Push, APhoneChangeGoesToTheStudentWithTheCentresETag) {
  const int64_t lead = add_known_lead();
  Reply student = Reply::data({{"id", 77}});
  // The quotes belong to the header's value and must come back unchanged in If-Match.
  student.headers["ETag"] = "\"v3\"";
  centre->on("GET", "/api/v1/students/77/", student);
  centre->on("PATCH", "/api/v1/students/77/", Reply::data({{"id", 77}}));
  execute_sql(db(), "UPDATE leads SET phone = '998 93 111 22 33' WHERE id = ?1", {lead});
  EXPECT_FALSE(drain());

  const auto sent = centre->requests("PATCH", "/api/v1/students/77/");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("If-Match"), "\"v3\"");
  const json contact = {{"first_name", "Ali"}, {"last_name", "Vali"}, {"phone", "+998931112233"}, {"email", nullptr}};
  // All four contact fields are sent although just the phone changed. The same object then becomes
  // the snapshot, so another drain would find no difference.
  EXPECT_EQ(sent[0].json_body(), contact);
  EXPECT_EQ(snapshot("leads", lead)["contact"], contact);
  EXPECT_TRUE(outbox("leads").empty());
}

// The handler changes the lead before it answers the intake, which places the change between the
// reading of the row and its settling.
TEST_F(Push, AChangeMadeWhileTheRowWasInFlightIsSentAgain) {
  update_sync_status([](SyncStatus& s) { s.desk = false; });
  centre->on("POST", kIntake, standin::Handler([this](const Request&) {
               std::this_thread::sleep_for(5ms);
               std::lock_guard<std::mutex> lock(app->db_mutex);
               // No WHERE is needed, as this test has a single lead.
               execute_sql(db(), "UPDATE leads SET phone = '90 999 88 77'");
               return intake_taken();
             }));
  centre->on("GET", "/api/v1/students/77/", Reply::data({{"id", 77}}));
  centre->on("PATCH", "/api/v1/students/77/", Reply::data({{"id", 77}}));
  add_lead();
  EXPECT_FALSE(drain());
  // The row was queued anew while in flight, so settling the intake must not delete it, or the new
  // phone would never reach the centre.
  ASSERT_EQ(outbox("leads").size(), 1u);
  EXPECT_TRUE(centre->requests("PATCH", "/api/v1/students/77/").empty());

  EXPECT_FALSE(drain());
  // By now the lead has its student id, so the second drain sends the phone as a change to student
  // 77 and does not register the person again.
  EXPECT_EQ(bodies("PATCH", "/api/v1/students/77/").at(0)["phone"], "+998909998877");
  EXPECT_EQ(centre->requests("POST", kIntake).size(), 1u);
  EXPECT_TRUE(outbox("leads").empty());
}

// The position is counted from the centre's side: the snapshots hold 10, 20 and 30, so the new
// stage asks for 40, whatever its local position 5 says. The slug is the key with the underscore
// turned into a hyphen.
TEST_F(Push, ANewStageGetsItsSlugAndTheNextPositionAtTheCentre) {
  with_pulling(db(), [&] {
    for (auto [id, position] : {std::pair{fresh, 10}, {contacted, 20}, {won, 30}})
      upsert_sync_meta(db(), "stages", id, {{"name", "x"}, {"position", position}});
  });
  centre->on("POST", "/api/v1/crm/stages/", Reply::data({{"id", 105}, {"position", 40}}, 201));
  const int64_t stage = add_stage("first_call", "First call", 5, "open", std::nullopt);
  EXPECT_FALSE(drain());

  EXPECT_EQ(
      bodies("POST", "/api/v1/crm/stages/"),
      std::vector<json>({{{"slug", "first-call"}, {"name", "First call"}, {"category", "open"}, {"position", 40}}}));
  EXPECT_EQ(query_text(db(), "SELECT external_id FROM stages WHERE id = ?1", {stage}),
            std::optional<std::string>("105"));
  // The snapshot is built from what was sent and answered, so the next change of this stage is
  // compared with the centre's position 40.
  EXPECT_EQ(snapshot("stages", stage),
            json({{"name", "First call"}, {"kind", "open"}, {"position", 40}, {"active", true}}));
  // Writing the centre's id queued nothing.
  EXPECT_TRUE(outbox("stages").empty());
}

// Here the order is fresh, contacted, third, while the centre has them at 10, 30 and 20. One
// queued rename is enough to have the order put right before the name is sent.
TEST_F(Push, StagesOutOfOrderAtTheCentreAreReorderedInTwoPasses) {
  // Switching the triggers off lets the test arrange stages and snapshots without queuing them. It
  // must be switched on again before the rename, or nothing would be sent.
  execute_sql(db(), "UPDATE sync_control SET active = 0 WHERE id = 1");
  execute_sql(db(), "DELETE FROM stages WHERE id IN (?1, ?2)", {won, lost});
  const int64_t third = add_stage("third", "Third", 3, "open", "103");
  for (auto [id, position] : {std::pair{fresh, 10}, {contacted, 30}, {third, 20}})
    upsert_sync_meta(db(), "stages", id, {{"name", "n"}, {"position", position}});
  // Gives this stage its real name in the snapshot, so that "Called" is a true rename.
  upsert_sync_meta(db(), "stages", contacted, {{"name", "Contacted"}, {"position", 30}});
  execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  centre->on("PATCH", "/api/v1/crm/stages/*/", Reply::data(json::object()));
  execute_sql(db(), "UPDATE stages SET name = 'Called' WHERE id = ?1", {contacted});
  EXPECT_FALSE(drain());

  std::vector<std::pair<std::string, json>> sent;
  for (const Request& r : centre->requests("PATCH", "/api/v1/crm/stages/*/")) sent.emplace_back(r.path, r.json_body());
  const std::string base = "/api/v1/crm/stages/";
  // The first pass moves each stage to its new position plus 1000 and the second to the final one.
  // As 1010, 1020 and 1030 are free, no stage is moved onto a position that another still holds.
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, json>>{{base + "101/", {{"position", 1010}}},
                                                             {base + "102/", {{"position", 1020}}},
                                                             {base + "103/", {{"position", 1030}}},
                                                             {base + "101/", {{"position", 10}}},
                                                             {base + "102/", {{"position", 20}}},
                                                             {base + "103/", {{"position", 30}}},
                                                             {base + "102/", {{"name", "Called"}}}}));
  EXPECT_EQ(snapshot("stages", contacted), json({{"name", "Called"}, {"position", 20}}));
  // The third stage was not queued itself, yet its snapshot follows the move from 20 to 30.
  EXPECT_EQ(snapshot("stages", third)["position"], 30);
  EXPECT_TRUE(outbox("stages").empty());
}

// A centre that cannot take the new order (503 on every move) keeps nothing of it here: the
// rows wait with the error and the snapshots keep the centre's old positions.
TEST_F(Push, AReorderTheCentreCouldNotTakeWaitsWithItsRows) {
  execute_sql(db(), "UPDATE sync_control SET active = 0 WHERE id = 1");
  // The centre's positions run exactly against the local order, so a reorder is due.
  const std::vector<std::pair<int64_t, int>> was = {{fresh, 40}, {contacted, 30}, {won, 20}, {lost, 10}};
  for (auto [id, position] : was) upsert_sync_meta(db(), "stages", id, {{"name", "n"}, {"position", position}});
  execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  centre->on("PATCH", "/api/v1/crm/stages/*/", Reply::refusal(503, "", "Down for a moment."));
  // Setting position to itself alters no value, but the update still fires the trigger and queues
  // the row.
  for (auto [id, position] : was) execute_sql(db(), "UPDATE stages SET position = position WHERE id = ?1", {id});
  EXPECT_FALSE(drain());

  EXPECT_FALSE(centre->requests("PATCH", "/api/v1/crm/stages/*/").empty());
  // Had a snapshot taken a new position here, the next drain would believe that the centre already
  // has the order and would not send it again.
  for (auto [id, position] : was) EXPECT_EQ(snapshot("stages", id)["position"], position) << id;
  const std::vector<json> waiting = outbox("stages");
  ASSERT_EQ(waiting.size(), was.size());
  for (const json& row : waiting) {
    EXPECT_EQ(row["attempts"], 1);
    EXPECT_TRUE(row["last_error"].is_string());
  }
  // A 503 is a passing trouble, so the user is told nothing while the rows wait.
  EXPECT_TRUE(failures().empty());
}

// A 400 will not get better by waiting, so the row is deleted and the user told once. No lead is
// involved, hence the null lead_id.
TEST_F(Push, AStageCreationRefusedIsDroppedWithOneNotice) {
  centre->on("POST", "/api/v1/crm/stages/", Reply::refusal(400, "invalid", "That slug is taken."));
  add_stage("trial", "Trial", 5, "open", std::nullopt);
  EXPECT_FALSE(drain());
  EXPECT_EQ(failures(), std::vector<json>({{{"title", "The new stage was not added at the centre"},
                                            {"body", "That slug is taken."},
                                            {"lead_id", nullptr},
                                            {"notify", true}}}));
  EXPECT_TRUE(outbox("stages").empty());
}

// The source differs from its snapshot in both name and active. Retiring comes before renaming, so
// no request carries the new name to the source itself, though a desk record still follows.
TEST_F(Push, AnInactiveRenamedSourceIsOnlyRetired) {
  const int64_t source = query_int(db(), "SELECT id FROM sources WHERE key = 'other'");
  with_pulling(db(), [&] { upsert_sync_meta(db(), "sources", source, {{"name", "Other"}, {"active", true}}); });
  centre->on("POST", "/api/v1/crm/sources/201/retire/", Reply::data(json::object()));
  execute_sql(db(), "UPDATE sources SET active = 0, name = 'Others' WHERE id = ?1", {source});
  EXPECT_FALSE(drain());
  std::vector<std::string> paths;
  for (const Request& r : centre->journal()) paths.push_back(r.method + " " + r.path);
  EXPECT_EQ(paths, std::vector<std::string>({"POST /api/v1/crm/sources/201/retire/", "POST /api/v1/desk/records/"}));
  EXPECT_TRUE(outbox("sources").empty());
}

// Calls build_workspace_doc directly, without a drain, to see how queued rows are folded together:
// three course rows become one record, and a stage row opens a second.
TEST_F(Push, SettingsSectionsAreOneRecordEachPerDrain) {
  const int64_t a = insert_row(db(), "courses", {{"name", "English"}, {"price", 500}});
  const int64_t b = insert_row(db(), "courses", {{"name", "Maths"}, {"active", false}});
  const int64_t c = insert_row(db(), "courses", {{"name", "IELTS"}});
  execute_sql(db(), "UPDATE stages SET color = 'red' WHERE id = ?1", {fresh});
  DeskBatch batch;
  for (const json& row : query_rows(db(), "SELECT * FROM sync_outbox WHERE tbl = 'courses' ORDER BY row_id"))
    build_workspace_doc(db(), "courses", outbox_row_from(row), batch);
  build_workspace_doc(db(), "stages", outbox_row_from(outbox("stages").at(0)), batch);

  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].kind, "setting");
  EXPECT_EQ(batch[0].key, "courses");
  // The record keeps a reference to each row it stands for, so that taking it settles all three
  // courses and not just the first.
  std::vector<int64_t> settles;
  for (const OutboxRowRef& ref : batch[0].rows) settles.push_back(ref.row_id);
  EXPECT_EQ(settles, std::vector<int64_t>({a, b, c}));
  ASSERT_EQ(batch[0].data.size(), 3u);
  // Courses follow their row ids, not their names, so Maths comes before IELTS. Values not given
  // at insertion appear as defaults, such as price 0 and a duration of 6 months.
  EXPECT_EQ(batch[0].data[1], json({{"name", "Maths"},
                                    {"category", ""},
                                    {"price", 0},
                                    {"duration_months", 6},
                                    {"level", nullptr},
                                    {"active", false}}));
  EXPECT_EQ(batch[1].key, "stages");
  EXPECT_EQ(batch[1].data["new"], json({{"color", "red"}, {"probability", 0}, {"sla_hours", nullptr}}));
  // One stage changed, but the section is always whole, so all four stages are in it, each under
  // its key.
  EXPECT_EQ(batch[1].data.size(), 4u);
}

TEST_F(Push, SettingsChangedForAnAgentAreDroppedWithANotice) {
  // Who makes the change, how many course rows are left after the drain and how many failures are
  // told. An agent's row is dropped and not kept waiting, so rows_left is 0 there too.
  struct Case {
    std::string role;
    size_t rows_left;
    size_t told;
  };
  // The author is the person the change was made by; a change made for nobody in particular
  // counts as made by the holder of the usual key, here the admin.
  for (const Case& c : {Case{"admin", 0, 0}, Case{"agent", 0, 1}, Case{"nobody", 0, 0}}) {
    // The same user plays each part. For "nobody" the role stays admin, because that user holds
    // the usual key.
    execute_sql(db(), "UPDATE users SET role = ?1 WHERE id = ?2", {c.role == "agent" ? "agent" : "admin", admin});
    execute_sql(db(), "DELETE FROM events");
    // The acting user at the time of the insert becomes the author of the queued row. It is set
    // back to 0 before the drain, which must go by the stored author.
    set_acting_user_id(c.role == "nobody" ? 0 : admin);
    insert_row(db(), "courses", {{"name", "English " + c.role}});
    set_acting_user_id(0);
    EXPECT_FALSE(drain());
    // Leadership's section is sent and taken; an agent's is not sent.
    EXPECT_EQ(outbox("courses").size(), c.rows_left) << c.role;
    const auto told = failures();
    ASSERT_EQ(told.size(), c.told) << c.role;
    if (c.told) {
      EXPECT_EQ(told[0], json({{"title", "A setting was not saved at the centre"},
                               {"body", "Only the centre's leadership can do this."},
                               {"lead_id", nullptr},
                               {"notify", true}}));
    }
    execute_sql(db(), "DELETE FROM sync_outbox");
  }
}

// A change goes out on the key of the person who made it, never on a colleague's; while that
// person holds no key it waits untouched, counted as pending, until they sign in again.
TEST_F(Push, AChangeGoesOutOnItsAuthorsKeyOnly) {
  const int64_t lead = add_known_lead();
  const std::string transition = "/api/v1/crm/leads/555/transition/";
  centre->on("POST", transition, Reply::data({{"id", 31}}));
  // This gives the agent a session but no centre key, which is the state the first half of the
  // test needs.
  const std::string token = sign_in_as("bek", "agent");
  const int64_t bek = query_int(db(), "SELECT id FROM users WHERE username = 'bek'");
  // The agent must be a different person from the admin, or the check of the author below would
  // prove nothing.
  ASSERT_GT(bek, admin);
  call("leads.move", {{"id", lead}, {"stage_key", "contacted"}}, token);
  EXPECT_EQ(query_value(db(), "SELECT author_id FROM sync_outbox WHERE tbl = 'leads' AND row_id = ?1", {lead}), bek);

  EXPECT_FALSE(drain());
  EXPECT_TRUE(centre->requests("POST", transition).empty());
  ASSERT_EQ(outbox("leads").size(), 1u);
  // Waiting for a key is not a failed try: no attempt is counted and no time is set, so the row
  // goes out on the first drain after the key arrives.
  EXPECT_EQ(outbox("leads")[0]["attempts"], 0);
  EXPECT_EQ(outbox("leads")[0]["next_try_at"], nullptr);
  // The lead's row and the stage move's timeline row.
  EXPECT_EQ(workspace_status(*app)["sync"]["pending"], 2);

  execute_sql(db(), "INSERT INTO centre_keys (user_id, key, created_at) VALUES (?1, 'k-bek', ?2)", {bek, now_iso()});
  store_centre_key(*app, bek, "k-bek");
  EXPECT_FALSE(drain());
  auto sent = centre->requests("POST", transition);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer k-bek");
  EXPECT_TRUE(outbox("leads").empty());

  // With both holding keys, the admin's own move goes on the admin's key.
  centre->clear_journal();
  // The admin was added with a key but without a session token known to the test, so one is made
  // here. The table holds the token's digest, while the call passes the token itself.
  const std::string malika = new_uuid_v4();
  insert_row(db(), "sessions", {{"token", token_digest(malika)}, {"user_id", admin}, {"created_at", now_iso()}});
  call("leads.move", {{"id", lead}, {"stage_key", "new"}}, malika);
  EXPECT_FALSE(drain());
  sent = centre->requests("POST", transition);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer k-malika");
}

// With the message row there are 301 rows waiting. The first drain takes the message and the
// changes 1 to 299, and the second takes the message again and the change 300.
TEST_F(Push, ADrainTakesThreeHundredRowsAndLeavesMessagesAlone) {
  execute_sql(db(), "INSERT INTO sync_outbox (tbl, row_id, at) VALUES ('messages', 1, '2020-01-01T00:00:00.000')");
  // Rows are inserted from the newest to the oldest, so a drain that went by insertion and not by
  // the time in at would leave the wrong row over.
  for (int i = 300; i >= 1; --i) {
    char at[32];
    // Minutes and seconds come from i: 61 gives 10:01:01 and 300 gives 10:05:00, so a higher
    // number is a later change. The text has 23 characters and fits the buffer with its end mark.
    std::snprintf(at, sizeof at, "2026-12-08T10:%02d:%02d.000", i / 60, i % 60);
    execute_sql(db(), "INSERT INTO sync_outbox (tbl, row_id, at) VALUES ('gone', ?1, ?2)",
                {int64_t(i), std::string(at)});
  }
  EXPECT_FALSE(drain());
  // The message row is read first (the oldest) and left to the relay; it fills one of the
  // 300 places, so the newest change waits for the next drain.
  ASSERT_EQ(outbox("gone").size(), 1u);
  EXPECT_EQ(outbox("gone")[0]["row_id"], 300);
  EXPECT_EQ(outbox("messages").size(), 1u);
  EXPECT_FALSE(drain());
  EXPECT_TRUE(outbox("gone").empty());
  // The message row is still there after two drains, as deleting it here would take it away from
  // the relay.
  EXPECT_EQ(outbox("messages").size(), 1u);
}

}  // namespace
}  // namespace crm::test
