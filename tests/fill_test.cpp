// Template filling for one lead, money texts, first words and the instant routines.
#include <gtest/gtest.h>

#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/settings.h"
#include "db/text.h"
#include "fixture.h"
#include "statements.h"

namespace crm {
namespace {

// Gives each test one stage, one owner and one course with a price, written straight into the
// tables, so that the expected texts can name them.
class Fill : public test::Workspace {
 protected:
  void SetUp() override {
    test::Workspace::SetUp();
    stage = insert_row(db(), "stages", {{"key", "new"}, {"name", "New"}});
    owner = insert_row(
        db(), "users",
        {{"username", "dilnoza"}, {"password_hash", ""}, {"full_name", "Dilnoza Karimova"}, {"created_at", now_iso()}});
    course = insert_row(db(), "courses", {{"name", "IELTS Intensive"}, {"price", 1500000}});
  }
  int64_t add_lead(const json& fields) {
    json row = {{"full_name", "Madina Rahimova"},
                {"stage_id", stage},
                {"created_at", now_iso()},
                {"updated_at", now_iso()},
                {"stage_changed_at", now_iso()}};
    // The given fields are merged last and win over the defaults, so a test can replace the name
    // as well as add to the row.
    row.update(fields);
    return insert_row(db(), "leads", row);
  }
  int64_t stage = 0, owner = 0, course = 0;
};

TEST_F(Fill, PlaceholdersTakeTheLeadsValues) {
  // This lead has both a course and a value of its own, so that {{price}} shows which one wins:
  // the course's 1,500,000, not 99.
  const int64_t full =
      add_lead({{"owner_id", owner}, {"course_id", course}, {"value", 99}, {"student_name", "Ali Valiyev"}});
  const int64_t bare = add_lead({{"full_name", "  Bekzod"}, {"value", 250000}});
  // An empty student name is kept and fills in as nothing, while a lead without one falls back to
  // its own first name, as "Bekzod" does below.
  const int64_t empty_student = add_lead({{"student_name", ""}});
  // The course id has no row behind it. The price is then 0, not the lead's own 5, because the
  // lead does name a course.
  const int64_t missing_course = add_lead({{"course_id", 999}, {"value", 5}});
  // The acting user stands in for the manager when the lead has no owner; if that user does not
  // exist either, as with 999, the text says "your manager". A placeholder is recognised with no
  // blanks inside the braces or with one on each side, and in lower case.
  struct Case {
    int64_t lead;
    std::optional<int64_t> acting;
    std::string text;
    std::string filled;
  } cases[] = {
      {full, std::nullopt, "Hello {{ name }}, welcome to {{centre}}!", "Hello Madina, welcome to Kelvara Academy!"},
      {full, std::nullopt, "{{full_name}}/{{student}}/{{course}}/{{price}}/{{branch}}/{{manager}}",
       "Madina Rahimova/Ali/IELTS Intensive/1 500 000 so'm/Ruvorizod branch/Dilnoza"},
      // A lead without a course uses its own value; without an owner the acting user is the manager.
      {bare, owner, "{{name}} {{course}} {{price}} {{ manager }}", "Bekzod our courses 250 000 so'm Dilnoza"},
      {bare, std::nullopt, "{{manager}} {{student}}", "your manager Bekzod"},
      {bare, 999, "{{manager}}", "your manager"},
      {empty_student, std::nullopt, "[{{student}}]", "[]"},
      {missing_course, std::nullopt, "{{price}}", "0 so'm"},
      // Written any other way, a placeholder stays as it is.
      {full, std::nullopt, "{{Name}} {{ name}} {{name }} {name} {{phone}} {{  name  }}",
       "{{Name}} {{ name}} {{name }} {name} {{phone}} {{  name  }}"},
      {full, std::nullopt, "{{name}}{{name}}", "MadinaMadina"},
  };
  for (const Case& c : cases) EXPECT_EQ(fill_template(db(), c.text, c.lead, c.acting), c.filled) << c.text;
}

TEST_F(Fill, AValueHoldingALaterPlaceholderIsFilledToo) {
  // The placeholders are replaced one kind after another on the growing text, so the order
  // matters: {{full_name}} gives "{{centre}}", which a later step turns into the centre's name.
  const int64_t lead = add_lead({{"full_name", "{{centre}}"}});
  EXPECT_EQ(fill_template(db(), "{{full_name}}", lead, std::nullopt), "Kelvara Academy");
  // The same happens one step further on: the centre's name brings in {{branch}}, which has not
  // had its turn yet.
  put_setting(db(), "centre_name", "Nur {{branch}}");
  EXPECT_EQ(fill_template(db(), "{{centre}}", lead, std::nullopt), "Nur Ruvorizod branch");
}

// Automatic messages fill texts inside the engine pass: a value the text does not name is not read.
TEST_F(Fill, OnlyTheValuesATextNamesAreRead) {
  // The lead is loaded before the counting starts, so the statements counted below are those of
  // the filling alone.
  const json lead = lead_by_id(db(), add_lead({{"course_id", course}}));
  const auto reads = [&](const std::string& text) {
    std::string filled;
    // The result is a set of statement texts, so a statement that runs twice with the same text
    // counts once.
    const std::set<std::string> run =
        test::statements_run(db(), [&] { filled = fill_template_for(db(), text, lead, owner); });
    return std::make_pair(filled, run.size());
  };
  // Name, course and student cost no statement, so the course's name has already come with the
  // lead.
  EXPECT_EQ(reads("Hi {{name}}, {{course}} for {{student}}"),
            std::make_pair(std::string("Hi Madina, IELTS Intensive for Madina"), size_t{0}));
  // The price and the manager's name are not part of the loaded lead; each takes one statement,
  // and just when the text asks for it.
  EXPECT_EQ(reads("{{price}}").second, 1u);
  EXPECT_EQ(reads("{{manager}}"), std::make_pair(std::string("Dilnoza"), size_t{1}));
}

TEST_F(Fill, ATextWithoutBracesNeedsNoLead) {
  // There is no lead 999, yet this succeeds: single braces are not a placeholder, so the lead is
  // not looked up.
  EXPECT_EQ(fill_template(db(), "Plain {text}", 999, std::nullopt), "Plain {text}");
  try {
    fill_template(db(), "Hi {{name}}", 999, std::nullopt);
    // Without this line the test would pass if nothing were thrown, since the check of the text
    // sits in the catch block.
    FAIL() << "filled for a lead that does not exist";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "not_found: That record no longer exists.");
  }
}

TEST_F(Fill, RecordFieldsAreFilledInEveryObjectOfAnArray) {
  const int64_t lead = add_lead(json::object());
  // The outer call to json::array is needed, because a bare list of pairs would be read as an
  // object. The elements cover an object with fields to fill, a string that is not in an object,
  // and a null field.
  json steps =
      json::array({{{"say", "Hi {{name}}"}, {"tip", 5}, {"other", "{{name}}"}}, "{{name}}", {{"title", nullptr}}});
  // A field changes when it is on the list and holds a string. So 5 and null stay, "other" stays
  // because it is not listed, and the bare string stays because it belongs to no object.
  fill_record_fields(db(), steps, {"say", "tip", "title"}, lead, std::nullopt);
  EXPECT_EQ(steps[0]["say"], "Hi Madina");
  EXPECT_EQ(steps[0]["tip"], 5);
  EXPECT_EQ(steps[0]["other"], "{{name}}");
  EXPECT_EQ(steps[1], "{{name}}");
  EXPECT_TRUE(steps[2]["title"].is_null());
  // An object that is not inside an array is left as it is, even though its field is on the list.
  json not_array = {{"say", "{{name}}"}};
  fill_record_fields(db(), not_array, {"say"}, lead, std::nullopt);
  EXPECT_EQ(not_array["say"], "{{name}}");
  json missing = json::array({{{"say", "{{name}}"}}});
  EXPECT_THROW(fill_record_fields(db(), missing, {"say"}, 999, std::nullopt), ApiError);
}

// The minus sign takes no part in the grouping: -999 stays in one piece and -2500 becomes "-2
// 500". The magnitude of INT64_MIN does not fit in an int64_t, so simply negating the amount would
// overflow; this case guards against that.
TEST(FormatSom, GroupsDigitsInThrees) {
  struct Case {
    int64_t amount;
    std::string text;
  } cases[] = {{0, "0 so'm"},
               {999, "999 so'm"},
               {1000, "1 000 so'm"},
               {1500000, "1 500 000 so'm"},
               {-2500, "-2 500 so'm"},
               {-999, "-999 so'm"},
               {INT64_MIN, "-9 223 372 036 854 775 808 so'm"}};
  for (const Case& c : cases) EXPECT_EQ(format_som(c.amount), c.text) << c.amount;
}

// Blanks before the word are skipped and the next blank of any kind ends it, including those of
// two and three bytes in UTF-8. The em space literal is split in two because the "A" of "Ali" is a
// hex digit and would be read as part of the escape \x83.
TEST(FirstWord, SkipsAnyWhiteSpace) {
  struct Case {
    std::string text;
    std::string word;
  } cases[] = {{"Madina Rahimova", "Madina"},
               {"   Madina  R", "Madina"},
               {"\tAli\nValiyev", "Ali"},
               {"Ali\xC2\xA0Valiyev", "Ali"},  // no-break space
               {"\xE2\x80\x83"
                "Ali Vali",
                "Ali"},  // em space
               {"", ""},
               {" \t ", ""},
               {"One", "One"}};
  for (const Case& c : cases) EXPECT_EQ(first_word(c.text), c.word) << c.text;
}

TEST(IsBlank, AgreesWithTrim) {
  struct Case {
    std::string text;
    bool blank;
  } cases[] = {{"", true},
               {" \t\r\n", true},
               {"\xC2\xA0\xE2\x80\x83\xE3\x80\x80", true},  // no-break, em and ideographic spaces
               {"+998 90", false},
               {"  a  ", false},
               {"\xC2", false},       // a cut lead byte is not a space
               {" \xE2\x80", false},  // nor half of an em space
               {"\xC2\xA0x", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(is_blank(c.text), c.blank) << c.text;
    // Both functions have to know the same set of spaces; a space added to one and not to the
    // other fails here.
    EXPECT_EQ(is_blank(c.text), trim(c.text).empty()) << c.text;
  }
}

TEST(Instants, AreUtcWithWholeSeconds) {
  // These tests have no fixture, so the clock is fixed by hand and must be released again below,
  // or later tests in the same process would see it.
  set_test_clock(test::kFixedNow);
  EXPECT_EQ(now_iso(), "2026-12-08T11:53:00Z");
  EXPECT_EQ(days_ago(0), now_iso());
  EXPECT_EQ(days_ago(8), "2026-11-30T11:53:00Z");
  EXPECT_EQ(minutes_from_now(-53), "2026-12-08T11:00:00Z");
  // 727 minutes after 11:53 is exactly midnight, so the date must move on as well; eight days
  // before 8 December likewise crosses into November.
  EXPECT_EQ(minutes_from_now(12 * 60 + 7), "2026-12-09T00:00:00Z");
  EXPECT_EQ(seconds_from_now(59), "2026-12-08T11:53:59Z");
  set_test_clock(std::nullopt);
  // The edges of the four-digit years, and beyond them.
  const std::pair<int64_t, const char*> edges[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1969-12-31T23:59:59Z"},
      {days_from_civil(0, 1, 1) * 86400, "0000-01-01T00:00:00Z"},
      {days_from_civil(9999, 12, 31) * 86400 + 86399, "9999-12-31T23:59:59Z"},
      {days_from_civil(10000, 1, 1) * 86400 + 3661, "10000-01-01T01:01:01Z"},
      {days_from_civil(-1, 12, 31) * 86400, "-001-12-31T00:00:00Z"},
  };
  // Adding 86399 gives the last second of a day and 3661 gives 01:01:01. Years are padded to four
  // places, with the sign taking one of them, so year -1 is "-001"; a fifth digit is written out
  // in full.
  for (const auto& [t, iso] : edges) EXPECT_EQ(iso_from_epoch(t), iso) << t;
}

// The stored form is read by a shortcut; it must take and refuse exactly what the general
// reader does, and the other forms still read.
TEST(Instants, TheStoredFormAndTheOtherFormsReadAlike) {
  // The last second of a leap day. Among the cases 2000 has a 29 February and 1900 has none, as
  // the Gregorian rule for centuries demands.
  const int64_t leap_day_end = days_from_civil(2024, 2, 29) * 86400 + 86399;
  const std::vector<std::pair<std::string, std::optional<int64_t>>> cases = {
      {"2026-12-08T11:53:00Z", test::kFixedNow},
      {"2024-02-29T23:59:59Z", leap_day_end},
      {"2000-02-29T00:00:00Z", days_from_civil(2000, 2, 29) * 86400},
      {"0000-01-01T00:00:00Z", days_from_civil(0, 1, 1) * 86400},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"1900-02-29T00:00:00Z", std::nullopt},
      {"2026-04-31T00:00:00Z", std::nullopt},
      {"2026-00-10T00:00:00Z", std::nullopt},
      {"2026-13-10T00:00:00Z", std::nullopt},
      {"2026-12-00T00:00:00Z", std::nullopt},
      {"2026-12-08T24:00:00Z", std::nullopt},
      {"2026-12-08T11:60:00Z", std::nullopt},
      {"2026-12-08T11:53:60Z", std::nullopt},
      {"2026-12-0xT11:53:00Z", std::nullopt},
      {"+026-12-08T11:53:00Z", std::nullopt},
      {"2026-12-08T11:53:0 Z", std::nullopt},
      {"2026-12-08T11:53:00", std::nullopt},
      {"2026-12-08T11:53:00ZZ", std::nullopt},
      // Forms other than the stored one.
      {"2026-12-08t11:53:00z", test::kFixedNow},
      {"2026-12-08 11:53:00Z", test::kFixedNow},
      {"2026-12-08T16:53:00+05:00", test::kFixedNow},
      {"2026-12-08T11:53:00.250Z", test::kFixedNow},
      {"2026-12-08T11:53Z", test::kFixedNow},
      {"2026-12-08", test::kFixedNow - (11 * 3600 + 53 * 60)},
  };
  for (const auto& [text, at] : cases) {
    EXPECT_EQ(parse_instant(text), at) << text;
    // Texts in the stored form must also come back unchanged. The length alone does not pick them
    // out: the forms with a blank or a small "t" have 20 characters too.
    if (at && text.size() == 20 && text[10] == 'T' && text[19] == 'Z') {
      EXPECT_EQ(iso_from_epoch(*at), text);
    }
  }
}

// A bare date reads as midnight UTC unless the caller asks for a date-time, which also needs
// the seconds; RFC 3339 to the letter also refuses a blank for the "T" and a zone without its
// colon. Every other text reads alike in all three forms.
TEST(Instants, TheDateTimeFormsRefuseABareDateAndMissingSeconds) {
  struct Case {
    std::string text;
    // What each reader returns for the text, from the most lenient to the strictest; an empty one
    // means refused.
    std::optional<int64_t> instant, date_time, rfc3339;
  };
  const int64_t now = test::kFixedNow;
  // 11 hours and 53 minutes, or 42,780 seconds, before the fixed clock.
  const int64_t midnight = now - (11 * 3600 + 53 * 60);
  const std::optional<int64_t> none;
  // An offset is subtracted to reach UTC: 16:53+05:00 and 06:53-05:00 are both 11:53Z, and
  // 11:53+05:00 is five hours before the clock. A fraction is dropped, but a point without digits
  // is refused, as are an offset of 24 hours and a blank after the text.
  const std::vector<Case> cases = {
      {"2026-12-08", midnight, none, none},
      {"2026-12-08T11:53Z", now, none, none},
      {"2026-12-08T11:53+05:00", now - 5 * 3600, none, none},
      {"2026-12-08T11:53:00Z", now, now, now},
      {"2026-12-08 11:53:00Z", now, now, none},
      {"2026-12-08t11:53:00z", now, now, now},
      {"2026-12-08T16:53:00+05:00", now, now, now},
      {"2026-12-08T06:53:00-05:00", now, now, now},
      {"2026-12-08T16:53:00+0500", now, now, none},
      {"2026-12-08T16:53:00+05", none, none, none},
      {"2026-12-08T16:53:00+24:00", none, none, none},
      {"2026-12-08T11:53:00.250Z", now, now, now},
      {"2026-12-08T11:53:00.Z", none, none, none},
      {"2026-12-08T11:53:00", none, none, none},
      {"2026-12-08T11:53:60Z", none, none, none},
      {"2026-02-30T11:53:00Z", none, none, none},
      {"2026-12-08T11:53:00Z ", none, none, none},
      {"2026-12-08T", none, none, none},
      {"", none, none, none},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_instant(c.text), c.instant) << c.text;
    EXPECT_EQ(parse_date_time(c.text), c.date_time) << c.text;
    EXPECT_EQ(parse_instant(c.text, InstantForm::Rfc3339), c.rfc3339) << c.text;
  }
}

}  // namespace
}  // namespace crm
