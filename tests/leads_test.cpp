// The leads register, phone keys and duplicates, lead creation, the import and the tags
// in use, through the real router.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/hooks.h"
#include "core/leads.h"
#include "db/lead_view.h"
#include "desk_fixture.h"
#include "mentra/scoring/scoring.h"

namespace crm {
namespace {

// Drives the lead operations through the router as the tests' agent and compares both the answers
// and the rows, timeline entries, events and notices left in the database. The tests put leads
// down directly with `raw_lead` when only reading is under test, and go through `leads.create` or
// `leads.import` when the writing is. For paging, `fill_register` builds a register full of ties
// and `expect_pages_as_plain` holds each page against a plain SQL query over the same rows. Exact
// counts and timestamps rest on each test starting without leads and on a clock that stands at a
// fixed instant.
class Leads : public test::Desk {
 protected:
  json list(const json& args) { return call("leads.list", args, agent); }
  // The ids of a page, in page order.
  std::vector<int64_t> ids(const json& args) {
    std::vector<int64_t> out;
    const json page = list(args);
    for (const json& l : page["items"]) out.push_back(l["id"].get<int64_t>());
    return out;
  }
  // Takes its list by value, so the caller's own order is left alone. For tests that care which
  // leads are found and not in what order.
  std::vector<int64_t> sorted(std::vector<int64_t> v) {
    std::sort(v.begin(), v.end());
    return v;
  }

  // `n` leads with ties in every order the register sorts by.
  void fill_register(int n) {
    // The fields repeat with different periods (26, 17, 5, 400, 90 and so on), so a tie in one
    // order is usually no tie in another and the id has to settle it. The result depends on `i`
    // alone, so a failing page can be reproduced.
    for (int i = 0; i < n; ++i) {
      // The x or X makes names that differ in case alone: lead 0 is "aX0" and lead 182 is "ax0",
      // since 182 leaves 0 by 26, 0 by 7 and 2 by 3. They tie only if names are compared without
      // case, so a byte-wise sort would show.
      json f = {{"full_name", std::string(1, char('a' + i % 26)) + (i % 3 ? "x" : "X") + std::to_string(i % 7)},
                {"score", 1 + i % 17},
                {"value", (i % 5) * 1000},
                {"created_at", iso_from_epoch(test::kFixedNow - (i % 400) * 60)},
                {"updated_at", iso_from_epoch(test::kFixedNow - (i % 90) * 60)},
                {"stage_id", stage_ids[i % 4 ? "new" : "lost"]},
                {"source_id", i % 2 ? json(source_id) : json(nullptr)}};
      // Some leads are left without a last contact (every third), a next action (all but those
      // with i % 4 == 1) or an owner (every fifth), so the orders over those columns have NULLs to
      // put last.
      if (i % 3) f["last_contact_at"] = iso_from_epoch(test::kFixedNow - (i % 50) * 3600);
      if (i % 4 == 1) f["next_action_at"] = iso_from_epoch(test::kFixedNow + (i % 30) * 3600);
      if (i % 5) f["owner_id"] = i % 2 ? agent_id : admin_id;
      raw_lead(f);
    }
  }

  // Every page of every order under each filter is the page and total a plain query gives.
  void expect_pages_as_plain(const std::vector<json>& filters, const std::vector<int64_t>& offsets) {
    // Each sort key the operation accepts beside the SQL that defines its order. For columns that
    // may be NULL the first term is a NULL test, which sorts 0 before 1 and so puts the empty ones
    // last.
    const std::pair<const char*, const char*> orders[] = {
        {"created_at", "l.created_at"},
        {"updated_at", "l.updated_at"},
        {"score", "l.score"},
        {"value", "l.value"},
        {"full_name", "l.full_name COLLATE NOCASE"},
        {"last_contact_at", "(l.last_contact_at IS NULL), l.last_contact_at"},
        {"next_action_at", "(l.next_action_at IS NULL), l.next_action_at"},
        {"owner", "(u.full_name IS NULL), u.full_name COLLATE NOCASE"},
        {"stage", "s.position"},
        {"phone", "l.phone"},
    };
    // The SQL condition is picked by the filter's key, and mostly not by its value: `temperature`
    // here means warm, one stage key means lost, two mean new and lost. A filter without a branch
    // runs the plain query unfiltered, which is right only if it keeps every lead, and several
    // keys in one filter are not combined.
    for (const json& filter : filters) {
      std::string where;
      if (filter.contains("source_ids")) where = " WHERE l.source_id = " + std::to_string(source_id);
      if (filter.contains("temperature")) where = " WHERE l.temperature = 'warm'";
      if (filter.contains("stage_keys"))
        where = filter["stage_keys"].size() == 1 ? " WHERE s.key = 'lost'" : " WHERE s.key IN ('new', 'lost')";
      // The join to users is a LEFT JOIN because a lead may have no owner; an inner join would
      // drop those leads from both the plain page and the total.
      const std::string from =
          " FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN users u ON u.id = l.owner_id" + where;
      const int64_t total = count("SELECT COUNT(*)" + from);
      for (auto [key, expr] : orders) {
        for (const bool desc : {false, true}) {
          for (const int64_t offset : offsets) {
            json args = filter;
            args["sort"] = (desc ? "-" : "") + std::string(key);
            args["limit"] = 40;
            args["offset"] = offset;
            std::string e = expr;
            if (desc) {  // the NULL test stays ascending; the value itself goes down
              // Splits at the last ", ": "(l.last_contact_at IS NULL), l.last_contact_at" becomes
              // "(l.last_contact_at IS NULL), l.last_contact_at DESC". An expression without a
              // comma just gets DESC at its end.
              const size_t comma = e.rfind(", ");
              e = comma == std::string::npos ? e + " DESC" : e.substr(0, comma) + ", " + e.substr(comma + 2) + " DESC";
            }
            std::vector<int64_t> plain;
            // Ties go to the higher id in both directions, so `l.id DESC` stays even when the sort
            // ascends. The LIMIT here has to be the same 40 that is sent in `args`.
            for (const json& r : query_rows(db(), "SELECT l.id" + from + " ORDER BY " + e +
                                                      ", l.id DESC LIMIT 40 OFFSET " + std::to_string(offset)))
              plain.push_back(r["id"].get<int64_t>());
            const json page = list(args);
            std::vector<int64_t> got;
            for (const json& l : page["items"]) got.push_back(l["id"].get<int64_t>());
            EXPECT_EQ(got, plain) << args.dump();
            // The total counts all leads the filter keeps, whatever the page, so it must hold even
            // where the offset lies past the end and the page is empty.
            EXPECT_EQ(page["total"], total) << args.dump();
          }
        }
      }
    }
  }
};

// With no arguments the page holds 50 leads while the total still counts all 60.
TEST_F(Leads, RegisterWithoutArgumentsGivesTheFiftyNewestTiesByHigherId) {
  std::vector<int64_t> made;
  // Pairs of leads share a creation second, so the id decides within each pair.
  for (int i = 0; i < 60; ++i)
    made.push_back(raw_lead({{"created_at", iso_from_epoch(test::kFixedNow - 1000 + i / 2)}}));
  json page = list(json::object());
  EXPECT_EQ(page["total"], 60);
  ASSERT_EQ(page["items"].size(), 50u);
  // Leads are made oldest first and ids grow, so reading `made` backwards gives newest first with
  // the higher id ahead inside a pair: leads 59 down to 10.
  std::vector<int64_t> expected(made.rbegin(), made.rbegin() + 50);
  EXPECT_EQ(ids(json::object()), expected);
  EXPECT_EQ(page["items"][0]["stage_key"], "new");
  EXPECT_EQ(page["items"][0]["open_tasks"], 0);
}

// Three leads chosen so that each filter tells them apart: a is open, owned by the agent and one
// day old; b is open, owned by the admin and ten days old; c is lost, without an owner and twenty
// days old.
TEST_F(Leads, RegisterFiltersCombineAndIgnoreMalformedValues) {
  const int64_t a = raw_lead({{"full_name", "Alisher Karimov"},
                              {"phone", "+998901234567"},
                              {"owner_id", agent_id},
                              {"source_id", source_id},
                              {"course_id", course_id},
                              {"temperature", "hot"},
                              {"tags", {"vip", "evening"}},
                              {"district", "Chilonzor"},
                              {"created_at", days_ago(1)},
                              {"last_contact_at", days_ago(1)}});
  const int64_t b = raw_lead({{"full_name", "Dilnoza Rahimova"},
                              {"phone", "+998 71 200 00 00"},
                              {"student_name", "Ali"},
                              {"stage_id", stage_ids["trial"]},
                              {"owner_id", admin_id},
                              {"temperature", "cold"},
                              {"tags", {"vip2"}},
                              {"email", "d@mail.uz"},
                              {"created_at", days_ago(10)}});
  const int64_t c = raw_lead({{"full_name", "Bobur 7 Tosh"},
                              {"stage_id", stage_ids["lost"]},
                              {"course_id", cheap_course_id},
                              {"tags", {"a\"b"}},
                              {"created_at", days_ago(20)},
                              {"last_contact_at", days_ago(2)}});
  // A filter value of the wrong type is ignored, not refused: a stage key of 7, a course of 1.5,
  // an owner of "3" and 5.0 days each leave all three leads in. A mixed list keeps its good
  // entries, so sources {source_id, "x"} still find a. `unassigned` wins over `owner_id` only when
  // it is exactly true; false or 1 leaves the owner filter to decide.
  struct Case {
    json args;
    std::vector<int64_t> expected;
  } cases[] = {
      {{{"q", "alisher"}}, {a}},
      {{{"q", "  chilonzor "}}, {a}},
      {{{"q", "%%"}}, {a, b, c}},
      {{{"q", ""}}, {a, b, c}},
      {{{"q", "Ali"}}, {a, b}},  // student name
      {{{"q", "Ali 7"}}, {}},    // one digit: names only, and no name holds "Ali 7"
      {{{"q", "90 12"}}, {a}},   // four digits searched in the cleaned phone
      {{{"q", "7120"}}, {b}},
      {{{"q", "d@mail"}}, {b}},
      {{{"q", "B_bur"}}, {c}},  // an underscore matches any one character
      {{{"stage_keys", {"trial", "lost"}}}, {b, c}},
      {{{"stage_keys", json::array()}}, {a, b, c}},
      {{{"stage_keys", {7}}}, {a, b, c}},
      {{{"stage_kind", "lost"}}, {c}},
      {{{"stage_kind", "open"}}, {a, b}},
      {{{"source_ids", {source_id, "x"}}}, {a}},
      {{{"course_ids", {course_id, cheap_course_id}}}, {a, c}},
      {{{"course_ids", {1.5}}}, {a, b, c}},
      {{{"unassigned", true}, {"owner_id", agent_id}}, {c}},
      {{{"unassigned", false}, {"owner_id", agent_id}}, {a}},
      {{{"unassigned", 1}, {"owner_id", admin_id}}, {b}},
      {{{"owner_id", "3"}}, {a, b, c}},
      {{{"temperature", {"hot", "cold"}}}, {a, b}},
      {{{"tags", {"vip"}}}, {a}},
      {{{"tags", {"vip", "vip2"}}}, {a, b}},
      {{{"tags", {"a\"b"}}}, {}},  // searched as ab
      {{{"tags", json::array()}}, {a, b, c}},
      {{{"created_days", 5}}, {a}},
      {{{"created_days", 15}, {"stage_kind", "open"}}, {a, b}},
      {{{"created_days", 5.0}}, {a, b, c}},
      {{{"silent_days", 5}}, {b}},     // b never contacted, created 10 days ago
      {{{"silent_days", 1}}, {b, c}},  // a was reached exactly one day ago
      {{{"q", "o"}, {"stage_kind", "open"}, {"owner_id", admin_id}}, {b}},
  };
  // Only membership is checked here, hence the sorting on both sides. The total must agree with
  // the list because three leads always fit on one page.
  for (const Case& k : cases) {
    json page = list(k.args);
    std::vector<int64_t> got;
    for (const json& l : page["items"]) got.push_back(l["id"].get<int64_t>());
    EXPECT_EQ(sorted(got), sorted(k.expected)) << k.args.dump();
    EXPECT_EQ(page["total"], k.expected.size()) << k.args.dump();
  }
}

TEST_F(Leads, TagSearchMatchesStoredTagsWithoutTheirQuotes) {
  const int64_t ab = raw_lead({{"tags", {"ab"}}});
  raw_lead({{"tags", {"vip2"}}});
  // The quote is taken out of the tag asked for, so a"b is looked up as ab and finds the lead
  // tagged ab.
  EXPECT_EQ(ids({{"tags", {"a\"b"}}}), std::vector<int64_t>{ab});
  // Tags are stored as JSON text, and the pattern keeps the quotes around the word. That is what
  // stops a search for vip from finding "vip2".
  EXPECT_EQ(tag_like_pattern("vip"), "%\"vip\"%");
}

TEST_F(Leads, PhoneDigitsAreSearchedWithoutPlusSignsAndBlanks) {
  const int64_t plain = raw_lead({{"phone", "+998901234567"}});
  const int64_t blanks = raw_lead({{"phone", " 90 12 34"}});
  const int64_t plus = raw_lead({{"phone", "90+12+34"}});
  raw_lead({{"phone", "90-12-34"}});
  const int64_t leading = raw_lead({{"phone", "+ 901234"}});
  // Only "+" and blanks are taken out of a stored phone: dashes stay and break the run.
  EXPECT_EQ(sorted(ids({{"q", "9012"}})), sorted({plain, blanks, plus, leading}));
  // The typed text gives up everything but its digits, so "(90) 12-34" becomes 901234. The stored
  // side is cleaned less, which is why the lead with dashes is found by neither search.
  EXPECT_EQ(sorted(ids({{"q", "(90) 12-34"}})), sorted({plain, blanks, plus, leading}));
  EXPECT_EQ(ids({{"q", "34"}}), std::vector<int64_t>{});  // two digits: no phone search
}

// A negative number of days acts as zero: the lead made at this very second is in and the one a
// second older is out. Taken literally, -3 would put the start three days ahead and list nothing.
TEST_F(Leads, CreatedDaysBelowZeroCountsFromThisSecond) {
  const int64_t now = raw_lead({{"created_at", now_iso()}});
  raw_lead({{"created_at", seconds_from_now(-1)}});
  EXPECT_EQ(ids({{"created_days", -3}}), std::vector<int64_t>{now});
}

// 2005 leads are five more than the largest page, so the cap of 2000 shows. Whole limits are
// brought into the range 1 to 2000; a limit of another type, even 25.0 or "25", gives the default
// 50. An offset of 1990 with a limit of 100 leaves 2005 - 1990 = 15.
TEST_F(Leads, RegisterPagingLimitsAndOffsets) {
  for (int i = 0; i < 2005; ++i) raw_lead({{"created_at", iso_from_epoch(test::kFixedNow - i)}});
  struct Case {
    json args;
    size_t size;
  } cases[] = {
      {{{"limit", 0}}, 1},       {{{"limit", -4}}, 1},
      {{{"limit", 5000}}, 2000}, {{{"limit", 25.0}}, 50},
      {{{"limit", "25"}}, 50},   {{{"limit", 7}}, 7},
      {{{"offset", 2000}}, 5},   {{{"offset", 1990}, {"limit", 100}}, 15},
  };
  for (const Case& k : cases) {
    json page = list(k.args);
    EXPECT_EQ(page["items"].size(), k.size) << k.args.dump();
    EXPECT_EQ(page["total"], 2005) << k.args.dump();
  }
  // An offset below zero starts at the first lead.
  EXPECT_EQ(ids({{"offset", -10}, {"limit", 3}}), ids({{"limit", 3}}));
  // Neighbouring pages join without a gap or a repeat: the one lead at offset 1 is the second lead
  // of a page of two.
  EXPECT_EQ(ids({{"offset", 1}, {"limit", 1}}).front(), ids({{"limit", 2}}).back());
}

// The three leads are inserted low, high, mid, which is none of the orders expected below, so
// insertion order cannot pass for a sort.
TEST_F(Leads, RegisterSortsByKnownKeysAndNullsLast) {
  const int64_t low = raw_lead({{"score", 20},
                                {"student_age", 9},
                                {"stage_id", stage_ids["trial"]},
                                {"created_at", days_ago(3)},
                                {"owner_id", agent_id}});
  const int64_t high = raw_lead({{"score", 90}, {"stage_id", stage_ids["contacted"]}, {"created_at", days_ago(1)}});
  const int64_t mid = raw_lead({{"score", 50},
                                {"student_age", 12},
                                {"stage_id", stage_ids["lost"]},
                                {"created_at", days_ago(2)},
                                {"owner_id", admin_id}});
  // An unknown key raises no error: the leads come oldest first, and a leading "-" still turns
  // that round, even when nothing follows it. `stage` follows the position of the stage in the
  // pipeline (contacted, trial, lost), not its name, and `stage_name` is taken as the same key.
  struct Case {
    std::string sort;
    std::vector<int64_t> expected;
  } cases[] = {
      {"-score", {high, mid, low}},
      {"score", {low, mid, high}},
      {"stage", {high, low, mid}},
      {"-stage_name", {mid, low, high}},
      {"student_age", {low, mid, high}},   // no age: last
      {"-student_age", {mid, low, high}},  // no age: last in both directions
      {"owner", {low, mid, high}},         // "aziz Person", "malika Person", then no owner
      {"-", {high, mid, low}},
      {"xyz", {low, mid, high}},
      {"-xyz", {high, mid, low}},
      {"score; DROP TABLE leads", {low, mid, high}},
  };
  for (const Case& k : cases) EXPECT_EQ(ids({{"sort", k.sort}}), k.expected) << k.sort;
  // The sort text with a DROP in it was taken as one more unknown key; the table and its three
  // leads are still there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 3);
}

// Of 2300 leads a quarter are lost (575) and half have the source (1150). Offset 1180 therefore
// lies inside the larger results and past the end of the two smaller ones, where the page must be
// empty and the total unchanged.
TEST_F(Leads, LargeAndSmallResultsPageAlikeInEveryOrder) {
  // More leads than the register lists by id, so both of its ways to find a page are used.
  fill_register(2300);
  // The first three keep more leads than the register lists by id, the last two fewer.
  expect_pages_as_plain({json::object(),
                         {{"temperature", {"warm"}}},
                         {{"stage_keys", {"new", "lost"}}},
                         {{"source_ids", {source_id}}},
                         {{"stage_keys", {"lost"}}}},
                        {0, 37, 1180});
}

// With 300 leads, offset 290 leaves a page of ten and offset 300 an empty one. The lost filter
// keeps 75, so offset 37 gives a short page of 38 and the two higher offsets give none.
TEST_F(Leads, ASmallRegisterPagesAlikeWithAndWithoutFilters) {
  // Fewer leads than the register lists by id: the unfiltered register walks its order's
  // index, a filter that keeps every lead (all are younger than ten years) is sorted from
  // its ids; the pages are the same.
  fill_register(300);
  // `created_days` has no condition of its own in `expect_pages_as_plain`; the plain query runs
  // unfiltered there, which is correct because the filter keeps all 300 leads.
  expect_pages_as_plain({json::object(), {{"created_days", 3650}}, {{"stage_keys", {"lost"}}}}, {0, 37, 290, 300});
}

TEST_F(Leads, SearchTextNeverBecomesSql) {
  raw_lead({{"full_name", "O'Brien"}});
  // "O'Brien" rightly finds its one lead, so the bound is at most one and not zero.
  for (const char* q : {"'; DROP TABLE leads; --", "O'Brien", "\") OR 1=1 --", "%' OR '1'='1"}) {
    json page = list({{"q", q}});
    EXPECT_LE(page["total"].get<int64_t>(), 1) << q;
  }
  // The apostrophe is searched as a letter of the name, neither dropped nor doubled.
  EXPECT_EQ(list({{"q", "O'Brien"}})["total"], 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 1);
}

// Nine digits get +998 in front and twelve digits starting with 998 get a plus; other numbers are
// only trimmed and keep their punctuation. The key is the last nine digits, or all of them when
// there are fewer: "+7 912 345 67 89" has eleven digits and keeps 123456789. Numbers stored
// differently, such as 8901234567 and +998901234567, can therefore share a key.
TEST_F(Leads, PhoneStoredFormAndDuplicateKey) {
  struct Case {
    const char* typed;
    const char* stored;
    const char* key;
  } cases[] = {
      {"90 123 45 67", "+998901234567", "901234567"},
      {"998901234567", "+998901234567", "901234567"},
      {"+998 (90) 123-45-67", "+998901234567", "901234567"},
      {"8901234567", "8901234567", "901234567"},  // ten digits starting with 8 stay as typed
      {"  12-34-56 ", "12-34-56", "123456"},
      {"+7 912 345 67 89", "+7 912 345 67 89", "123456789"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalise_lead_phone(c.typed), c.stored) << c.typed;
    EXPECT_EQ(phone_key(c.typed), c.key) << c.typed;
  }
}

// The same number is stored in two spellings by turns, so both must come down to one key. With 21
// matches and a cap of 20, the oldest is the one left out.
TEST_F(Leads, DuplicatesShareTheKeyNewestFirstAtMostTwenty) {
  std::vector<int64_t> same;
  for (int i = 0; i < 21; ++i)
    same.push_back(raw_lead({{"phone", i % 2 ? "+998901234567" : "+998 90 123 45 67"},
                             {"created_at", iso_from_epoch(test::kFixedNow - 100 + i)}}));
  raw_lead({{"phone", "+998.90.123.45.67"}});  // a dot stays in the key and matches no number
  raw_lead({{"phone", "+998907654321"}});
  json found = call("leads.duplicates", {{"phone", "(90) 123-45-67"}}, agent);
  ASSERT_EQ(found.size(), 20u);
  EXPECT_EQ(found[0]["id"], same[20]);
  EXPECT_EQ(found[1]["id"], same[19]);
  for (const json& l : found) EXPECT_NE(l["id"], same[0]);
  // A number that nobody has, and a call without a phone, both answer an empty list and not an
  // error.
  EXPECT_EQ(call("leads.duplicates", {{"phone", "123456"}}, agent), json::array());
  EXPECT_EQ(call("leads.duplicates", json::object(), agent), json::array());
  // Dots are dropped from the phone that is asked about but not from a stored one. This search
  // finds the same twenty leads and still not the one stored with dots.
  EXPECT_EQ(call("leads.duplicates", {{"phone", "90.123.45.67"}}, agent).size(), 20u);
}

// A number under nine digits must match whole: 1234567 equals the digits of "123-45-67", while
// "9123-45-67" merely ends in them and is not a duplicate.
TEST_F(Leads, ShortNumbersMatchOnlyTheSameCleanedDigits) {
  const int64_t seven = raw_lead({{"phone", "123-45-67"}});
  raw_lead({{"phone", "9123-45-67"}});
  json found = call("leads.duplicates", {{"phone", "1234567"}}, agent);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["id"], seven);
}

// Pins the defaults of a new lead, so a change to any of them shows here. The name is stored
// without its outer blanks.
TEST_F(Leads, CreatingWithOnlyANameFillsTheDefaults) {
  json lead = create({{"full_name", "  Kamola Yusupova "}});
  EXPECT_EQ(lead["full_name"], "Kamola Yusupova");
  EXPECT_EQ(lead["stage_key"], "new");
  EXPECT_EQ(lead["phone"], "");
  EXPECT_EQ(lead["contact_kind"], "parent");
  EXPECT_EQ(lead["language"], "uz");
  EXPECT_EQ(lead["score"], 45);  // scored at once: a new lead with no sign either way
  EXPECT_EQ(lead["temperature"], "warm");
  EXPECT_EQ(lead["value"], 0);
  EXPECT_EQ(lead["tags"], json::array());
  EXPECT_EQ(lead["consent_sms"], true);
  EXPECT_EQ(lead["consent_email"], true);
  EXPECT_EQ(lead["app_installed"], false);
  EXPECT_EQ(lead["do_not_contact"], false);
  EXPECT_EQ(lead["owner_id"], nullptr);
  EXPECT_EQ(lead["created_at"], "2026-12-08T11:53:00Z");
  EXPECT_EQ(lead["stage_changed_at"], lead["created_at"]);
  // Creation writes the first timeline entry itself, under the person who made the lead. Its body
  // is empty because the lead has no source to name.
  json entry = query_row(db(), "SELECT * FROM activities WHERE lead_id = ?1", {json_param(lead["id"])});
  EXPECT_EQ(entry["kind"], "created");
  EXPECT_EQ(entry["title"], "Lead created");
  EXPECT_EQ(entry["body"], "");
  EXPECT_EQ(entry["user_id"], agent_id);
}

// A call without a `lead` object is answered like one with a blank name. An unreadable date is
// refused, where a malformed filter in the register would be ignored.
TEST_F(Leads, CreationRefusesANameOfBlanksAndAnUnknownStageWritingNothing) {
  EXPECT_EQ(call_error("leads.create", {{"lead", {{"full_name", "   "}}}}, agent), "invalid: A lead needs a name.");
  EXPECT_EQ(call_error("leads.create", json::object(), agent), "invalid: A lead needs a name.");
  EXPECT_EQ(call_error("leads.create", {{"lead", {{"full_name", "X"}, {"stage_key", "paid"}}}}, agent),
            "invalid: There is no stage `paid`.");
  EXPECT_EQ(call_error("leads.create", {{"lead", {{"full_name", "X"}, {"created_at", "yesterday"}}}}, agent),
            "invalid: `created_at` is not a valid date and time.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
}

// Types are checked strictly when a lead is written: 0 is not false, and 3.0 or "3" is not a whole
// number. A right type naming nothing is refused too, with a different kind of error: `invalid`
// for a person who is not on the team, even one who used to be, and `not_found` for a course or
// source.
TEST_F(Leads, CreationRefusesAWrongTypedFieldOrAMissingRecordWritingNothing) {
  const int64_t gone = former_member();
  struct Case {
    json lead;
    const char* error;
  } cases[] = {
      {{{"consent_sms", 0}}, "invalid: `consent_sms` must be true or false."},
      {{{"consent_sms", "false"}}, "invalid: `consent_sms` must be true or false."},
      {{{"consent_email", "no"}}, "invalid: `consent_email` must be true or false."},
      {{{"app_installed", 1}}, "invalid: `app_installed` must be true or false."},
      {{{"imported", "yes"}}, "invalid: `imported` must be true or false."},
      {{{"owner_id", "3"}}, "invalid: `owner_id` must be a whole number."},
      {{{"owner_id", 3.0}}, "invalid: `owner_id` must be a whole number."},
      {{{"owner_id", true}}, "invalid: `owner_id` must be a whole number."},
      {{{"owner_id", {3}}}, "invalid: `owner_id` must be a whole number."},
      {{{"student_age", "12"}}, "invalid: `student_age` must be a whole number."},
      {{{"course_id", "1"}}, "invalid: `course_id` must be a whole number."},
      {{{"source_id", 1.5}}, "invalid: `source_id` must be a whole number."},
      {{{"value", "1500000"}}, "invalid: `value` must be a whole number."},
      {{{"value", true}}, "invalid: `value` must be a whole number."},
      {{{"tags", "vip"}}, "invalid: `tags` must be a list of texts."},
      {{{"tags", {"vip", 5}}}, "invalid: `tags` must be a list of texts."},
      {{{"stage_key", 5}}, "invalid: `stage_key` must be a text."},
      {{{"phone", 901234567}}, "invalid: `phone` must be a text."},
      {{{"email", false}}, "invalid: `email` must be a text."},
      {{{"note", {{"text", "x"}}}}, "invalid: `note` must be a text."},
      {{{"owner_id", 999999}}, "invalid: That person is not on the team."},
      {{{"owner_id", gone}}, "invalid: That person is not on the team."},
      {{{"course_id", 999999}}, "not_found: That record no longer exists."},
      {{{"source_id", 999999}}, "not_found: That record no longer exists."},
  };
  for (Case& c : cases) {
    // Each case gets a good name, so the refusal can only come from the field under test.
    c.lead["full_name"] = "Typed";
    EXPECT_EQ(call_error("leads.create", {{"lead", c.lead}}, agent), c.error) << c.lead.dump();
  }
  // A row of an import goes through the same type check and fails with the same words.
  EXPECT_EQ(call_error("leads.import", {{"rows", {{{"full_name", "Row"}, {"owner_id", "3"}}}}}, agent),
            "invalid: `owner_id` must be a whole number.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  // Null keeps the meaning of an absent field.
  json lead = create({{"full_name", "Nulls"},
                      {"owner_id", nullptr},
                      {"consent_sms", nullptr},
                      {"tags", nullptr},
                      {"student_age", nullptr},
                      {"value", nullptr}});
  EXPECT_EQ(lead["owner_id"], nullptr);
  EXPECT_EQ(lead["consent_sms"], true);
  EXPECT_EQ(lead["tags"], json::array());
  EXPECT_EQ(lead["value"], 0);
  EXPECT_EQ(create({{"full_name", "Owned"}, {"owner_id", admin_id}})["owner_id"], admin_id);
}

TEST_F(Leads, ASearchLongerThanAnyoneTypesIsRefused) {
  raw_lead({{"full_name", std::string(200, 'a')}});
  // The blanks at both ends are trimmed before the length is counted: 202 characters come in and
  // 200 are searched.
  EXPECT_EQ(call("leads.list", {{"q", " " + std::string(200, 'a') + " "}}, agent)["total"], 1);
  // Counted in characters, not bytes: 200 letters of two bytes each are still a search.
  std::string cyrillic;
  for (int i = 0; i < 200; ++i) cyrillic += "ж";
  EXPECT_EQ(call("leads.list", {{"q", cyrillic}}, agent)["total"], 0);
  // The million percent signs must be refused for their length as typed. Were wildcards taken out
  // first, nothing would be left and the search would list every lead, as "%%" does.
  for (const std::string& q : {std::string(201, 'a'), std::string(1 << 20, '%')})
    EXPECT_EQ(call_error("leads.list", {{"q", q}}, agent), "invalid: The search text is longer than 200 characters.");
}

// 10:00 at +05:00 is 05:00 in UTC, and the fraction of a second is cut off. The given instant
// dates the creation, the stage and the first timeline entry, while `updated_at` keeps the time of
// the call.
TEST_F(Leads, CreationStoresTheGivenInstantInUtcAndDatesTheFirstEntryByIt) {
  json lead = create({{"full_name", "Old enquiry"}, {"created_at", "2026-11-01T10:00:00.750+05:00"}});
  EXPECT_EQ(lead["created_at"], "2026-11-01T05:00:00Z");
  EXPECT_EQ(lead["stage_changed_at"], "2026-11-01T05:00:00Z");
  EXPECT_EQ(lead["updated_at"], "2026-12-08T11:53:00Z");
  EXPECT_EQ(query_text(db(), "SELECT created_at FROM activities WHERE lead_id = ?1", {json_param(lead["id"])}),
            "2026-11-01T05:00:00Z");
}

// A value counts only when it is a whole number above zero. Otherwise the price of the course is
// used, 900000 or 300000 here, and 0 when there is no course. So 450000.5 is not refused like a
// text would be, but gives way to the 900000 of its course.
TEST_F(Leads, CreationValueFollowsTheCourseUnlessAPositiveWholeValueIsGiven) {
  struct Case {
    json lead;
    int64_t value;
  } cases[] = {
      {{{"value", 0}, {"course_id", course_id}}, 900000},
      {{{"value", 450000}, {"course_id", course_id}}, 450000},
      {{{"value", 450000.5}, {"course_id", course_id}}, 900000},
      {{{"value", -5}}, 0},
      {{{"value", nullptr}, {"course_id", cheap_course_id}}, 300000},
      {{{"value", 12}}, 12},
  };
  for (Case& c : cases) {
    c.lead["full_name"] = "Valued";
    EXPECT_EQ(create(c.lead)["value"], c.value) << c.lead.dump();
  }
}

TEST_F(Leads, CreationReadsEveryFieldOfTheLeadObject) {
  json lead = create({{"full_name", "Full"},
                      {"phone", "90 123 45 67"},
                      {"email", " a@b.uz "},
                      {"contact_kind", "student"},
                      {"student_name", "Said"},
                      {"student_age", 12},
                      {"school", "No. 5"},
                      {"district", "Yunusobod"},
                      {"course_id", course_id},
                      {"source_id", source_id},
                      {"stage_key", "enrolled"},
                      {"language", "ru"},
                      {"tags", {"vip", " evening "}},
                      {"note", "call after six"},
                      {"app_installed", true},
                      {"consent_sms", false},
                      {"consent_email", nullptr},
                      {"do_not_contact", true},
                      {"external_id", "ext-1"}});
  EXPECT_EQ(lead["phone"], "+998901234567");
  EXPECT_EQ(lead["email"], "a@b.uz");
  EXPECT_EQ(lead["contact_kind"], "student");
  EXPECT_EQ(lead["student_age"], 12);
  EXPECT_EQ(lead["stage_key"], "enrolled");
  // Tags are stored exactly as given, blanks included, unlike the e-mail, which is trimmed.
  EXPECT_EQ(lead["tags"], json({"vip", " evening "}));
  EXPECT_EQ(lead["consent_sms"], false);
  EXPECT_EQ(lead["consent_email"], true);  // null: the default
  EXPECT_EQ(lead["app_installed"], true);
  EXPECT_EQ(lead["do_not_contact"], false);  // never read from the lead object
  EXPECT_EQ(lead["external_id"], "ext-1");
  EXPECT_EQ(lead["source_name"], "Instagram");
  EXPECT_EQ(query_text(db(), "SELECT body FROM activities WHERE lead_id = ?1", {json_param(lead["id"])}),
            "From Instagram");
  // The event's body joins the names of the source and the course, and its data carries just the
  // id of the lead.
  json ev = last_event();
  EXPECT_EQ(ev["kind"], "lead.created");
  EXPECT_EQ(ev["title"], "New lead: Full");
  EXPECT_EQ(ev["body"], "Instagram · IELTS preparation");
  EXPECT_EQ(ev["data"], json({{"lead_id", lead["id"]}}));
}

TEST_F(Leads, NewLeadNoticeGoesToTheOwnerOrEveryoneButNeverToTheCreatorOwner) {
  struct Case {
    json owner;
    bool notice;
    json notice_user;
  } cases[] = {
      {agent_id, false, nullptr},  // the agent creates a lead for themselves
      {nullptr, true, nullptr},    // no owner: everyone
      {admin_id, true, admin_id},  // for another owner: that owner
  };
  for (const Case& c : cases) {
    // Notices from the case before would spoil the count, so each case starts with none.
    execute_sql(db(), "DELETE FROM notices");
    json lead = {{"full_name", "Noticed"}};
    // For a lead without an owner the field is left out altogether, as a form would, and not sent
    // as null.
    if (!c.owner.is_null()) lead["owner_id"] = c.owner;
    create(lead);
    EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), c.notice ? 1 : 0) << c.owner;
    if (c.notice) {
      json n = query_row(db(), "SELECT * FROM notices");
      EXPECT_EQ(n["user_id"], c.notice_user);
      EXPECT_EQ(n["title"], "New lead: Noticed");
    }
  }
}

// The admin owns this lead and did not create it, which would normally bring a notice, as in the
// test above. The `imported` mark silences that: the event names no user and is not to be
// notified.
TEST_F(Leads, AnImportedLeadObjectIsCreatedQuietly) {
  json lead = create({{"full_name", "From a sheet"}, {"imported", true}, {"owner_id", admin_id}});
  json ev = last_event();
  EXPECT_EQ(ev["title"], "Imported: From a sheet");
  EXPECT_EQ(ev["user_id"], nullptr);
  EXPECT_EQ(ev["notify"], false);
  EXPECT_EQ(ev["data"], json({{"imported", true}, {"lead_id", lead["id"]}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 0);
}

// The answer leaves out the lead just created: "Again" shares its key with one older lead and gets
// one duplicate, not two.
TEST_F(Leads, CreateAnswersTheOtherLeadsWithTheSamePhone) {
  const int64_t older = raw_lead({{"phone", "+998901234567"}});
  json answer = call("leads.create", {{"lead", {{"full_name", "Again"}, {"phone", "901234567"}}}}, agent);
  ASSERT_EQ(answer["duplicates"].size(), 1u);
  EXPECT_EQ(answer["duplicates"][0]["id"], older);
  answer = call("leads.create", {{"lead", {{"full_name", "Short"}, {"phone", "12345"}}}}, agent);
  EXPECT_EQ(answer["duplicates"], json::array());
  answer = call("leads.create", {{"lead", {{"full_name", "Fresh"}, {"phone", "+998 93 000 11 22"}}}}, agent);
  EXPECT_EQ(answer["duplicates"], json::array());
}

TEST_F(Leads, ImportCountsCreatedAndSkippedRows) {
  raw_lead({{"phone", "+998935550011"}});
  json rows = json::array({
      {{"full_name", "Anvar"}, {"phone", "+998 90 111 22 33"}},
      {{"full_name", "Anvar again"}, {"phone", "901112233"}},  // the same number written differently
      {{"full_name", "Known"}, {"phone", "93 555 00 11"}},     // already in the register
      {{"full_name", "Short one"}, {"phone", "12-34"}},
      {{"full_name", "Short two"}, {"phone", "1234"}},  // short numbers are never duplicates
      {{"phone", "+998977777777"}},                     // no name
      {{"full_name", "   "}},
      {{"full_name", "No phone"}, {"course_id", course_id}, {"source_id", source_id}},
      "not an object",
  });
  json answer = call("leads.import", {{"rows", rows}}, agent);
  // Created are Anvar, both short numbers and the row without a phone. Skipped are the repeated
  // number, the one already in the register, the two rows without a usable name and the entry that
  // is no object: 4 and 5 of nine rows. With the lead that was there before, the register then
  // holds 5.
  EXPECT_EQ(answer, json({{"created", 4}, {"skipped", 5}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 5);
  EXPECT_EQ(query_text(db(), "SELECT phone FROM leads WHERE full_name = 'No phone'"), "");
  EXPECT_EQ(count("SELECT value FROM leads WHERE full_name = 'No phone'"), 900000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities WHERE title = 'Lead created'"), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 0);
  // The whole sheet raises a single event that names no lead, and no notices, whereas each lead
  // still gets its own timeline entry.
  EXPECT_EQ(events_of("lead.created"), 1);
  json ev = last_event();
  EXPECT_EQ(ev["title"], "4 leads imported");
  EXPECT_EQ(ev["lead_id"], nullptr);
  EXPECT_EQ(ev["notify"], false);
  EXPECT_EQ(ev["data"], json({{"imported", 4}}));
}

// A sheet is scored and put in the search index once it is in, not row by row: each lead
// holds the score it gets when scored alone, and a name search finds it through the index. A
// sheet that fails leaves the index following every new lead as before.
TEST_F(Leads, ImportedLeadsAreScoredAndSearchableLikeLeadsAddedOneByOne) {
  json rows = json::array({
      {{"full_name", "Zarina Qodirova"},
       {"phone", "+998 90 333 44 55"},
       {"app_installed", true},
       {"source_id", source_id}},
      {{"full_name", "Old Enquiry"}, {"created_at", days_ago(20)}, {"tags", {"vip"}}},
      {{"full_name", "Price Asker"}, {"course_id", course_id}, {"tags", {"price question"}}, {"stage_key", "trial"}},
  });
  ASSERT_EQ(call("leads.import", {{"rows", rows}}, agent)["created"], 3);
  std::set<int64_t> scores;
  // `lead_score` computes the score afresh from the stored lead, so this compares what the import
  // wrote with what scoring one lead by itself would give.
  for (const json& lead : query_rows(db(), "SELECT id, score, temperature FROM leads")) {
    const LeadScore alone = lead_score(db(), lead_by_id(db(), lead["id"].get<int64_t>()));
    EXPECT_EQ(lead["score"], alone.score) << lead.dump();
    EXPECT_EQ(lead["temperature"], alone.temperature) << lead.dump();
    scores.insert(lead["score"].get<int64_t>());
  }
  EXPECT_EQ(scores.size(), 3u);  // none left at the score a lead is inserted with

  // The index's own answer: every trigram of the (ASCII) word.
  auto indexed = [&](const std::string& word) {
    std::string match;
    // Builds a query that needs each three-letter piece of the word: "Later" becomes "Lat" AND
    // "ate" AND "ter". Asking the index table directly matters, because a search through
    // `leads.list` alone would not prove that the index holds the row.
    for (size_t i = 0; i + 3 <= word.size(); ++i) match += (i ? " AND \"" : "\"") + word.substr(i, 3) + "\"";
    return query_int(db(), "SELECT COUNT(*) FROM leads_fts WHERE leads_fts MATCH ?1", {match});
  };
  EXPECT_EQ(indexed("Qodirova"), 1);
  EXPECT_EQ(indexed("903334455"), 1);
  EXPECT_EQ(ids({{"q", "Qodirova"}}).size(), 1u);

  const json bad = json::array({{{"full_name", "Fine Later"}}, {{"full_name", "Bad"}, {"stage_key", "nowhere"}}});
  EXPECT_FALSE(call_error("leads.import", {{"rows", bad}}, agent).empty());
  // "Fine Later" was a good row ahead of the bad one; neither it nor its index entry may remain.
  EXPECT_EQ(indexed("Later"), 0);
  // A lead added by hand after the failed sheet must reach the index, which shows that the failure
  // did not leave the index's upkeep switched off.
  call("leads.create", {{"lead", {{"full_name", "Walked Inafter"}}}}, agent);
  EXPECT_EQ(indexed("Inafter"), 1);
}

// A sheet's leads are written with their scores, so the rescoring after them has nothing to
// write: with it switched off, every lead still holds the score it gets when scored alone.
TEST_F(Leads, ImportedLeadsAreWrittenWithTheirScores) {
  insert_row(db(), "sources", {{"key", "referral"}, {"name", "A friend's word"}});
  const int64_t referral = query_int(db(), "SELECT id FROM sources WHERE key = 'referral'");
  // Puts in a scorer that does nothing and keeps the one it replaces, so any score found below was
  // written by the insert itself.
  const LeadsScorer kept = set_leads_scorer([](Db&, int64_t) {});
  json rows = json::array({
      {{"full_name", "Zarina Qodirova"}, {"app_installed", true}, {"source_id", source_id}},
      {{"full_name", "Old Enquiry"}, {"created_at", days_ago(20)}, {"tags", {"VIP"}}},
      {{"full_name", "Week Old"}, {"created_at", days_ago(8)}, {"source_id", referral}},
      {{"full_name", "Price Asker"}, {"course_id", course_id}, {"tags", {"price question"}}, {"stage_key", "trial"}},
      {{"full_name", "Given Value"}, {"value", 850000}, {"stage_key", "qualified"}},
      {{"full_name", "Already In"}, {"stage_key", "enrolled"}, {"course_id", cheap_course_id}},
      {{"full_name", "Gone Elsewhere"}, {"stage_key", "lost"}},
  });
  const json answer = call("leads.import", {{"rows", rows}}, agent);
  // The real scorer goes back before the first ASSERT. An ASSERT that fails leaves the test at
  // once, and the empty scorer would then stay in place for whatever runs next.
  set_leads_scorer(kept);
  ASSERT_EQ(answer["created"], 7);
  std::set<std::string> temperatures;
  for (const json& lead : query_rows(db(), "SELECT id, full_name, score, temperature FROM leads")) {
    const LeadScore alone = lead_score(db(), lead_by_id(db(), lead["id"].get<int64_t>()));
    EXPECT_EQ(lead["score"], alone.score) << lead.dump();
    EXPECT_EQ(lead["temperature"], alone.temperature) << lead.dump();
    temperatures.insert(lead["temperature"].get<std::string>());
  }
  // The rows were chosen to reach all three temperatures. If they all came out alike, the
  // comparison above could pass on a default.
  EXPECT_EQ(temperatures, std::set<std::string>({"cold", "hot", "warm"}));
}

// A long sheet is written many leads a statement: each lead still gets its own timeline entry (its
// source's name), its own row in the search index and the next id, however the skipped rows fall.
TEST_F(Leads, EveryLeadOfALongSheetGetsItsOwnEntryAndIndexRow) {
  json rows = json::array();
  for (int i = 0; i < 301; ++i) {
    // Every seventh row repeats the number of the row before it.
    const int number = i % 7 == 6 ? i - 1 : i;
    // Row 6 carries the number of row 5, row 13 that of row 12, and so on. Of 301 rows that makes
    // 301 / 7 = 43 skipped and 258 created.
    json row = {{"full_name", "Sheet family " + std::to_string(i)},
                {"phone", "+99890" + std::to_string(1000000 + number)}};
    // The source falls on every third row and the skip on every seventh, so the two drift against
    // each other. Row 6 has a source and is skipped: an entry matched by row number and not by
    // lead would soon carry the wrong body.
    if (i % 3 == 0) row["source_id"] = source_id;
    rows.push_back(row);
  }
  const json answer = call("leads.import", {{"rows", rows}}, agent);
  EXPECT_EQ(answer, json({{"created", 258}, {"skipped", 43}}));
  const std::vector<json> leads = query_rows(db(), "SELECT id, full_name, source_id FROM leads ORDER BY id");
  ASSERT_EQ(leads.size(), 258u);
  for (size_t i = 0; i < leads.size(); ++i) {
    const int64_t id = leads[i]["id"].get<int64_t>();
    // Ids run on without gaps, so a skipped row must not use one up.
    EXPECT_EQ(id, leads[0]["id"].get<int64_t>() + static_cast<int64_t>(i));
    const std::vector<json> entries =
        query_rows(db(), "SELECT title, body FROM activities WHERE lead_id = ?1 AND kind = 'created'", {id});
    ASSERT_EQ(entries.size(), 1u) << leads[i].dump();
    EXPECT_EQ(entries[0]["body"], leads[i]["source_id"].is_null() ? "" : "From Instagram") << leads[i].dump();
    // The index row is found by `rowid`, which has to be the id of the lead; a shift by one in a
    // bulk write would put another family's name here.
    EXPECT_EQ(query_text(db(), "SELECT full_name FROM leads_fts WHERE rowid = ?1", {id}), leads[i]["full_name"]);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 258);
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads_fts"), 258);
}

// Rows that are not a list count as an empty sheet. A sheet whose only row is skipped reports that
// row but raises no event either, since nothing was created.
TEST_F(Leads, ImportOfNothingRaisesNoEvent) {
  EXPECT_EQ(call("leads.import", {{"rows", json::array()}}, agent), json({{"created", 0}, {"skipped", 0}}));
  EXPECT_EQ(call("leads.import", {{"rows", "x"}}, agent), json({{"created", 0}, {"skipped", 0}}));
  EXPECT_EQ(call("leads.import", {{"rows", {{{"full_name", "   "}}}}}, agent), json({{"created", 0}, {"skipped", 1}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(Leads, ThreeNewFamiliesGiveOneSummaryEvent) {
  json rows = json::array();
  for (const char* n : {"One", "Two", "Three"}) rows.push_back({{"full_name", n}});
  // None of the three has a phone, and they are still three leads: an empty number is never a
  // duplicate of another empty one.
  EXPECT_EQ(call("leads.import", {{"rows", rows}}, agent)["created"], 3);
  EXPECT_EQ(last_event()["title"], "3 leads imported");
  EXPECT_EQ(events_of("lead.created"), 1);
}

// The bad row comes last, after two good ones, so leads, timeline entries and events must all be
// absent despite the rows that could have landed.
TEST_F(Leads, ImportThatFailsOnARowLandsNothing) {
  json rows = json::array(
      {{{"full_name", "Fine"}}, {{"full_name", "Also fine"}}, {{"full_name", "Bad"}, {"stage_key", "nowhere"}}});
  EXPECT_EQ(call_error("leads.import", {{"rows", rows}}, agent), "invalid: There is no stage `nowhere`.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
}

// The rows of a sheet share their looked-up courses, sources, stages and owners: each row
// still gets its own, and a row naming a missing one fails the sheet after rows that named
// good ones.
TEST_F(Leads, ImportRowsEachGetTheirOwnCourseSourceStageAndOwner) {
  // The second source and the four picks cross their values: courses alternate, while sources and
  // owners change in other patterns. A row that took over what the row before it had looked up
  // would differ in at least one checked field.
  const int64_t walk_in = insert_row(db(), "sources", {{"key", "walk_in"}, {"name", "Walk-in"}});
  const struct {
    int64_t course, source;
    const char* stage;
    int64_t owner, value;
    const char* body;
  } picks[] = {
      {course_id, source_id, "new", agent_id, 900000, "From Instagram"},
      {cheap_course_id, walk_in, "trial", admin_id, 300000, "From Walk-in"},
      {course_id, walk_in, "new", admin_id, 900000, "From Walk-in"},
      {cheap_course_id, source_id, "trial", agent_id, 300000, "From Instagram"},
  };
  json rows = json::array();
  for (const auto& p : picks)
    rows.push_back({{"full_name", "Row " + std::to_string(rows.size())},
                    {"course_id", p.course},
                    {"source_id", p.source},
                    {"stage_key", p.stage},
                    {"owner_id", p.owner}});
  ASSERT_EQ(call("leads.import", {{"rows", rows}}, agent)["created"], 4);
  for (size_t i = 0; i < std::size(picks); ++i) {
    // Each lead is found by its name, "Row 0" to "Row 3", given from the size of the list before
    // the row was added, so the index `i` leads back to its pick.
    const json lead = query_row(db(), "SELECT * FROM leads WHERE full_name = ?1", {"Row " + std::to_string(i)});
    EXPECT_EQ(lead["course_id"], picks[i].course) << i;
    EXPECT_EQ(lead["source_id"], picks[i].source) << i;
    EXPECT_EQ(lead["stage_id"], stage_ids[picks[i].stage]) << i;
    EXPECT_EQ(lead["owner_id"], picks[i].owner) << i;
    // The rows give no value, so this is the price of the row's own course.
    EXPECT_EQ(lead["value"], picks[i].value) << i;
    EXPECT_EQ(query_text(db(), "SELECT body FROM activities WHERE lead_id = ?1", {lead["id"].get<int64_t>()}),
              picks[i].body)
        << i;
  }

  const int64_t gone = former_member();
  const struct {
    json late;
    std::string error;
  } failing[] = {
      {{{"course_id", 999999}}, "not_found: That record no longer exists."},
      {{{"source_id", 999999}}, "not_found: That record no longer exists."},
      {{{"owner_id", gone}}, "invalid: That person is not on the team."},
      {{{"stage_key", "nowhere"}}, "invalid: There is no stage `nowhere`."},
  };
  // The four leads of the first half are already in, so the failing sheets are measured against
  // this count and not against zero.
  const int64_t leads_before = count("SELECT COUNT(*) FROM leads");
  for (const auto& f : failing) {
    const json good = {{"full_name", "Good"},
                       {"course_id", course_id},
                       {"source_id", source_id},
                       {"owner_id", agent_id},
                       {"stage_key", "trial"}};
    json bad = good;
    bad["full_name"] = "Bad";
    for (auto& [k, v] : f.late.items()) bad[k] = v;
    // Two good rows go first so that the shared lookups are already filled when the bad row
    // arrives. The bad row differs from them in its name and one field, and that field alone must
    // fail the sheet.
    EXPECT_EQ(call_error("leads.import", {{"rows", json::array({good, good, bad})}}, agent), f.error) << f.late.dump();
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM leads"), leads_before);
}

TEST_F(Leads, TagsInUseMostUsedFirstThenByText) {
  EXPECT_EQ(call("leads.tags", json::object(), agent), json::array());
  for (int i = 0; i < 3; ++i) raw_lead({{"tags", {"sibling", "evening"}}});
  for (int i = 0; i < 5; ++i) raw_lead({{"tags", {"vip"}}});
  // A tag written twice on one lead counts twice, "Vip" is a different tag from "vip", and the
  // number 7 is no tag at all.
  raw_lead({{"tags", {"Vip", "Vip", 7}}});
  // Three leads get stored text that holds no tags: an empty list with a blank in it, an object
  // and something that is not JSON. They add nothing and do not fail the call; "vip" stays at 5
  // despite the object's key of that name.
  for (const char* stored : {"[ ]", R"({"vip":1})", "not json"})
    execute_sql(db(), "UPDATE leads SET tags_json = ?1 WHERE id = ?2", {stored, raw_lead({})});
  json expected = json::array({{{"count", 5}, {"tag", "vip"}},
                               {{"count", 3}, {"tag", "evening"}},
                               {{"count", 3}, {"tag", "sibling"}},
                               {{"count", 2}, {"tag", "Vip"}}});
  EXPECT_EQ(call("leads.tags", json::object(), agent), expected);
}

// Equal counts are ordered by the bytes of the text and not by alphabet: "B" (0x42) comes before
// "a" (0x61), and the Cyrillic letter, whose first UTF-8 byte is 0xD0, comes after both.
TEST_F(Leads, TextCountsSortStablyByCountThenBytes) {
  TextCounts pairs = {{"b", 1}, {"Я", 2}, {"a", 2}, {"B", 2}, {"c", 9}};
  sort_text_counts(pairs);
  TextCounts expected = {{"c", 9}, {"B", 2}, {"a", 2}, {"Я", 2}, {"b", 1}};
  EXPECT_EQ(pairs, expected);
}

}  // namespace
}  // namespace crm
