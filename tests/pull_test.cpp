// Pulling from the centre, against the stand-in centre: the pipeline, the staff, leads with
// their paging and marks, follow-ups, the settings document, what the desk is told, and
// rows that cannot be applied.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/limits.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/step_lock.h"
#include "fixture.h"
#include "standin/standin.h"
#include "sync/detail/pulling.h"
#include "sync/detail/snapshot.h"
#include "sync/pull/detail/apply.h"
#include "sync/pull/pull.h"
#include "sync/sync.h"
#include "wait.h"
#include "workspace/workspace.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

// The name is derived from the slug, so stage(16, "won", ...) arrives as "won stage". There is no
// is_active key here; tests about retired stages add it themselves.
json stage(int64_t id, const std::string& slug, const std::string& category, int64_t position) {
  return {{"id", id}, {"slug", slug}, {"name", slug + " stage"}, {"category", category}, {"position", position}};
}

// Kind and id together make up the external_id of the user row: staff(9) ends up as 'staff:9'.
// With no name given the display_name key is left out altogether rather than sent empty.
json staff(int64_t id, const std::string& name = "") {
  json ref = {{"kind", "staff"}, {"id", id}};
  if (!name.empty()) ref["display_name"] = name;
  return ref;
}

// Each lead carries the same open stage 1, so applying one creates that stage even while the
// stages feed is empty. There is no owner and no created time, the phone lacks its country code,
// and the version is 3, a number that the bounds test counts on.
json lead(int64_t id, const std::string& updated_at, const std::string& name = "Lola Karimova") {
  return {{"id", id},
          {"stage", stage(1, "new", "open", 1)},
          {"student", {{"id", 500 + id}, {"full_name", name}, {"phone", "90 123 45 67"}}},
          {"updated_at", updated_at},
          {"version", 3}};
}

// No assignee is set, so a follow-up falls back on its lead's owner unless the test adds one. The
// purpose contains "trial", which decides the kind of the local task, and updated_at is fixed at
// 10:00, so tests that need a later change overwrite it.
json follow_up(int64_t id, int64_t lead_id, const std::string& status, const std::string& due_at) {
  return {{"id", id},         {"lead", lead_id},
          {"status", status}, {"purpose", "Call about the trial"},
          {"due_at", due_at}, {"updated_at", "2026-12-08T10:00:00Z"}};
}

// Paging is read from the envelope beside the data, not from the data itself. The default of false
// makes the answer a feed's last page.
Reply page(const json& items, bool has_next = false) {
  Reply r = Reply::data(items);
  r.envelope["pagination"] = {{"has_next", has_next}};
  return r;
}

// A linked workspace whose centre answers every feed with an empty list.
class PullFromCentre : public Workspace {
 protected:
  void SetUp() override {
    Workspace::SetUp();
    // Status and clock live outside the fixture, so they are reset both here and in TearDown;
    // otherwise a clock moved by advance_sync_clock would change which feeds are due in the next
    // test.
    reset_sync_status();
    reset_sync_clock();
    // Shorter than the values TearDown puts back, so that a test where the centre gives no answer
    // does not hold up the run for long.
    set_centre_client_timeouts(2000ms, 3000ms);
    centre = std::make_unique<standin::Centre>();
    set_centre_address(*app, normalise_centre_address(centre->origin()).to_json());
    set_workspace_mode(*app, "centre");
    // The external_id ties this user to the centre's staff member 1. References made with staff(1)
    // therefore resolve to her, and the staff test relies on her holding a key.
    const int64_t me = insert_row(db(), "users",
                                  {{"username", "malika"},
                                   {"password_hash", ""},
                                   {"full_name", "Malika"},
                                   {"role", "admin"},
                                   {"created_at", now_iso()},
                                   {"external_id", "staff:1"}});
    execute_sql(db(), "INSERT INTO centre_keys (user_id, key, created_at) VALUES (?1, 'k', ?2)", {me, now_iso()});
    store_centre_key(*app, me, "k");
    // The pull acts for nobody in particular: no acting user left by an earlier test.
    set_acting_user_id(0);
    execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
    // Each feed needs some answer before a test replaces one. A feed registered again with serve()
    // or centre->on() takes the new answer in place of this empty page.
    for (const char* feed : {"stages", "sources", "owner-options", "leads", "follow-ups"})
      centre->on("GET", std::string("/api/v1/crm/") + feed + "/", page(json::array()));
  }
  void TearDown() override {
    centre.reset();
    set_centre_client_timeouts(6000ms, 25000ms);
    reset_sync_status();
    reset_sync_clock();
    Workspace::TearDown();
  }

  // Fails only when the pull as a whole breaks off. Rows that are skipped and a feed that is
  // refused still count as a finished pull, so tests check those through notices and marks. A
  // failing ASSERT leaves this helper, not the calling test.
  void pull() {
    const std::optional<SyncFailure> failure = pull_from_centre(*app);
    ASSERT_FALSE(failure) << failure->debug();
  }
  // The same single page is returned whatever page or ordering is asked for, and it stays in place
  // for later pulls until the next serve() of that feed.
  void serve(const char* feed, const json& items) {
    centre->on("GET", std::string("/api/v1/crm/") + feed + "/", page(items));
  }
  int64_t count(const std::string& sql, const Params& params = {}) { return query_int(db(), sql, params); }
  // With no marks stored this is a JSON null, and indexing the temporary yields null, so a
  // comparison with a time fails as an ordinary expectation instead of throwing.
  json marks() { return get_setting(db(), "sync_marks").value_or(json(nullptr)); }
  // Takes the centre's id and gives the local one, which differ. external_id is stored as text,
  // hence the to_string. A lead that is not there gives 0, which tests use to check for absence.
  int64_t lead_of(int64_t centre_id) {
    return query_int(db(), "SELECT id FROM leads WHERE external_id = ?1", {std::to_string(centre_id)});
  }
  // Counts since the centre was created or its journal was last cleared, so the numbers add up
  // over several pulls in one test.
  size_t requests_to(const char* feed) {
    return centre->requests("GET", std::string("/api/v1/crm/") + feed + "/").size();
  }

  std::unique_ptr<standin::Centre> centre;
};

// Stages come in shuffled order with positions 10 to 60 and must be stored as 1 to 6. Their
// probability, hours and colour are not in the feed; the pull works them out from category and
// order.
TEST_F(PullFromCentre, SixStagesArriveRenumberedWithTheLookOfNewStages) {
  serve("stages",
        json::array({stage(16, "won", "won", 50), stage(11, "new", "open", 10), stage(12, "contacted", "open", 20),
                     stage(17, "lost", "lost", 60), stage(13, "trial", "open", 30), stage(14, "offer", "open", 40)}));
  pull();
  using Row = std::tuple<std::string, int64_t, int64_t, json, std::string, std::string>;
  // The open stages' probabilities fit an even spread from 10 to 80, cut to whole numbers: for the
  // third of four, 10 + 70 * 2 / 3 = 56.67 gives 56. Won is 100 and lost is 0, and neither has
  // hours. Among the open ones the first gets 1 hour and the others 72.
  const std::vector<Row> want = {
      {"new", 1, 10, 1, "var(--c-chart-6)", "11"},        {"contacted", 2, 33, 72, "var(--c-chart-1)", "12"},
      {"trial", 3, 56, 72, "var(--c-chart-7)", "13"},     {"offer", 4, 80, 72, "var(--c-chart-8)", "14"},
      {"won", 5, 100, nullptr, "var(--c-success)", "16"}, {"lost", 6, 0, nullptr, "var(--c-subtle)", "17"}};
  const std::vector<json> rows = query_rows(
      db(), "SELECT key, position, probability, sla_hours, color, external_id, kind FROM stages ORDER BY position");
  // An assertion rather than an expectation, because the loop below indexes rows by the size of
  // want.
  ASSERT_EQ(rows.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    const auto& [key, position, probability, sla, color, external] = want[i];
    EXPECT_EQ(rows[i]["key"], key);
    EXPECT_EQ(rows[i]["position"], position) << key;
    EXPECT_EQ(rows[i]["probability"], probability) << key;
    EXPECT_EQ(rows[i]["sla_hours"], sla) << key;
    EXPECT_EQ(rows[i]["color"], color) << key;
    EXPECT_EQ(rows[i]["external_id"], external) << key;
  }
  // The snapshot keeps the centre's own numbers.
  const int64_t won = query_int(db(), "SELECT id FROM stages WHERE key = 'won'");
  EXPECT_EQ(read_sync_meta(db(), "stages", won),
            json({{"name", "won stage"}, {"kind", "won"}, {"position", 50}, {"active", true}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0) << "nothing pulled goes back";
}

// Covers five fates of a stage: made here only, adopted by key, kept for its lead, deleted, and
// never created. What separates them is whether external_id is set, whether the feed still lists
// the stage as active, and whether a lead stands in it.
TEST_F(PullFromCentre, StagesTheCentreDropsGoUnlessLeadsStandInThem) {
  const int64_t local_only = insert_row(db(), "stages", {{"key", "mine"}, {"name", "Mine"}});
  // It has no external_id, but its key equals the slug of centre stage 11. The pull links the two
  // instead of adding a second "new", and leaves colour and probability alone.
  const int64_t adopted =
      insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}, {"color", "var(--c-chart-3)"}, {"probability", 15}});
  // Retired at the centre further down, yet it must survive because the lead inserted below refers
  // to it.
  const int64_t used = insert_row(db(), "stages", {{"key", "old"}, {"name", "Old"}, {"external_id", "20"}});
  // Linked to centre stage 21, which the feed does not mention at all. Missing from the feed and
  // retired in the feed are treated alike when no lead stands in the stage.
  const int64_t unused = insert_row(db(), "stages", {{"key", "gone"}, {"name", "Gone"}, {"external_id", "21"}});
  const int64_t retired_unused = insert_row(db(), "stages", {{"key", "retired"}, {"name", "R"}, {"external_id", "22"}});
  insert_row(db(), "leads",
             {{"full_name", "A"},
              {"stage_id", used},
              {"created_at", now_iso()},
              {"updated_at", now_iso()},
              {"stage_changed_at", now_iso()}});
  json old = stage(20, "old", "open", 5);
  old["is_active"] = false;
  json retired = stage(22, "retired", "open", 6);
  retired["is_active"] = false;
  // Inactive and unknown here, so there is nothing to keep and no row may be created for it.
  json never_seen = stage(23, "never", "open", 7);
  never_seen["is_active"] = false;
  serve("stages", json::array({stage(11, "new", "open", 1), old, retired, never_seen}));
  pull();

  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE id = ?1", {local_only}), 1) << "made here, not known there";
  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE id IN (?1, ?2)", {unused, retired_unused}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE key = 'never'"), 0);
  const json a = query_row(db(), "SELECT * FROM stages WHERE id = ?1", {adopted});
  EXPECT_EQ(a["external_id"], "11");
  EXPECT_EQ(a["color"], "var(--c-chart-3)") << "an adopted stage keeps its look";
  EXPECT_EQ(a["probability"], 15);
  // The stage kept for its lead is still renumbered with the rest: centre positions 1 and 5 become
  // 1 and 2.
  EXPECT_EQ(query_row(db(), "SELECT position FROM stages WHERE id = ?1", {used})["position"], 2);
  // The row stays for the lead's sake, while the snapshot records what the centre said, that the
  // stage is no longer active.
  EXPECT_EQ(read_sync_meta(db(), "stages", used)["active"], false);
}

// The feed carries no kind, so it is found from words inside the slug. The samples mix hyphens,
// underscores and capitals, and the slug is stored unchanged as the key.
TEST_F(PullFromCentre, SourcesTakeTheirKindFromTheSlug) {
  const std::vector<std::pair<std::string, std::string>> kinds = {
      {"school-telegram-bot", "messenger"}, {"walk_in", "offline"},
      {"Instagram_Ads", "social"},          {"landing-form", "web"},
      {"friend-bring", "referral"},         {"hotline-call", "call"}};
  json sources = json::array();
  // The ids run from 40 to 45 and so stay clear of the 60 used for the retired source.
  int64_t id = 40;
  for (const auto& [slug, kind] : kinds) sources.push_back({{"id", id++}, {"slug", slug}, {"name", slug}});
  sources.push_back(
      {{"id", 60}, {"slug", "radio"}, {"name", "Radio"}, {"is_active", true}, {"retired_at", "2026-01-01T00:00:00Z"}});
  serve("sources", sources);
  pull();
  for (const auto& [slug, kind] : kinds)
    EXPECT_EQ(query_row(db(), "SELECT kind FROM sources WHERE key = ?1", {slug})["kind"], kind) << slug;
  // is_active was true in the feed, but a retired_at time is enough by itself to make the source
  // inactive.
  EXPECT_EQ(query_row(db(), "SELECT active FROM sources WHERE key = 'radio'")["active"], false);
}

// The title is compared without regard to case, in Cyrillic too, and only by whole words.
// "Co-owner" splits at the hyphen and contains "owner", giving admin, while "Homeowner liaison"
// contains it only inside a longer word and gives agent.
TEST_F(PullFromCentre, StaffBecomeUsersWithRolesFromWholeWordsOfTheirTitle) {
  // Linked to staff 77, who is not among the options served below. Such a user is switched off but
  // the row is kept.
  const int64_t gone = insert_row(db(), "users",
                                  {{"username", "gone"},
                                   {"password_hash", ""},
                                   {"full_name", "G"},
                                   {"created_at", now_iso()},
                                   {"external_id", "staff:77"}});
  // Malika (staff:1) holds a centre key: her role stays, and she is never switched off.
  const std::vector<std::tuple<std::string, int64_t, std::string>> options = {
      {"Bosh direktor", 2, "admin"}, {"ДИРЕКТОР ФИЛИАЛА", 3, "admin"},  {"CEO", 4, "admin"},    {"Teacher", 5, "agent"},
      {"Co-owner", 6, "admin"},      {"Homeowner liaison", 7, "agent"}, {"Teacher", 1, "admin"}};
  json items = json::array();
  for (const auto& [title, id, role] : options)
    items.push_back({{"principal_kind", "staff"},
                     {"principal_id", id},
                     {"account_type_name", " " + title + " "},
                     {"display_name", "Person " + std::to_string(id)}});
  // Shares the number 5 with a staff member above. The kind is part of the external_id, so
  // 'staff:5' and 'teacher:5' must become two users with different usernames.
  items.push_back({{"principal_kind", "teacher"}, {"principal_id", 5}, {"account_type_name", "Teacher"}});
  serve("owner-options", items);
  pull();
  for (const auto& [title, id, role] : options) {
    const json u = query_row(db(), "SELECT * FROM users WHERE external_id = ?1", {"staff:" + std::to_string(id)});
    EXPECT_EQ(u["role"], role) << title;
    EXPECT_EQ(u["title"], title);
    EXPECT_EQ(u["full_name"], "Person " + std::to_string(id));
    EXPECT_EQ(u["active"], true);
    // Goals and username are given only to users the pull creates. Malika existed before, so for
    // her only the values checked above apply. The monthly goal of 10 is the pull's own: a user
    // row inserted without one holds 18, as the settings test shows.
    if (id != 1) {
      EXPECT_EQ(u["daily_call_goal"], 20);
      EXPECT_EQ(u["monthly_enrol_goal"], 10);
      EXPECT_EQ(u["username"], "staff-" + std::to_string(id));
    }
  }
  EXPECT_EQ(query_row(db(), "SELECT username FROM users WHERE external_id = 'teacher:5'")["username"], "teacher-5");
  EXPECT_EQ(query_row(db(), "SELECT active FROM users WHERE id = ?1", {gone})["active"], false);
}

// With no rows there is no updated_at to take a mark from. Leads then get the epoch, so a later
// pull still takes leads of whatever age, while follow-ups get the current time. A stored mark is
// also what makes the next pull no longer a first one.
TEST_F(PullFromCentre, AnEmptyFirstPullMarksTheLeadsAndTheNextIsNoFirstPull) {
  pull();
  EXPECT_EQ(marks()["leads"], "1970-01-01T00:00:00Z");
  EXPECT_EQ(marks()["followups"], now_iso());
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  // 30 s later the catalogue and staff are not due; 61 s after the first they are.
  advance_sync_clock(30s);
  pull();
  EXPECT_EQ(requests_to("stages"), 1u);
  EXPECT_EQ(requests_to("owner-options"), 1u);
  // 30 s and 31 s add up to 61 s since the first pull, which is past the catalogue's interval but
  // well short of the five minutes for staff.
  advance_sync_clock(31s);
  pull();
  EXPECT_EQ(requests_to("stages"), 2u);
  EXPECT_EQ(requests_to("owner-options"), 1u) << "staff only every five minutes";
  EXPECT_EQ(marks()["leads"], "1970-01-01T00:00:00Z");
}

// Up to three new leads are announced one by one, each with a notice to its owner and an event of
// its own. From four on, a single event carries the count and no notices are written.
TEST_F(PullFromCentre, ThreeNewLeadsGiveThreeNoticesAndFourGiveOneEvent) {
  // Served oldest first, from 09:01 to 09:03. The mark checked below must be the newest time among
  // the rows, not the time of the first one.
  json three = json::array();
  for (int i = 1; i <= 3; ++i) {
    json l = lead(i, "2026-12-08T09:0" + std::to_string(i) + ":00Z", "Lead " + std::to_string(i));
    l["owner"] = staff(9, "Aziz");
    three.push_back(l);
  }
  serve("leads", three);
  pull();
  // Aziz is not in the staff feed, which is empty here. His user row comes from the owner
  // reference on the leads, and the notices are addressed to it.
  const int64_t aziz = query_int(db(), "SELECT id FROM users WHERE external_id = 'staff:9'");
  const std::vector<json> notices = query_rows(db(), "SELECT * FROM notices ORDER BY id");
  ASSERT_EQ(notices.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(notices[i]["title"], "New lead: Lead " + std::to_string(i + 1));
    EXPECT_EQ(notices[i]["body"], "From your centre");
    EXPECT_EQ(notices[i]["user_id"], aziz);
    EXPECT_EQ(notices[i]["lead_id"], lead_of(i + 1));
  }
  EXPECT_EQ(marks()["leads"], "2026-12-08T09:03:00Z");

  json four = json::array();
  // Their time of 10:00 lies after the mark of 09:03 left by the first pull; rows older than the
  // mark would be passed over.
  for (int i = 11; i <= 14; ++i) four.push_back(lead(i, "2026-12-08T10:00:00Z"));
  serve("leads", four);
  pull();
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 3) << "no notice for a large import";
  const std::vector<json> created = query_rows(db(), "SELECT * FROM events WHERE kind = 'lead.created' ORDER BY seq");
  // Three single events from the first pull and one for the whole batch of four make 4. The last
  // one has notify off, so the batch is recorded without alerting the desk.
  ASSERT_EQ(created.size(), 4u);
  EXPECT_EQ(created.back()["data"], json({{"count", 4}}));
  EXPECT_EQ(created.back()["notify"], false);
}

// First checks how each contact field is cleaned on the way in, then what becomes of leads that
// the centre reports as merged.
TEST_F(PullFromCentre, ANewLeadTakesTheCentresContactAndAMergedOneGoes) {
  // The offset matters: 09:00 at +05:00 must be stored as 04:00 UTC. Outer spaces of the name go,
  // while the run of spaces inside it stays in full_name.
  json l = lead(5, "2026-12-08T09:00:00+05:00", "  Lola   Karimova  ");
  l["student"]["email"] = " lola@example.uz ";
  // The source is referred to by the centre's id only and is matched to the row inserted below
  // through its external_id '40'.
  l["initial_source"] = {{"id", 40}};
  l["next_follow_up_at"] = "2026-12-09T10:00:00.250Z";
  const int64_t source = insert_row(db(), "sources", {{"key", "web"}, {"name", "Web"}, {"external_id", "40"}});
  serve("leads", json::array({l}));
  pull();
  const int64_t id = lead_of(5);
  const json row = query_row(db(), "SELECT * FROM leads WHERE id = ?1", {id});
  EXPECT_EQ(row["full_name"], "Lola   Karimova");
  EXPECT_EQ(row["phone"], "+998901234567");
  EXPECT_EQ(row["email"], "lola@example.uz");
  EXPECT_EQ(row["source_id"], source);
  EXPECT_EQ(row["updated_at"], "2026-12-08T04:00:00Z");
  // The lead carries no created time, so its updated_at stands in for it.
  EXPECT_EQ(row["created_at"], "2026-12-08T04:00:00Z");
  // The quarter of a second is dropped, which keeps stored times in one form that compares
  // correctly as text.
  EXPECT_EQ(row["next_action_at"], "2026-12-09T10:00:00Z");
  EXPECT_EQ(row["contact_kind"], "student");
  // The snapshot holds local ids for stage and owner, and the name split into first and last:
  // "Lola   Karimova" gives "Lola" and "Karimova", with the inner spaces gone. Local changes can
  // then be compared with what the centre last said.
  EXPECT_EQ(read_sync_meta(db(), "leads", id), json({{"version", 3},
                                                     {"stage", row["stage_id"]},
                                                     {"owner", nullptr},
                                                     {"contact",
                                                      {{"first_name", "Lola"},
                                                       {"last_name", "Karimova"},
                                                       {"phone", "+998901234567"},
                                                       {"email", "lola@example.uz"}}},
                                                     {"extra", nullptr}}));

  // Merged at the centre: the local copy goes with what hangs on it, unless it has a change
  // waiting to go out.
  insert_row(db(), "tasks",
             {{"lead_id", id}, {"assignee_id", 1}, {"title", "t"}, {"due_at", now_iso()}, {"created_at", now_iso()}});
  json kept = lead(6, "2026-12-08T09:00:00Z");
  serve("leads", json::array({kept}));
  pull();
  // A direct write outside a pull queues the change in sync_outbox, which the next line confirms.
  // That waiting entry is the only thing that sets lead 6 apart from lead 5 below.
  execute_sql(db(), "UPDATE leads SET note = 'changed here' WHERE id = ?1", {lead_of(6)});
  ASSERT_EQ(count("SELECT COUNT(*) FROM sync_outbox WHERE tbl = 'leads'"), 1);
  // Dated after the mark of 09:00 left by the previous pull, so that the merged rows are read
  // rather than taken as older than the mark.
  json merged = lead(5, "2026-12-08T11:00:00Z");
  merged["state"] = "merged";
  kept["state"] = "merged";
  kept["updated_at"] = "2026-12-08T11:00:00Z";
  serve("leads", json::array({merged, kept}));
  pull();
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE id = ?1", {id}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE lead_id = ?1", {id}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_meta WHERE tbl = 'leads' AND row_id = ?1", {id}), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE external_id = '6'"), 1) << "its change is still waiting";
}

// While a local change waits in the outbox, the centre's newer copy updates only the snapshot.
// Once the outbox is empty, the same copy is applied to the lead's row.
TEST_F(PullFromCentre, APendingLocalChangeWinsOverTheCentresCopy) {
  serve("leads", json::array({lead(5, "2026-12-08T09:00:00Z")}));
  pull();
  const int64_t id = lead_of(5);
  execute_sql(db(), "UPDATE leads SET full_name = 'Local name' WHERE id = ?1", {id});
  // The entire row is kept for comparison, so that a change to a column the test does not name
  // would also be caught.
  const json before = query_row(db(), "SELECT * FROM leads WHERE id = ?1", {id});
  const int64_t events = count("SELECT COUNT(*) FROM events");

  json changed = lead(5, "2026-12-08T10:00:00Z", "Centre Name");
  changed["version"] = 4;
  changed["stage"] = stage(2, "trial", "open", 2);
  changed["owner"] = staff(9);
  serve("leads", json::array({changed}));
  pull();
  EXPECT_EQ(query_row(db(), "SELECT * FROM leads WHERE id = ?1", {id}), before);
  const json snapshot = read_sync_meta(db(), "leads", id);
  EXPECT_EQ(snapshot["version"], 4);
  // The stage and the owner did not exist here before. They are created from the references in the
  // lead even though the lead's own row is held back, because the snapshot stores their local ids.
  EXPECT_EQ(snapshot["stage"], query_int(db(), "SELECT id FROM stages WHERE external_id = '2'"));
  EXPECT_EQ(snapshot["owner"], query_int(db(), "SELECT id FROM users WHERE external_id = 'staff:9'"));
  EXPECT_EQ(snapshot["contact"]["first_name"], "Centre");
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), events) << "nothing changed here, so nothing is announced";

  // Once the change has gone out, the centre's copy lands and the stage move is noted.
  execute_sql(db(), "DELETE FROM sync_outbox");
  // Marks the history as already read. Without this it could be due anyway, and the request
  // counted below would not show that the stage move caused it.
  execute_sql(db(), "UPDATE leads SET history_synced_at = ?1 WHERE id = ?2", {now_iso(), id});
  // Clears requests of the earlier pulls, so that the count below covers this pull alone.
  centre->clear_journal();
  // Nothing new is served. The lead's time equals the mark of 10:00, and rows at the mark are
  // taken again, which is how the copy held back earlier gets its second chance.
  pull();
  const json after = query_row(db(), "SELECT * FROM leads WHERE id = ?1", {id});
  EXPECT_EQ(after["full_name"], "Centre Name");
  // The time of the move is the lead's updated_at at the centre, not the moment of the pull.
  EXPECT_EQ(after["stage_changed_at"], "2026-12-08T10:00:00Z");
  // The move makes the lead's history due again, and the same pull's last feed reads it.
  EXPECT_EQ(centre->requests("GET", "/api/v1/crm/leads/5/stage-history/").size(), 1u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// Leads are asked for newest first, so once a row older than the mark turns up the following pages
// can hold only older ones, and the paging stops even though the centre says there is more.
TEST_F(PullFromCentre, PagingStopsAtThePageThatReachesTheMark) {
  with_pulling(db(), [&] { write_sync_mark(db(), "leads", "2026-12-08T08:00:00Z"); });
  // Lead 99 would be served for a second page. The search for "page=1" does not match
  // "page_size=100", since the text before the equals sign differs.
  centre->on("GET", "/api/v1/crm/leads/", standin::Handler([](const Request& r) {
               if (r.query.find("page=1") == std::string::npos)
                 return page(json::array({lead(99, "2026-12-08T09:00:00Z")}));
               return page(json::array({lead(1, "2026-12-08T09:00:00Z"), lead(2, "2026-12-08T08:00:00Z"),
                                        lead(3, "2026-12-08T07:59:59Z")}),
                           true);
             }));
  pull();
  const std::vector<Request> asked = centre->requests("GET", "/api/v1/crm/leads/");
  ASSERT_EQ(asked.size(), 1u) << "has_next was true, but the page reached the mark";
  EXPECT_EQ(asked[0].query, "ordering=-updated_at&page_size=100&page=1");
  EXPECT_NE(lead_of(1), 0);
  // Several leads can share one second, and some of them may have been missed when the mark was
  // set. Rows equal to the mark are therefore read again, which does no harm as they are matched
  // by external_id.
  EXPECT_NE(lead_of(2), 0) << "a row at the mark is taken again";
  EXPECT_EQ(lead_of(3), 0) << "older than the mark";
  EXPECT_EQ(marks()["leads"], "2026-12-08T09:00:00Z");
}

// has_next must be the JSON value true. The second page answers with the text "true", which does
// not count, so the pull ends after two requests; taken as true, it would lead to ever more pages.
TEST_F(PullFromCentre, PagingGoesOnOnlyWhileHasNextIsTrue) {
  centre->on("GET", "/api/v1/crm/leads/", standin::Handler([](const Request& r) {
               // The first page must match on its number, since the handler serves a different
               // lead and a different has_next after it.
               const bool first = r.query.find("page=1") != std::string::npos;
               Reply reply = page(json::array({lead(first ? 1 : 2, "2026-12-08T09:00:00Z")}));
               reply.envelope["pagination"]["has_next"] = first ? json(true) : json("true");
               return reply;
             }));
  // The same malformed has_next on the follow-ups feed, on its very first page, must not make that
  // feed go on either.
  centre->on("GET", "/api/v1/crm/follow-ups/", standin::Handler([](const Request&) {
               Reply reply = page(json::array());
               reply.envelope["pagination"]["has_next"] = "true";
               return reply;
             }));
  pull();
  EXPECT_EQ(centre->requests("GET", "/api/v1/crm/leads/").size(), 2u) << "the text \"true\" ends the paging";
  EXPECT_NE(lead_of(2), 0);
}

// Separates two kinds of failure: a refusal that the centre answers with costs only its own feed,
// while a centre that does not answer ends the pull with an error.
TEST_F(PullFromCentre, AFailingLeadsFeedKeepsItsMarkAndFollowUpsStillRun) {
  with_pulling(db(), [&] { write_sync_mark(db(), "leads", "2026-12-01T00:00:00Z"); });
  centre->on("GET", "/api/v1/crm/leads/", Reply::refusal(500, "server_error", "Down."));
  pull();
  // The mark may move only with rows that were read. Left at the old time, it lets the next pull
  // ask for what this one missed.
  EXPECT_EQ(marks()["leads"], "2026-12-01T00:00:00Z");
  EXPECT_EQ(requests_to("follow-ups"), 1u);
  EXPECT_EQ(marks()["followups"], now_iso());

  // No answer at all ends the pull; the catalogue applied before it stays.
  serve("stages", json::array({stage(11, "new", "open", 1)}));
  // Past the catalogue's interval, so the stages are asked for again and the new stage is applied
  // before the leads feed breaks.
  advance_sync_clock(120s);
  Reply dropped;
  dropped.drop = true;
  centre->on("GET", "/api/v1/crm/leads/", dropped);
  const std::optional<SyncFailure> failure = pull_from_centre(*app);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->kind, SyncFailure::Kind::Offline);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE external_id = '11'"), 1);
  // Still the one request from the first pull: the second ended at the leads and never got as far
  // as the follow-ups.
  EXPECT_EQ(requests_to("follow-ups"), 1u);
}

// A lead's next action is the earliest due time among its open tasks, so removing a task has to
// work it out afresh.
TEST_F(PullFromCentre, ACancelledFollowUpRemovesTheTaskAndMovesTheNextAction) {
  json l = lead(5, "2026-12-08T09:00:00Z");
  l["owner"] = staff(9, "Aziz");
  serve("leads", json::array({l}));
  // Follow-up 70 is due on the 9th. 71 is due at 09:00 +05:00 on the 10th, which is 04:00 UTC, the
  // time the lead must move to once 70 is gone.
  serve("follow-ups", json::array({follow_up(70, 5, "open", "2026-12-09T09:00:00Z"),
                                   follow_up(71, 5, "open", "2026-12-10T09:00:00+05:00")}));
  pull();
  const int64_t id = lead_of(5);
  const int64_t aziz = query_int(db(), "SELECT id FROM users WHERE external_id = 'staff:9'");
  const json task = query_row(db(), "SELECT * FROM tasks WHERE external_id = '70'");
  EXPECT_EQ(task["assignee_id"], aziz) << "no assignee: the lead's owner";
  EXPECT_EQ(task["kind"], "trial");
  EXPECT_EQ(query_row(db(), "SELECT next_action_at FROM leads WHERE id = ?1", {id})["next_action_at"],
            "2026-12-09T09:00:00Z");
  // Two tasks arrived in this pull but are announced to the desk by one event.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'task.changed'"), 1);

  json cancelled = follow_up(70, 5, "cancelled", "2026-12-09T09:00:00Z");
  cancelled["updated_at"] = "2026-12-08T11:00:00Z";
  // Follow-up 71 is absent from this answer and still keeps its task. The feed lists changes, so
  // only an explicit cancellation removes a task, unlike the stages feed, where absence counts.
  serve("follow-ups", json::array({cancelled}));
  pull();
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE external_id = '70'"), 0);
  // Uses the id read before the pull, because the task row that held it no longer exists.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_meta WHERE tbl = 'tasks' AND row_id = ?1", {task["id"].get<int64_t>()}),
            0);
  EXPECT_EQ(query_row(db(), "SELECT next_action_at FROM leads WHERE id = ?1", {id})["next_action_at"],
            "2026-12-10T04:00:00Z");
  EXPECT_EQ(marks()["followups"], "2026-12-08T11:00:00Z");
}

// Follows three tasks through completion, reopening and a waiting local change, and one of them is
// never stored for want of anybody to assign it to.
TEST_F(PullFromCentre, FollowUpsCompleteReopenAndYieldToLocalChanges) {
  serve("leads", json::array({lead(5, "2026-12-08T09:00:00Z")}));
  json open = follow_up(70, 5, "open", "2026-12-09T09:00:00Z");
  open["assignee"] = staff(9);
  json done = follow_up(71, 5, "completed", "2026-12-09T10:00:00Z");
  done["assignee"] = staff(9);
  json no_one = follow_up(72, 5, "open", "2026-12-09T11:00:00Z");  // no assignee, and the lead has no owner
  serve("follow-ups", json::array({open, done, no_one}));
  pull();
  EXPECT_EQ(query_row(db(), "SELECT done_at FROM tasks WHERE external_id = '71'")["done_at"], now_iso())
      << "completed without a time: now";
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE external_id = '72'"), 0);

  // Done here but open again at the centre: reopened, keeping its local kind and note.
  execute_sql(db(), "UPDATE tasks SET kind = 'meeting', note = 'mine' WHERE external_id = '71'");
  // Drops the entry for 71 before 70 is changed. In the other order 70 would lose its waiting
  // entry as well, and with 71 still queued the reopening would not reach its row.
  execute_sql(db(), "DELETE FROM sync_outbox");
  // A local change waiting on 70: the centre's completion only reaches its snapshot.
  execute_sql(db(), "UPDATE tasks SET title = 'Local title' WHERE external_id = '70'");
  open["status"] = "completed";
  open["updated_at"] = "2026-12-08T11:00:00Z";
  // Its updated_at stays at 10:00, equal to the mark of the first pull, so it is taken again
  // without a newer time.
  done["status"] = "open";
  serve("follow-ups", json::array({open, done}));
  pull();
  const json reopened = query_row(db(), "SELECT * FROM tasks WHERE external_id = '71'");
  EXPECT_EQ(reopened["done_at"], nullptr);
  EXPECT_EQ(reopened["kind"], "meeting");
  EXPECT_EQ(reopened["note"], "mine");
  const json waiting = query_row(db(), "SELECT * FROM tasks WHERE external_id = '70'");
  EXPECT_EQ(waiting["title"], "Local title");
  EXPECT_EQ(waiting["done_at"], nullptr);
  // The snapshot already says completed while the row is still open, so the difference between
  // desk and centre stays visible until the local change has gone out.
  EXPECT_EQ(read_sync_meta(db(), "tasks", waiting["id"].get<int64_t>())["status"], "completed");
}

// Each record is applied on its own: a failing one is undone and counted, and the ones before and
// after it still arrive. This is checked for one lead and one follow-up in the same pull.
TEST_F(PullFromCentre, ALeadThatCannotBeAppliedIsSkippedWithOneNotice) {
  // A centre stage whose slug is already the key of a stage made here cannot be added.
  insert_row(db(), "stages", {{"key", "clash"}, {"name", "Mine"}});
  json bad = lead(2, "2026-12-08T09:02:00Z");
  // The stages feed adopts a local stage by its key, but a stage that arrives inside a lead is
  // added as new, and here the key is already taken.
  bad["stage"] = stage(30, "clash", "open", 3);
  // A follow-up without a due time cannot be stored.
  json bad_task = follow_up(80, 1, "open", "no time");
  bad_task["assignee"] = staff(1);
  json good_task = follow_up(81, 3, "open", "2026-12-09T09:00:00Z");
  good_task["assignee"] = staff(1);
  serve("leads", json::array({lead(1, "2026-12-08T09:03:00Z"), bad, lead(3, "2026-12-08T09:01:00Z")}));
  serve("follow-ups", json::array({bad_task, good_task}));
  pull();
  EXPECT_NE(lead_of(1), 0);
  EXPECT_EQ(lead_of(2), 0);
  EXPECT_NE(lead_of(3), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM stages WHERE external_id = '30'"), 0) << "its writes are rolled back";
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE external_id = '81'"), 1);
  // The mark goes to the newest lead, past the 09:02 of the one that was skipped.
  EXPECT_EQ(marks()["leads"], "2026-12-08T09:03:00Z");
  const std::vector<json> failed = query_rows(db(), "SELECT * FROM notices WHERE kind = 'sync.failed'");
  ASSERT_EQ(failed.size(), 1u) << "one notice for the whole pull";
  // One lead and one follow-up make the 2; failures from different feeds are added up into the
  // same notice.
  EXPECT_NE(failed[0]["body"].get<std::string>().find("2 records"), std::string::npos) << failed[0]["body"];
  // The events are for leads 1 and 3 only; the skipped lead is not announced.
  EXPECT_EQ(count("SELECT COUNT(*) FROM events WHERE kind = 'lead.created'"), 2);
}

// A pulled row is held to the bounds of the desk's own input: ids and versions positive
// whole numbers within 64 bits, names of at most 200 characters without control
// characters, phones of at most 20 digits. One that breaks them is left out and reported
// with the others; those at the very bound arrive.
TEST_F(PullFromCentre, RowsBeyondTheBoundsOfTheDesksOwnInputAreLeftOut) {
  // 200 Cyrillic letters take 400 bytes in UTF-8. This name must still fit, which shows that the
  // limit counts characters, not bytes.
  std::string longest;
  for (int i = 0; i < 200; ++i) longest += "\u0436";
  // Changes one field of the student in an otherwise good lead, so the field given is the only
  // possible reason for refusing the row.
  auto with_student = [](int64_t id, const char* key, const json& value) {
    json row = lead(id, "2026-12-08T09:00:00Z");
    row["student"][key] = value;
    return row;
  };
  json negative = lead(1, "2026-12-08T09:00:00Z");
  negative["id"] = -1;
  json huge_version = lead(2, "2026-12-08T09:00:00Z");
  huge_version["version"] = 1180591620717411303424.0;  // 2^70
  json zero_version = lead(3, "2026-12-08T09:00:00Z");
  zero_version["version"] = 0;
  // The first seven rows each break one bound and the last two sit exactly on one. The name with
  // the zero byte needs its length of 13 spelled out, or the string would end after "Lola". In the
  // last row the plus sign does not count among the 20 digits.
  const json rows = json::array({
      negative,
      huge_version,
      zero_version,
      with_student(4, "full_name", longest + "x"),
      with_student(5, "full_name", std::string("Lola\0Karimova", 13)),
      with_student(6, "phone", std::string(21, '9')),
      with_student(7, "phone", std::string(5001, '9')),
      with_student(20, "full_name", longest),
      with_student(21, "phone", "+" + std::string(20, '9')),
  });
  // Its lead 20 arrives and staff 1 exists, so the negative id alone keeps it out.
  json bad_task = follow_up(-80, 20, "open", "2026-12-09T09:00:00Z");
  bad_task["assignee"] = staff(1);
  serve("leads", rows);
  serve("follow-ups", json::array({bad_task}));
  pull();
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 2);
  EXPECT_EQ(query_text(db(), "SELECT full_name FROM leads WHERE external_id = '20'"), longest);
  EXPECT_NE(lead_of(21), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 0);
  // Accepted leads have version 3, so a snapshot with another number could only come from a
  // refused row. Snapshots without a version do not count, as comparing NULL in SQL is not true.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_meta WHERE json_extract(server_json, '$.version') <> 3"), 0);
  const std::vector<json> failed = query_rows(db(), "SELECT * FROM notices WHERE kind = 'sync.failed'");
  ASSERT_EQ(failed.size(), 1u);
  // Seven leads and one follow-up give the 8.
  EXPECT_NE(failed[0]["body"].get<std::string>().find("8 records"), std::string::npos) << failed[0]["body"];
}

// Large feeds are written in pieces, each its own transaction. A pull broken off between two
// of them keeps what the earlier pieces wrote and leaves the feed's mark where it was, so
// the next pull takes the whole feed again and nothing is lost or doubled.
TEST_F(PullFromCentre, APullBrokenOffBetweenPiecesIsTakenUpAgainFromTheOldMark) {
  const std::string old_mark = "2026-12-01T00:00:00Z";
  with_pulling(db(), [&] {
    write_sync_mark(db(), "leads", old_mark);
    write_sync_mark(db(), "followups", old_mark);
  });
  // Newest first, a minute apart; each lead has one follow-up.
  const int64_t newest = 1796700000;
  json leads = json::array(), follow_ups = json::array();
  // Lead 100 has the newest time and lead 399 is 299 minutes older. All of them lie well after the
  // old mark, so a repeated pull must read the full 300 again.
  for (int n = 0; n < 300; ++n) {
    leads.push_back(lead(100 + n, iso_from_epoch(newest - n * 60)));
    json f = follow_up(1000 + n, 100 + n, "open", iso_from_epoch(newest + 86400 + n));
    f["updated_at"] = iso_from_epoch(newest - n * 60);
    // The leads have no owner to fall back on, so without an assignee none of the follow-ups would
    // be stored.
    f["assignee"] = staff(1);
    follow_ups.push_back(f);
  }
  serve("leads", leads);
  serve("follow-ups", follow_ups);
  // Once half of a feed's rows are in, the next transaction that raises `pulling` fails.
  auto break_off_after_half_of = [&](const std::string& table) {
    execute_sql(db(), "DROP TRIGGER IF EXISTS break_off");
    execute_sql(db(),
                "CREATE TRIGGER break_off BEFORE UPDATE OF pulling ON sync_control WHEN NEW.pulling = 1 AND "
                "(SELECT COUNT(*) FROM " +
                    table + ") >= 150 BEGIN SELECT RAISE(ABORT, 'the disk is full'); END");
  };
  // COUNT(DISTINCT ...) passes over NULL, so it is compared with the rows that have an
  // external_id. If the two differ, a piece taken again has inserted a row instead of finding it.
  auto rows_of = [&](const std::string& table) {
    const int64_t rows = count("SELECT COUNT(*) FROM " + table + " WHERE external_id IS NOT NULL");
    EXPECT_EQ(count("SELECT COUNT(DISTINCT external_id) FROM " + table), rows) << table << ": a row written twice";
    return rows;
  };
  auto lead_events = [&] {
    return query_rows(db(), "SELECT data_json FROM events WHERE kind = 'lead.created' ORDER BY seq");
  };

  break_off_after_half_of("leads");
  // Called directly, since the fixture's pull() treats a failure as an error of the test.
  std::optional<SyncFailure> failure = pull_from_centre(*app);
  ASSERT_TRUE(failure);
  EXPECT_NE(failure->text.find("the disk is full"), std::string::npos) << failure->debug();
  const int64_t first = rows_of("leads");
  EXPECT_GE(first, 150);
  EXPECT_LT(first, 300) << "broken off before the last piece";
  EXPECT_EQ(marks()["leads"], old_mark);
  EXPECT_TRUE(lead_events().empty()) << "nothing is announced for a feed broken off";
  EXPECT_EQ(requests_to("follow-ups"), 0u);

  // Taken up again: the leads are all in, announced once; now the follow-ups break off.
  break_off_after_half_of("tasks");
  failure = pull_from_centre(*app);
  ASSERT_TRUE(failure);
  EXPECT_EQ(rows_of("leads"), 300);
  EXPECT_EQ(marks()["leads"], iso_from_epoch(newest));
  const std::vector<json> created = lead_events();
  ASSERT_EQ(created.size(), 1u);
  // The 300 leads are all read again, but only those not stored by the first pull are counted as
  // new. If the first pull kept 200, for instance, the event would say 100.
  EXPECT_EQ(created[0]["data"]["count"], 300 - first) << "the leads of the first pull are no longer new";
  const int64_t tasks = rows_of("tasks");
  EXPECT_GE(tasks, 150);
  EXPECT_LT(tasks, 300);
  EXPECT_EQ(marks()["followups"], old_mark) << "the follow-ups' mark goes with their last piece only";

  execute_sql(db(), "DROP TRIGGER break_off");
  pull();
  EXPECT_EQ(rows_of("tasks"), 300);
  EXPECT_EQ(marks()["followups"], iso_from_epoch(newest));
  // Each lead has an open follow-up, some written by the pull that broke off and some by the last
  // one. Both kinds must have set the lead's next action.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads WHERE external_id IS NOT NULL AND next_action_at IS NULL"), 0);
}

// Applying the settings document's sections, one malformed form after another.
TEST_F(PullFromCentre, SettingsSectionsChangeOnlyWhatTheyCarry) {
  const int64_t s =
      insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}, {"probability", 20}, {"sla_hours", 4}});
  const int64_t math = insert_row(db(), "courses", {{"name", "MATH"}, {"price", 900}});
  const int64_t english = insert_row(db(), "courses", {{"name", "English"}});
  const int64_t u = insert_row(db(), "users",
                               {{"username", "a"},
                                {"password_hash", ""},
                                {"full_name", "A"},
                                {"created_at", now_iso()},
                                {"external_id", "staff:4"}});
  // The rows inserted above may have queued changes of their own. Emptying the outbox here makes
  // the count at the end speak only for what apply_catalogue writes.
  execute_sql(db(), "DELETE FROM sync_outbox");
  with_pulling(db(), [&] {
    // The colour is taken although the probability beside it is unusable, and the unknown key
    // "nope" creates no stage.
    apply_catalogue(db(), "stages",
                    {{"new", {{"color", "var(--c-chart-6)"}, {"probability", "high"}}}, {"nope", {{"color", "x"}}}});
    // Section names are matched exactly, so "Stages" with a capital changes nothing and the colour
    // stays as set above.
    apply_catalogue(db(), "Stages", {{"new", {{"color", "red"}}}});
    // Goals are keyed by the user's external_id. The text "12" is not converted into a number, so
    // the monthly goal keeps the 18 that the row was created with.
    apply_catalogue(db(), "goals", {{"staff:4", {{"daily_call_goal", 25}, {"monthly_enrol_goal", "12"}}}});
    apply_catalogue(db(), "courses", "not a list");
    apply_catalogue(db(), "workspace", {{"working_hours", "all day"}, {"first_response_minutes", 10}});
  });
  const json st = query_row(db(), "SELECT * FROM stages WHERE id = ?1", {s});
  EXPECT_EQ(st["color"], "var(--c-chart-6)");
  EXPECT_EQ(st["probability"], 20) << "a probability that is no number changes nothing";
  EXPECT_EQ(st["sla_hours"], 4);
  const json user = query_row(db(), "SELECT * FROM users WHERE id = ?1", {u});
  EXPECT_EQ(user["daily_call_goal"], 25);
  EXPECT_EQ(user["monthly_enrol_goal"], 18);
  EXPECT_EQ(count("SELECT COUNT(*) FROM courses WHERE active = 1"), 2)
      << "a section that is no list switches nothing off";
  // A refused value leaves no setting behind, and the valid number from the same section is stored
  // all the same.
  EXPECT_EQ(get_setting(db(), "working_hours"), std::nullopt);
  EXPECT_EQ(get_setting(db(), "first_response_minutes"), json(10));

  // " Math " is trimmed and matches "MATH" regardless of case, so the existing row is renamed
  // rather than a second course added.
  with_pulling(db(), [&] { apply_catalogue(db(), "courses", json::array({{{"name", " Math "}}})); });
  const json m = query_row(db(), "SELECT * FROM courses WHERE id = ?1", {math});
  EXPECT_EQ(m["name"], "Math");
  // Price and duration are missing from the entry and go to their defaults, so the earlier 900 is
  // not kept.
  EXPECT_EQ(m["price"], 0);
  EXPECT_EQ(m["duration_months"], 6);
  EXPECT_EQ(m["active"], true);
  // English is missing from the list and is switched off, not deleted.
  EXPECT_EQ(query_row(db(), "SELECT active FROM courses WHERE id = ?1", {english})["active"], false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM sync_outbox"), 0);
}

// The settings document's numbers are held to the desk's own bounds: each bound is taken, one over
// it changes nothing (a course's number falls back to its default, as a wrong type does).
TEST_F(PullFromCentre, CatalogueNumbersBeyondTheirBoundsAreNotTaken) {
  const int64_t stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}, {"probability", 20}});
  const int64_t source = insert_row(db(), "sources", {{"key", "radio"}, {"name", "Radio"}, {"monthly_cost", 5}});
  // One row for each number with its inclusive bounds. Money may be negative, so its lower bound
  // is the upper one with the sign turned.
  struct Case {
    const char* section;
    const char* field;
    int64_t lo, hi;
  } cases[] = {{"stages", "probability", 0, kMaxProbability},
               {"sources", "monthly_cost", -kMaxMoney, kMaxMoney},
               {"courses", "price", -kMaxMoney, kMaxMoney},
               {"courses", "duration_months", 0, kMaxCourseMonths}};
  for (const Case& c : cases) {
    const std::string section = c.section;
    // Wraps the value in the shape its section expects, a list of named entries for courses and an
    // object by key for the others, applies it, and reads the column back. The courses query needs
    // no WHERE, as "Math" is the only course in this test.
    auto apply = [&](const json& value) {
      json data;
      if (section == "courses") data = json::array({{{"name", "Math"}, {c.field, value}}});
      else data = {{section == "stages" ? "new" : "radio", {{c.field, value}}}};
      with_pulling(db(), [&] { apply_catalogue(db(), section, data); });
      if (section == "courses") return query_value(db(), std::string("SELECT ") + c.field + " FROM courses");
      return query_value(db(), std::string("SELECT ") + c.field + " FROM " + section + " WHERE id = ?1",
                         {section == "stages" ? stage : source});
    };
    // The lower bound goes first and the upper last, so a stage or source is left holding the
    // upper bound when the refusals below begin.
    for (int64_t at : {c.lo, c.hi}) EXPECT_EQ(apply(at), at) << c.field;
    // After a refusal a stage or source keeps the upper bound just stored, while a course goes
    // back to price 0 or 6 months. The field is compared as a std::string because comparing two
    // char pointers would compare addresses.
    const json kept = section == "courses" ? json(c.field == std::string("price") ? 0 : 6) : json(c.hi);
    // The last value is above the range of int64_t. Forced into that type it would typically
    // become -1, which the money bounds would accept, so it must be checked before it is
    // converted.
    for (const json& over : {json(c.hi + 1), json(c.lo - 1), json(std::numeric_limits<uint64_t>::max())})
      EXPECT_EQ(apply(over), kept) << c.field << " " << over.dump();
  }
}

// The extras wait in desk_cache under the centre's lead id and are applied when the lead arrives.
// A parent as the contact takes over full_name, and the learner's name moves to student_name.
TEST_F(PullFromCentre, ExtrasMakeAParentTheContactOnce) {
  execute_sql(db(), "INSERT INTO desk_cache (kind, key, data_json) VALUES ('lead_extra', '5', ?1)",
              {json({{"contact_kind", " parent "},
                     {"contact_name", "Dilnoza Karimova"},
                     {"course", "ielts"},
                     {"tags", {"vip"}},
                     {"consent_sms", false},
                     {"school", nullptr}})
                   .dump()});
  // Written in capitals while the extras say "ielts", so the course must be found regardless of
  // case.
  insert_row(db(), "courses", {{"name", "IELTS"}});
  serve("leads", json::array({lead(5, "2026-12-08T09:00:00Z", "Lola")}));
  pull();
  const json row = query_row(db(), "SELECT * FROM leads WHERE external_id = '5'");
  EXPECT_EQ(row["contact_kind"], "parent");
  EXPECT_EQ(row["full_name"], "Dilnoza Karimova");
  EXPECT_EQ(row["student_name"], "Lola");
  EXPECT_EQ(row["course_id"], query_int(db(), "SELECT id FROM courses WHERE name = 'IELTS'"));
  EXPECT_EQ(row["tags"], json({"vip"}));
  EXPECT_EQ(row["consent_sms"], false);
  // The notice names the contact, which means the extras are in place before the lead is
  // announced.
  EXPECT_EQ(query_row(db(), "SELECT title FROM notices")["title"], "New lead: Dilnoza Karimova");

  // Applied again: the learner's name is not moved aside a second time. The centre's name
  // stays in full_name, since " parent " is not a parent for the lead applier.
  json again = lead(5, "2026-12-08T10:00:00Z", "Lola Renamed");
  serve("leads", json::array({again}));
  pull();
  const json after = query_row(db(), "SELECT * FROM leads WHERE external_id = '5'");
  EXPECT_EQ(after["student_name"], "Lola");
  EXPECT_EQ(after["full_name"], "Dilnoza Karimova");
}

// Holding the lock during a request would block the desk for as long as the centre takes to
// answer. Two pulls are run so that feeds which depend on earlier rows or on elapsed time are
// covered as well.
TEST_F(PullFromCentre, NoRequestIsMadeWhileTheDatabaseLockIsHeld) {
  // Gives the further feeds an empty answer too. It comes before the answers below, which replace
  // some of those it sets.
  centre->serve_empty_feeds();
  serve("leads", json::array({lead(1, "2026-12-08T10:00:00Z"), lead(2, "2026-12-08T09:00:00Z")}));
  serve("follow-ups", json::array({follow_up(7, 1, "open", "2026-12-09T10:00:00Z")}));
  centre->on("GET", "/api/v1/crm/team-activity/",
             page(json::array({{{"time", "2026-12-08T11:00:00Z"}, {"lead", 2}, {"kind", "call"}}})));
  centre->on("GET", "/api/v1/messaging/threads/", page(json::array({{{"id", 900}, {"last_message", {{"id", 5}}}}})));
  centre->on("GET", "/api/v1/messaging/threads/900/messages/",
             page(json::array({{{"id", 5}, {"sender", 4401}, {"body", "Thank you"}}})));
  // The centre answers on its own thread while the pull waits for it: the lock must be free.
  std::mutex seen_mutex;
  std::vector<std::string> locked;
  // A lock taken here proves that the pull was not holding it, and it is released at once so that
  // the pull is not held up. If it cannot be taken, the request is noted under a mutex of its own.
  centre->watch([&](const Request& r) {
    if (app->db_mutex.try_lock()) {
      app->db_mutex.unlock();
      return;
    }
    std::lock_guard<std::mutex> lock(seen_mutex);
    locked.push_back(r.method + " " + r.path);
  });

  pull();
  // The thread is linked to lead 1 by its local id, which exists only after the first pull. The
  // second pull can then read the messages of thread 900.
  insert_row(db(), "lead_threads", {{"lead_id", lead_of(1)}, {"thread_id", 900}, {"contact_user_id", 4401}});
  // Beyond both the catalogue's interval and the five minutes of the staff feed, so these are
  // asked for again under watch.
  advance_sync_clock(400s);
  pull();
  // The watcher refers to local variables of this test, so it is taken off before they are read
  // and before they go out of scope.
  centre->watch({});

  std::set<std::string> asked;
  for (const Request& r : centre->journal()) asked.insert(r.path);
  // Without this list the test would also pass if the pull asked for nothing. The touches of lead
  // 2 are expected because the team activity above names that lead.
  for (const char* path :
       {"/api/v1/crm/stages/", "/api/v1/crm/owner-options/", "/api/v1/desk/records/", "/api/v1/crm/leads/",
        "/api/v1/crm/follow-ups/", "/api/v1/desk/messages/", "/api/v1/desk/recordings/", "/api/v1/messaging/threads/",
        "/api/v1/messaging/threads/900/messages/", "/api/v1/crm/team-activity/", "/api/v1/crm/leads/2/touches/"})
    EXPECT_TRUE(asked.count(path)) << path;
  // Compared with an empty list rather than by size, so that a failure prints the requests made
  // under the lock.
  EXPECT_EQ(locked, std::vector<std::string>());
}

// A plain mutex gives no turn to the one who waits, so a pass of many short steps could keep the
// desk out until its end. This test measures how often the desk gets in between two steps.
TEST(StepLocking, AnOperationWaitingForTheLockGetsItBetweenThePassSteps) {
  App app;
  std::atomic<int> taken{0};
  std::atomic<bool> done{false};
  // A desk operation that asks for the lock again as soon as it let go of it.
  std::thread desk([&] {
    while (!done) {
      DeskLock lock(app);
      ++taken;
    }
  });
  // Steps taken back to back, as the chunks of a large import are. Each lets go only once the
  // operation waits for the lock, so that a loaded machine slow to run the operation cannot
  // make it miss the gap; each notes how often the operation had the lock by then.
  std::vector<int> seen;
  // taken is raised only under the lock, so the value read while holding StepLock cannot change
  // during the step. Waiting for desk_waiting before the lock is released makes sure somebody is
  // there to use the gap.
  for (int i = 0; i < 40; ++i) {
    StepLock lock(app);
    seen.push_back(taken);
    eventually([&] { return app.desk_waiting.load() > 0; });
  }
  // Set after the last step has released the lock, so the desk thread can finish its round and see
  // it. The join must come before the atomics and the App it uses are destroyed.
  done = true;
  desk.join();
  // A woken waiter loses the race to a pass that takes the lock straight back; only a wake
  // slower than a whole step (kStepTime) may make it miss one.
  int gaps_used = 0;
  // 40 steps have 39 gaps between them. A gap counts once if the desk had the lock in it, however
  // many times, and with 35 required at most four may be missed.
  for (size_t i = 1; i < seen.size(); ++i) gaps_used += seen[i] != seen[i - 1];
  EXPECT_GE(gaps_used, 35) << "of " << seen.size() - 1 << " gaps between the steps";
}

// The first title contains words for both a trial and a call, and the trial wins. Uzbek, Russian
// and English words are recognised, and a title with none of them becomes a plain follow_up.
TEST(PullRules, TaskKindsFromTitles) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Sinov darsi, keyin call", "trial"}, {"Qo\u2018ng\u2018iroq qilish", "call"},
      {"Ask for the phone", "call"},        {"Home visit", "meeting"},
      {"To'lov eslatmasi", "payment"},      {"Оплата курса", "payment"},
      {"Send the brochure", "follow_up"}};
  for (const auto& [title, kind] : cases) EXPECT_EQ(task_kind_from_title(title), kind) << title;
}

// The first word is the first name and the rest is the last name, with a non-breaking space turned
// into a plain one. A single word leaves the last name empty, and blanks give two empty parts.
TEST(PullRules, NamesAndPhones) {
  EXPECT_EQ(split_full_name("  Lola   Anvar\u00a0qizi "),
            std::make_pair(std::string("Lola"), std::string("Anvar qizi")));
  EXPECT_EQ(split_full_name("Lola"), std::make_pair(std::string("Lola"), std::string()));
  EXPECT_EQ(split_full_name("   "), std::make_pair(std::string(), std::string()));
  // Nine digits get +998 in front, and twelve that already begin with 998 get only the plus. The
  // third number also has twelve digits but another beginning, so it is just trimmed and keeps its
  // spaces. Text without digits becomes empty.
  const std::vector<std::pair<std::string, std::string>> phones = {{"90 123 45 67", "+998901234567"},
                                                                   {"998 90 123-45-67", "+998901234567"},
                                                                   {" 44 20 7946 0958 ", "44 20 7946 0958"},
                                                                   {"none", ""}};
  for (const auto& [typed, stored] : phones) EXPECT_EQ(normalise_phone(typed), stored) << typed;
}

}  // namespace
}  // namespace crm::test
