// The assistant's small text and JSON routines at their edge values.
#include <gtest/gtest.h>

#include "db/clock.h"
#include "db/members.h"
#include "db/text.h"
#include "fixture.h"
#include "mentra/detail/phrases.h"
#include "mentra/viewer.h"

namespace crm {
namespace {

// One instant shared by the clock and the cases, so ages can be written as offsets from it.
constexpr int64_t kNow = test::kFixedNow;

// The test clock outlives a single test, so it is set before each one and cleared after it;
// otherwise later tests would run at this instant.
class AssistantHelpers : public ::testing::Test {
 protected:
  void SetUp() override { set_test_clock(kNow); }
  void TearDown() override { set_test_clock(std::nullopt); }
};

// Days are rounded to the nearest: 2159 minutes is just under a day and a half and gives 1, while
// 2160 is exactly that and gives 2. Negative values stay in minutes.
TEST_F(AssistantHelpers, MinutesReadAsMinutesHoursOrRoundedDays) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 min"},    {59, "59 min"},  {60, "1 h"},      {61, "1 h 1 min"}, {1439, "23 h 59 min"},
      {1440, "1 day"}, {2159, "1 day"}, {2160, "2 days"}, {-5, "-5 min"},    {120, "2 h"},
  };
  for (const auto& [minutes, text] : cases) EXPECT_EQ(minutes_text(minutes), text) << minutes;
}

// The end is the start plus two with no return to zero, so 23 gives 25:00.
TEST_F(AssistantHelpers, HourWindowsArePaddedAndNeverWrap) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "00:00\u201302:00"},  {9, "09:00\u201311:00"},  {18, "18:00\u201320:00"},
      {22, "22:00\u201324:00"}, {23, "23:00\u201325:00"},
  };
  for (const auto& [hour, text] : cases) EXPECT_EQ(hour_window_text(hour), text) << hour;
}

// Age is counted in elapsed seconds, not calendar dates: 86399 seconds back is still today and
// 86400 is yesterday. Future instants and texts that cannot be read in full also give today.
TEST_F(AssistantHelpers, RelativeDaysCountWholeDaysBackAndReadOnlyFullInstants) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {iso_from_epoch(kNow - 86399), "today"},
      {iso_from_epoch(kNow - 86400), "yesterday"},
      {iso_from_epoch(kNow - 172800), "2 days ago"},
      {iso_from_epoch(kNow - 23 * 3600), "today"},
      {iso_from_epoch(kNow - 25 * 3600), "yesterday"},
      {iso_from_epoch(kNow + 5 * 86400), "today"},  // the future
      {"", "today"},
      {"2026-12-08", "today"},           // no time
      {"2026-12-01T11:53:00", "today"},  // no zone
      {"2026-12-01 16:53:00.250+05:00", "7 days ago"},
      {"2026-12-01t11:53:00Z", "7 days ago"},
      {"2026-02-30T11:53:00Z", "today"},  // no such day
  };
  for (const auto& [instant, text] : cases) EXPECT_EQ(relative_day_text(instant), text) << instant;
}

TEST_F(AssistantHelpers, ClipTextJoinsWhiteSpaceAndCutsByCharacters) {
  // Each letter takes two bytes in UTF-8, so a limit applied to bytes would already cut this at
  // 10.
  const std::string cyrillic = "\u043f\u0440\u0438\u0432\u0435\u0442\u043c\u0438\u0440\u044b";  // ten letters
  struct Case {
    std::string text;
    size_t n;
    std::string clipped;
  };
  // The ellipsis counts towards the limit: "abcdef" at 4 keeps three letters. "ab cdef" at 4 would
  // keep "ab ", and the blank at the end is dropped before the ellipsis.
  const std::vector<Case> cases = {
      {"  a   b\nc  ", 10, "a b c"}, {"abcdef", 4, "abc\u2026"},
      {"ab cdef", 4, "ab\u2026"},    {"abcdef", 0, "\u2026"},
      {"abcd", 4, "abcd"},           {"", 0, ""},
      {cyrillic, 10, cyrillic},      {cyrillic, 9, "\u043f\u0440\u0438\u0432\u0435\u0442\u043c\u0438\u2026"},
      {"a\u00a0\u2003b", 5, "a b"},
  };
  for (const Case& c : cases) EXPECT_EQ(clip_text(c.text, c.n), c.clipped) << c.text << " / " << c.n;
  // clip_chars neither trims nor adds an ellipsis; it takes the first characters as they are.
  EXPECT_EQ(clip_chars("  ab", 3), "  a");
  EXPECT_EQ(clip_chars(cyrillic, 2), "\u043f\u0440");
}

// Values that are not numbers, and NaN, read as 0. Numbers beyond the range stop at its ends
// instead of wrapping, including the largest unsigned value.
TEST_F(AssistantHelpers, JsonIntRoundsHalvesAwayAndSaturates) {
  const std::vector<std::pair<json, int64_t>> cases = {
      {3.5, 4},
      {-3.5, -4},
      {2.5, 3},
      {-2.4, -2},
      {"12", 0},
      {true, 0},
      {nullptr, 0},
      {json::array({1}), 0},
      {1e300, INT64_MAX},
      {-1e300, INT64_MIN},
      {json(18446744073709551615ULL), INT64_MAX},
      {json(std::nan("")), 0},
      {int64_t{-7}, -7},
  };
  for (const auto& [value, whole] : cases) EXPECT_EQ(rounded_member(json{{"v", value}}, "v"), whole) << value.dump();
  // A missing member and a value that is not an object both read as 0 instead of throwing.
  EXPECT_EQ(rounded_member(json::object(), "v"), 0);
  EXPECT_EQ(rounded_member(json::array({1}), "v"), 0);
  EXPECT_EQ(text_or_empty(json{{"v", 12}}, "v"), "");
}

TEST_F(AssistantHelpers, PlaceholdersAreBracesOrShortBracketedWords) {
  std::string letters31(31, 'a');
  // The length limit works on bytes: 15 two-byte letters make 30 and pass, 16 make 32 and do not,
  // like the 31 plain letters.
  std::string cyr15, cyr16;
  for (int i = 0; i < 15; ++i) cyr15 += "\u0436";
  cyr16 = cyr15 + "\u0436";
  // Either brace is enough alone, but square brackets need a closing one and a short content
  // without digits or commas. A refused pair does not end the scan, as "[2025] and then [name]"
  // shows.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Hello {name}", true},
      {"a closing } alone", true},
      {"Dear [Student name],", true},
      {"Dear [student_name]", true},
      {"Fees [2025]", false},
      {"See the list [a, b]", false},
      {"[open leads](/leads)", true},
      {"[]", true},
      {"[" + letters31 + "]", false},
      {"[" + cyr15 + "]", true},
      {"[" + cyr16 + "]", false},
      {"[2025] and then [name]", true},
      {"[a [b]", true},  // the scan moves on to the next bracket
      {"unclosed [name", false},
      {"No placeholder here.", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(has_placeholder(text), expected) << text;
}

TEST_F(AssistantHelpers, SmallWordsAndMarkdownPieces) {
  EXPECT_EQ(lowercase_first("Too expensive"), "too expensive");
  EXPECT_EQ(lowercase_first("\u0426\u0435\u043d\u0430"), "\u0446\u0435\u043d\u0430");
  EXPECT_EQ(lowercase_first("9 Lives"), "9 Lives");
  EXPECT_EQ(lowercase_first(""), "");
  // The match is exact, so the capital letter makes this an unknown outcome, which falls back to
  // "unfinished".
  EXPECT_STREQ(outcome_words("Interested"), "unfinished");
  EXPECT_STREQ(outcome_words("trial_booked"), "trial lesson booked");
  EXPECT_EQ(count_noun(0, "follow-up is", "follow-ups are"), "0 follow-ups are");
  EXPECT_EQ(count_noun(-1, "follow-up is", "follow-ups are"), "-1 follow-ups are");
  EXPECT_EQ(count_noun(1, "lead is", "leads are"), "1 lead is");
  // The id is rounded, 7.6 to 8, and a missing name leaves the link's label empty.
  EXPECT_EQ(lead_link(json{{"id", 7.6}}), "[](/leads?lead=8)");
  EXPECT_EQ(lead_line(json{{"stage_name", "Trial lesson"}, {"course_name", "IELTS"}}), "Trial lesson \u00b7 IELTS");
  EXPECT_EQ(lead_line(json::object()), "");
  // Carriage returns are dropped, and an empty line stays empty without a quote mark.
  EXPECT_EQ(quote_block("one\r\ntwo\n\nthree"), "> one\n> two\n\n> three");
  EXPECT_EQ(quote_block(""), "");
  // The filters start with AND so that they can be added to an existing WHERE clause; a leadership
  // viewer gets no restriction.
  EXPECT_EQ(own_or_unassigned_filter({7, false}), " AND (l.owner_id = 7 OR l.owner_id IS NULL)");
  EXPECT_EQ(own_or_unassigned_filter({7, true}), "");
  EXPECT_EQ(own_leads_filter({7, false}), " AND l.owner_id = 7");
}

}  // namespace
}  // namespace crm
