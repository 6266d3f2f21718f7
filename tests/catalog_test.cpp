// The catalogue of stages, sources and courses: reading it, leadership's saves, the
// board's order, and the guarded deletions.
#include <gtest/gtest.h>

#include <sstream>

#include "db/clock.h"
#include "fixture.h"

namespace crm {
namespace {

// Exercises the catalog operations as a leader and as an ordinary agent, starting from empty
// stage, source and course tables. Tests put the rows they need straight into the database, call
// an operation with one of the two sessions, and compare the answer or the exact error text. The
// board is then read back as one short string, so a wrong position anywhere shows in a single
// comparison. Counting lead.updated events shows whether a change was announced, and refused calls
// must leave that count alone.
class Catalog : public test::Workspace {
 protected:
  // The base set-up runs first, because the sign-ins need the workspace it prepares. Each sign-in
  // also adds a user, which the catalogue test later finds in its list.
  void SetUp() override {
    test::Workspace::SetUp();
    admin = sign_in_as("director", "admin");
    agent = sign_in_as("aziza", "agent");
  }
  // Writes the row directly, so it records no event and takes the position exactly as given, even
  // one that the save operation would not choose.
  int64_t add_stage(const std::string& key, const std::string& kind, int64_t position) {
    return insert_row(db(), "stages", {{"key", key}, {"name", key}, {"kind", kind}, {"position", position}});
  }
  // key:position of every stage, in board order.
  std::string board() {
    // Stages with equal positions are ordered by id, which keeps the string stable when a reorder
    // leaves two of them level.
    std::string out;
    for (const json& s : query_rows(db(), "SELECT key, position FROM stages ORDER BY position, id"))
      out += (out.empty() ? "" : " ") + s["key"].get<std::string>() + ":" + std::to_string(s["position"].get<int>());
    return out;
  }
  // Given fields replace the defaults, so a test names only the stage, source or course it cares
  // about.
  int64_t add_lead(const json& fields) {
    json row = {{"full_name", "Lead"},
                {"stage_id", 1},
                {"created_at", now_iso()},
                {"updated_at", now_iso()},
                {"stage_changed_at", now_iso()}};
    row.update(fields);
    return insert_row(db(), "leads", row);
  }
  // Catalogue changes are announced with this event kind too, although no lead is involved.
  int64_t events() { return query_int(db(), "SELECT COUNT(*) FROM events WHERE kind = 'lead.updated'"); }
  std::string admin, agent;
};

TEST_F(Catalog, EveryoneReadsTheWholeCatalogue) {
  // Closes an account before the read, to show that it still appears in the list of users.
  execute_sql(db(), "UPDATE users SET active = 0 WHERE username = 'aziza'");
  // A third account does the reading, since the agent from the set-up has just been closed.
  const std::string reader = sign_in_as("bobur", "agent");
  // Added before the stage that should precede it, so sorting by id instead of position would fail
  // below.
  add_stage("lost", "lost", 2);
  add_stage("new", "open", 1);
  insert_row(db(), "sources", {{"key", "web"}, {"name", "Website"}});
  insert_row(db(), "courses", {{"name", "Maths"}, {"active", false}});
  json catalog = call("catalog.get", json::object(), reader);
  std::vector<std::string> users;
  for (const json& u : catalog["users"]) {
    users.push_back(u["username"].get<std::string>());
    // The user list goes to everyone who is signed in, so it must not carry the password hashes.
    EXPECT_FALSE(u.contains("password_hash"));
  }
  // Leadership first, then by id; closed accounts stay so old leads keep their owner's name.
  EXPECT_EQ(users, (std::vector<std::string>{"director", "aziza", "bobur"}));
  EXPECT_EQ(catalog["stages"][0]["key"], "new");
  EXPECT_EQ(catalog["stages"][1]["key"], "lost");
  EXPECT_EQ(catalog["sources"][0]["active"], true);
  EXPECT_EQ(catalog["courses"][0]["active"], false);
  // The course was inserted without a duration; 6 is the default.
  EXPECT_EQ(catalog["courses"][0]["duration_months"], 6);
}

// Permission is checked before the arguments. An agent who sends an empty or wrong request learns
// only that it is forbidden, not which argument was at fault.
TEST_F(Catalog, ChangesNeedLeadershipBeforeAnyArgumentIsRead) {
  const std::string forbidden = "forbidden: Only the centre's leadership can do this.";
  for (const char* op :
       {"catalog.save_stage", "catalog.save_source", "catalog.save_course", "catalog.reorder_stages", "catalog.delete"})
    EXPECT_EQ(call_error(op, json::object(), agent), forbidden) << op;
  // The kind is wrong as well, and a leader would be told so, but for an agent the refusal must
  // stay the same.
  EXPECT_EQ(call_error("catalog.save_stage", {{"stage", {{"name", "X"}, {"kind", "bogus"}}}}, agent), forbidden);
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM stages"), 0);
}

// A new open stage takes the position of the first won or lost stage, and everything from that
// position on moves up by one. Without an end stage it goes last, and so does a new won or lost
// stage. In the final case won stands at 3, so the new stage becomes 3, won moves to 4, the open
// stage "late" to 5 and lost to 6.
TEST_F(Catalog, ANewStageGoesBeforeTheFirstEndStage) {
  struct Case {
    std::string existing;  // stages as key/kind/position
    std::string kind;
    std::string expected;  // the board afterwards; the new stage is "added"
  } cases[] = {
      {"", "open", "added:1"},
      {"new/open/1 contacted/open/2", "open", "new:1 contacted:2 added:3"},
      {"new/open/1 contacted/open/2 won/won/3 lost/lost/4", "open", "new:1 contacted:2 added:3 won:4 lost:5"},
      {"new/open/1 contacted/open/2 won/won/3 lost/lost/4", "lost", "new:1 contacted:2 won:3 lost:4 added:5"},
      {"new/open/1 contacted/open/2 won/won/3 lost/lost/4", "won", "new:1 contacted:2 won:3 lost:4 added:5"},
      // The shift follows positions, not kinds.
      {"new/open/1 contacted/open/2 won/won/3 late/open/4 lost/lost/5", "open",
       "new:1 contacted:2 added:3 won:4 late:5 lost:6"},
  };
  for (const Case& c : cases) {
    // Each case builds its own board, so the stages of the case before have to go first.
    execute_sql(db(), "DELETE FROM stages");
    std::istringstream in(c.existing);
    for (std::string item; in >> item;) {
      // The first and last slash cut the item into three parts: in "new/open/1" they are at 3 and
      // 8, which gives "new", the four letters "open" and position 1.
      const size_t a = item.find('/'), b = item.rfind('/');
      add_stage(item.substr(0, a), item.substr(a + 1, b - a - 1), std::stoll(item.substr(b + 1)));
    }
    json saved = call("catalog.save_stage", {{"stage", {{"name", "Added"}, {"kind", c.kind}}}}, admin);
    EXPECT_EQ(saved["kind"], c.kind);
    EXPECT_EQ(board(), c.expected) << c.existing << " + " << c.kind;
  }
}

// The caller also sends a key and a position. Both are ignored: the key is made from the name, and
// the position is 1 because the board is empty.
TEST_F(Catalog, ANewStageTakesItsFieldsAndRecordsAnEvent) {
  json saved = call("catalog.save_stage",
                    {{"stage",
                      {{"name", "  Trial lesson (free) "},
                       {"color", "var(--c-chart-3)"},
                       {"probability", 40},
                       {"sla_hours", 24},
                       {"key", "planted"},
                       {"position", 99}}}},
                    admin);
  EXPECT_EQ(saved["key"], "trial_lesson_free");
  EXPECT_EQ(saved["name"], "Trial lesson (free)");
  EXPECT_EQ(saved["kind"], "open");
  EXPECT_EQ(saved["position"], 1);
  EXPECT_EQ(saved["color"], "var(--c-chart-3)");
  EXPECT_EQ(saved["probability"], 40);
  EXPECT_EQ(saved["sla_hours"], 24);
  json event = query_row(db(), "SELECT * FROM events ORDER BY seq DESC");
  EXPECT_EQ(event["kind"], "lead.updated");
  // The event has no text, lead or user and asks for no notification. It only signals that
  // something changed, so nobody finds a notice about it.
  EXPECT_EQ(event["title"], "");
  EXPECT_EQ(event["body"], "");
  EXPECT_TRUE(event["lead_id"].is_null());
  EXPECT_TRUE(event["user_id"].is_null());
  EXPECT_EQ(event["notify"], false);
  EXPECT_EQ(event["data"], json::object());
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM notices"), 0);
}

// Letters are lower-cased, each run of other characters becomes one underscore, and underscores at
// the ends are dropped. Characters outside ASCII count as such a run: in "Café visit" the é and
// the space together give a single underscore. A name with nothing left becomes "item".
TEST_F(Catalog, KeysAreMadeOnceFromTheFirstName) {
  struct Case {
    std::string name;
    std::string key;
  } cases[] = {
      {"Trial lesson (free)", "trial_lesson_free"},
      {"  Lost! ", "lost"},
      {"\xD0\x9D\xD0\xBE\xD0\xB2\xD1\x8B\xD0\xB9", "item"},  // Cyrillic only
      {"Caf\xC3\xA9 visit", "caf_visit"},                    // a letter outside ASCII
      {"IELTS 7.0+", "ielts_7_0"},
      {"--Walk-in--", "walk_in"},
      {"\xC3\x89tude", "tude"},  // É lower-cases to é, not ASCII
  };
  for (const Case& c : cases) {
    json saved = call("catalog.save_source", {{"source", {{"name", c.name}}}}, admin);
    EXPECT_EQ(saved["key"], c.key) << c.name;
    // Clears the table so that no earlier key can force a numbered suffix on the next case.
    execute_sql(db(), "DELETE FROM sources");
  }
  // Names that differ only in letter case and punctuation share a key: _2, _3 follow.
  EXPECT_EQ(call("catalog.save_stage", {{"stage", {{"name", "Call back"}}}}, admin)["key"], "call_back");
  EXPECT_EQ(call("catalog.save_stage", {{"stage", {{"name", "CALL-BACK"}}}}, admin)["key"], "call_back_2");
  // Both call_back and call_back_2 are taken by now, so the search for a free key must go on past
  // the first suffix.
  json third = call("catalog.save_stage", {{"stage", {{"name", "call back!"}}}}, admin);
  EXPECT_EQ(third["key"], "call_back_3");
  // A renamed stage keeps its key.
  json renamed = call("catalog.save_stage", {{"stage", {{"id", third["id"]}, {"name", "Ring again"}}}}, admin);
  EXPECT_EQ(renamed["name"], "Ring again");
  // The key stays fixed on a rename, so anything that refers to the stage by key still finds it.
  EXPECT_EQ(renamed["key"], "call_back_3");
}

TEST_F(Catalog, UpdatesWriteOnlyTheGivenFields) {
  const int64_t id = add_stage("won", "won", 1);
  // Sets two fields that the following save does not mention, so a save that wrote its defaults
  // over them would be caught.
  execute_sql(db(), "UPDATE stages SET color = 'gold', probability = 100 WHERE id = ?1", {id});
  json saved = call("catalog.save_stage", {{"stage", {{"id", id}, {"name", "Enrolled"}}}}, admin);
  EXPECT_EQ(saved["kind"], "won");  // kind omitted: it stays
  EXPECT_EQ(saved["color"], "gold");
  EXPECT_EQ(saved["probability"], 100);
  // The kind is trimmed before it is checked, and null is accepted for sla_hours, unlike for a
  // name.
  saved = call("catalog.save_stage", {{"stage", {{"id", id}, {"kind", " lost "}, {"sla_hours", nullptr}}}}, admin);
  EXPECT_EQ(saved["kind"], "lost");
  EXPECT_TRUE(saved["sla_hours"].is_null());

  json source = call("catalog.save_source", {{"source", {{"name", "Flyers"}, {"kind", "offline"}}}}, admin);
  EXPECT_EQ(source["monthly_cost"], 0);
  // Only the cost and the active flag are sent; the name must survive although a new source could
  // not be saved without one.
  source = call("catalog.save_source",
                {{"source", {{"id", source["id"]}, {"monthly_cost", 500000}, {"active", false}}}}, admin);
  EXPECT_EQ(source["name"], "Flyers");
  EXPECT_EQ(source["monthly_cost"], 500000);
  EXPECT_EQ(source["active"], false);

  json course = call("catalog.save_course", {{"course", {{"name", " Maths "}, {"price", 450000}}}}, admin);
  EXPECT_EQ(course["name"], " Maths ");  // courses keep their name as given
  EXPECT_EQ(course["category"], "");
  EXPECT_EQ(course["duration_months"], 6);
  EXPECT_TRUE(course["level"].is_null());
  course = call("catalog.save_course", {{"course", {{"id", course["id"]}, {"level", "B1"}, {"active", false}}}}, admin);
  EXPECT_EQ(course["level"], "B1");
  EXPECT_EQ(course["price"], 450000);
  // Sources and courses record no event; stages do.
  EXPECT_EQ(events(), 2);
}

// Covers values that are wrong in themselves, ids that match no row, and values of the wrong type.
// Types are strict: "50" is not taken as a number, nor 1 as true. The kind must also match in
// letter case, so "Won" is refused.
TEST_F(Catalog, SavesAreRefusedWithTheirTexts) {
  // The cases that change an existing stage need a real id, otherwise they would end as not found
  // before the field in question is checked.
  const int64_t stage = add_stage("new", "open", 1);
  struct Case {
    std::string op;
    json args;
    std::string error;
  } cases[] = {
      {"catalog.save_stage", {{"stage", {{"name", "X"}, {"kind", "Won"}}}}, "invalid: A stage is open, won or lost."},
      {"catalog.save_stage",
       {{"stage", {{"id", stage}, {"kind", "closed"}}}},
       "invalid: A stage is open, won or lost."},
      {"catalog.save_stage", {{"stage", {{"name", "  "}}}}, "invalid: A stage needs a name."},
      {"catalog.save_stage", json::object(), "invalid: A stage needs a name."},
      {"catalog.save_source", {{"source", {{"kind", "web"}}}}, "invalid: A source needs a name."},
      {"catalog.save_course", {{"course", {{"name", ""}}}}, "invalid: A course needs a name."},
      {"catalog.save_stage", {{"stage", {{"id", 999}, {"name", "Ghost"}}}}, "not_found: That record no longer exists."},
      {"catalog.save_source", {{"source", {{"id", 999}}}}, "not_found: That record no longer exists."},
      {"catalog.save_course", {{"course", {{"id", 999}}}}, "not_found: That record no longer exists."},
      // Typed fields are refused by type, naming the field.
      {"catalog.save_stage", {{"stage", {{"name", "X"}, {"kind", 3}}}}, "invalid: `kind` must be a text."},
      {"catalog.save_stage",
       {{"stage", {{"id", stage}, {"probability", "50"}}}},
       "invalid: `probability` must be a whole number."},
      {"catalog.save_stage", {{"stage", {{"id", stage}, {"name", nullptr}}}}, "invalid: `name` must be a text."},
      {"catalog.save_stage", {{"stage", {{"id", "1"}, {"name", "Text id"}}}}, "invalid: `id` must be a whole number."},
      {"catalog.save_source", {{"source", {{"name", "X"}, {"active", 1}}}}, "invalid: `active` must be true or false."},
      {"catalog.save_source",
       {{"source", {{"name", "X"}, {"monthly_cost", 1.5}}}},
       "invalid: `monthly_cost` must be a whole number."},
      {"catalog.save_course",
       {{"course", {{"name", "X"}, {"price", "100"}}}},
       "invalid: `price` must be a whole number."},
      {"catalog.save_course", {{"course", {{"name", "X"}, {"level", 2}}}}, "invalid: `level` must be a text."},
  };
  for (const Case& c : cases) EXPECT_EQ(call_error(c.op, c.args, admin), c.error) << c.op << " " << c.args.dump();
  // After all refusals the one stage still stands alone, so no case saved anything before it
  // failed.
  EXPECT_EQ(board(), "new:1");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sources") + query_int(db(), "SELECT COUNT(*) FROM courses"), 0);
  EXPECT_EQ(events(), 0);
}

TEST_F(Catalog, ReorderFollowsTheIdsGiven) {
  for (int i = 1; i <= 4; ++i) add_stage("s" + std::to_string(i), "open", i);
  // A stage's new position is its place in the list, and entries that are skipped still use up
  // theirs. Stage 3 goes to 1 and stage 1 to 2, while "2", 2.5 and the unknown 77 change nothing.
  // Stages 2 and 4 keep their old positions, so s1 and s2 both stand at 2 and the lower id comes
  // first.
  json all = call("catalog.reorder_stages", {{"ids", {3, 1, "2", 2.5, 77}}}, admin);
  EXPECT_EQ(board(), "s3:1 s1:2 s2:2 s4:4");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["key"], "s3");
  // One event for the whole reorder, not one for each stage moved.
  EXPECT_EQ(events(), 1);
  // An empty list changes nothing but still records the event and answers every stage.
  EXPECT_EQ(call("catalog.reorder_stages", {{"ids", json::array()}}, admin).size(), 4u);
  EXPECT_EQ(call("catalog.reorder_stages", json::object(), admin).size(), 4u);
  EXPECT_EQ(board(), "s3:1 s1:2 s2:2 s4:4");
  // The two calls without usable ids each added an event to the first one.
  EXPECT_EQ(events(), 3);
}

TEST_F(Catalog, DeletionIsGuarded) {
  const int64_t fresh = add_stage("new", "open", 1);
  const int64_t busy = add_stage("contacted", "open", 2);
  const int64_t won = add_stage("enrolled", "won", 3);
  const int64_t lost = add_stage("lost", "lost", 4);
  // A second lost stage, so that one of them can be deleted and the other then becomes the last of
  // its kind.
  const int64_t lost2 = add_stage("lost_late", "lost", 5);
  const int64_t used_source = insert_row(db(), "sources", {{"key", "web"}, {"name", "Web"}});
  // Its kind is the same text as the other source's key. No lead came from it, so it has to remain
  // deletable.
  const int64_t free_source = insert_row(db(), "sources", {{"key", "tv"}, {"name", "TV"}, {"kind", "web"}});
  const int64_t used_course = insert_row(db(), "courses", {{"name", "Maths"}});
  // Ties up a stage, a source and a course at once. The next lead shares the source, which is why
  // the refusal below speaks of 2 leads for the source and 1 for the course.
  add_lead({{"stage_id", busy}, {"source_id", used_source}, {"course_id", used_course}});
  add_lead({{"stage_id", fresh}, {"source_id", used_source}});
  // The table name must match in letter case, and an id given as a text counts as missing. The
  // stage named "new" holds a lead too, yet the answer is that new leads start there, so that rule
  // is checked before the leads are counted.
  struct Case {
    json args;
    std::string error;
  } refusals[] = {
      {json::object(), "invalid: `table` is required."},
      {{{"table", "stages"}}, "invalid: `id` is required."},
      {{{"table", "stages"}, {"id", "3"}}, "invalid: `id` is required."},
      {{{"table", "users"}, {"id", 1}}, "invalid: Only stages, sources and courses can be removed here."},
      {{{"table", "Stages"}, {"id", lost2}}, "invalid: Only stages, sources and courses can be removed here."},
      {{{"table", "sources"}, {"id", used_source}}, "conflict: 2 leads came from this source. Switch it off instead."},
      {{{"table", "courses"}, {"id", used_course}},
       "conflict: 1 leads asked about this course. Switch it off instead."},
      {{{"table", "stages"}, {"id", fresh}}, "conflict: New leads start in this stage, so it stays."},
      {{{"table", "stages"}, {"id", busy}}, "conflict: 1 leads are in this stage. Move them first."},
      {{{"table", "stages"}, {"id", won}},
       "conflict: The pipeline needs one stage for enrolled leads and one for lost ones."},
      {{{"table", "stages"}, {"id", 999}}, "not_found: That record no longer exists."},
  };
  for (const Case& c : refusals) EXPECT_EQ(call_error("catalog.delete", c.args, admin), c.error) << c.args.dump();
  EXPECT_EQ(events(), 0);

  // Another lost stage remains: this one may go; then the last one may not.
  EXPECT_TRUE(call("catalog.delete", {{"table", "stages"}, {"id", lost2}}, admin).is_null());
  // The same rule now protects the remaining lost stage, which could still have gone while the
  // other one existed.
  EXPECT_EQ(call_error("catalog.delete", {{"table", "stages"}, {"id", lost}}, admin),
            "conflict: The pipeline needs one stage for enrolled leads and one for lost ones.");
  // Spaces around the table name are trimmed, while a different letter case was refused above.
  EXPECT_TRUE(call("catalog.delete", {{"table", " sources "}, {"id", free_source}}, admin).is_null());
  // Deleting a course that does not exist succeeds quietly, whereas an unknown stage is reported
  // as not found.
  EXPECT_TRUE(call("catalog.delete", {{"table", "courses"}, {"id", 999}}, admin).is_null());
  EXPECT_EQ(board(), "new:1 contacted:2 enrolled:3 lost:4");
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM sources"), 1);
  // One event for each accepted deletion, including the one that found no course to remove.
  EXPECT_EQ(events(), 3);
}

}  // namespace
}  // namespace crm
