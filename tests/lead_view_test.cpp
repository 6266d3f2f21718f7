// The lead view with its names and counters, the stage lookup, and the argument readers.
#include <gtest/gtest.h>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "fixture.h"

namespace crm {
namespace {

// Checks the reading side without the router: rows are inserted straight into the tables and read
// back through `lead_by_id`, which joins names and counters to a lead. Stages, sources, courses
// and users go in first because the lead row needs their ids. The last test uses no database and
// feeds plain JSON to the functions that pick ids, numbers and texts out of a request.
class LeadView : public test::Workspace {
 protected:
  // The given fields override the defaults. No stage is filled in, so a caller has to pass one for
  // the lead to be found by `lead_by_id`.
  int64_t add_lead(const json& fields) {
    json row = {
        {"full_name", "Madina"}, {"created_at", now_iso()}, {"updated_at", now_iso()}, {"stage_changed_at", now_iso()}};
    row.update(fields);
    return insert_row(db(), "leads", row);
  }
};

TEST_F(LeadView, ALeadWithoutSourceCourseOrOwnerHasNullNames) {
  const int64_t stage =
      insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}, {"kind", "open"}, {"color", "red"}});
  // Source 77 does not exist, while course and owner are not set at all. Both situations must give
  // null names and still return the lead.
  const int64_t lead = add_lead({{"stage_id", stage}, {"source_id", 77}, {"tags", {"vip"}}, {"consent_sms", true}});
  json view = lead_by_id(db(), lead);
  EXPECT_EQ(view["stage_key"], "new");
  EXPECT_EQ(view["stage_name"], "New");
  EXPECT_EQ(view["stage_kind"], "open");
  EXPECT_EQ(view["stage_color"], "red");
  for (const char* key : {"source_name", "source_key", "course_name", "owner_name"})
    EXPECT_TRUE(view[key].is_null()) << key;
  EXPECT_EQ(view["tags"], json::array({"vip"}));
  // The column's raw JSON text is replaced by the parsed list in `tags`.
  EXPECT_FALSE(view.contains("tags_json"));
  EXPECT_EQ(view["consent_sms"], true);
  // Flags come back as true or false, not as numbers, and counters without rows are 0, not null.
  EXPECT_EQ(view["do_not_contact"], false);
  EXPECT_EQ(view["unread"], 0);
  EXPECT_EQ(view["open_tasks"], 0);
}

TEST_F(LeadView, NamesAndCountersComeFromTheJoinedRows) {
  const int64_t stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}});
  const int64_t source = insert_row(db(), "sources", {{"key", "web"}, {"name", "Website"}});
  const int64_t course = insert_row(db(), "courses", {{"name", "Maths"}});
  const int64_t owner = insert_row(
      db(), "users", {{"username", "u"}, {"password_hash", ""}, {"full_name", "Dilnoza"}, {"created_at", now_iso()}});
  const int64_t lead =
      add_lead({{"stage_id", stage}, {"source_id", source}, {"course_id", course}, {"owner_id", owner}});
  auto message = [&](const char* direction, bool seen) {
    insert_row(db(), "messages",
               {{"lead_id", lead},
                {"channel", "sms"},
                {"direction", direction},
                {"body", "x"},
                {"seen", seen},
                {"created_at", now_iso()}});
  };
  message("in", false);
  message("in", false);
  message("in", true);
  message("out", false);
  // Both branches are wrapped in `json` because a conditional needs one common type for the text
  // and the null.
  auto task = [&](bool done) {
    insert_row(db(), "tasks",
               {{"lead_id", lead},
                {"assignee_id", owner},
                {"title", "t"},
                {"due_at", now_iso()},
                {"done_at", done ? json(now_iso()) : json(nullptr)},
                {"created_at", now_iso()}});
  };
  task(false);
  task(true);
  // The lead has four messages and two tasks at once. Counting over a plain join of both tables
  // would multiply them, giving 4 unread (2 x 2) instead of 2.
  json view = lead_by_id(db(), lead);
  EXPECT_EQ(view["source_name"], "Website");
  EXPECT_EQ(view["source_key"], "web");
  EXPECT_EQ(view["course_name"], "Maths");
  EXPECT_EQ(view["owner_name"], "Dilnoza");
  EXPECT_EQ(view["unread"], 2);  // inbound and unseen only
  EXPECT_EQ(view["open_tasks"], 1);
}

TEST_F(LeadView, ALeadWhoseStageIsGoneIsNotFound) {
  const int64_t stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}});
  const int64_t lead = add_lead({{"stage_id", stage}});
  // The lead's own row stays, but without its stage it is answered exactly like the unknown id
  // 999.
  execute_sql(db(), "DELETE FROM stages");
  for (int64_t id : {lead, int64_t(999)}) {
    try {
      lead_by_id(db(), id);
      // Records a failure if no error was thrown; the loop then goes on to the next id.
      ADD_FAILURE() << "found lead " << id;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.text(), "not_found: That record no longer exists.");
    }
  }
}

TEST_F(LeadView, StagesAreFoundByTheirExactKey) {
  const int64_t id = insert_row(db(), "stages", {{"key", "contacted"}, {"name", "Contacted"}});
  EXPECT_EQ(stage_id_by_key(db(), "contacted"), id);
  // An unknown key, a different capital and a leading space all fail: the key is neither trimmed
  // nor folded, and the message quotes it unchanged.
  for (const char* key : {"new", "Contacted", " contacted"}) {
    try {
      stage_id_by_key(db(), key);
      ADD_FAILURE() << key;
    } catch (const ApiError& e) {
      EXPECT_EQ(e.text(), std::string("invalid: There is no stage `") + key + "`.");
    }
  }
}

TEST(ArgumentReaders, ReadWholeNumbersAndTrimmedTexts) {
  const json args = json::parse(R"({"n": 5, "neg": -3, "f": 3.0, "e": 1e2, "s": "7", "big": 18446744073709551615,
                                   "t": "  two words  ", "blank": " \t ", "list": [4, "7", 2.5, -1, null, 9]})");
  // An empty optional means the reader found nothing usable. 3.0 and 1e2 parse as floating point,
  // so they don't count as whole numbers despite their values, and 18446744073709551615 is too
  // large for int64_t. A text of spaces and tabs is the same as none.
  struct Case {
    std::string key;
    std::optional<int64_t> whole;
    std::optional<std::string> text;
  } cases[] = {
      {"n", 5, std::nullopt},
      {"neg", -3, std::nullopt},
      {"f", std::nullopt, std::nullopt},
      {"e", std::nullopt, std::nullopt},
      {"s", std::nullopt, "7"},
      {"big", std::nullopt, std::nullopt},
      {"t", std::nullopt, "two words"},
      {"blank", std::nullopt, std::nullopt},
      {"absent", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(arg_int(args, c.key), c.whole) << c.key;
    EXPECT_EQ(arg_text(args, c.key), c.text) << c.key;
  }
  // Whole numbers are kept in their order, negative ones included; the text, the fraction and the
  // null are dropped. A value that is not a list gives no ids.
  EXPECT_EQ(arg_ids(args, "list"), (std::vector<int64_t>{4, -1, 9}));
  EXPECT_EQ(arg_ids(args, "n"), std::vector<int64_t>{});
  // Arguments that are a list have no keys, so "0" is not taken as a position.
  EXPECT_EQ(arg_int(json::array({5}), "0"), std::nullopt);

  // Returns an empty text when nothing is thrown, so a missing error shows up as a mismatch in the
  // comparison.
  auto error_of = [](auto&& fn) {
    try {
      fn();
      return std::string();
    } catch (const ApiError& e) {
      return e.text();
    }
  };
  EXPECT_EQ(required_int(args, "n"), 5);
  EXPECT_EQ(required_text(args, "t"), "two words");
  // Null arguments behave like an object without keys. A value of the wrong type, as in the next
  // lines, gets the same "required" message as an absent one.
  EXPECT_EQ(error_of([&] { required_int(nullptr, "lead_id"); }), "invalid: `lead_id` is required.");
  EXPECT_EQ(error_of([&] { required_int(args, "f"); }), "invalid: `f` is required.");
  EXPECT_EQ(error_of([&] { required_text(args, "blank"); }), "invalid: `blank` is required.");
  EXPECT_EQ(error_of([&] { required_text(args, "n"); }), "invalid: `n` is required.");
}

}  // namespace
}  // namespace crm
