// The readers of what comes in (db/members.h), on the values that tell their rules apart.
// The members are parsed from text, as a request or a pulled record arrives: there every
// non-negative integer is held unsigned and 2^64 is a real.
#include <gtest/gtest.h>

#include <limits>

#include "db/error.h"
#include "db/members.h"

namespace crm {
namespace {

// Each row of the two tables below pairs the JSON text of one member with what the readers must
// answer for it, so that their differences on the same input stand side by side. object_with wraps
// the text in an object; readers that look a member up by name get that object, and readers of a
// bare value get the member itself. The last test turns to values that are not objects, and to
// lists of ids.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// One member `v` written as JSON text ("" for no member at all).
json object_with(const std::string& value) {
  // The text is pasted in as it stands, so a text case brings its own quotes: "\"7\"" becomes
  // {"v":"7"}, while "7" becomes the number 7.
  return json::parse(value.empty() ? std::string("{}") : "{\"v\":" + value + "}");
}

TEST(Members, NumbersAndFlagsFollowTheirStatedRules) {
  struct Case {
    std::string value;
    std::optional<int64_t> whole;  // arg_int
    // An integer too large for int64 is still clamped: 2^63 gives 500 where arg_int gives nothing.
    // A real gets the default instead, even a whole one: 2.0 gives 100.
    int64_t clamped;               // clamped_int into 1..500, default 100
    // Halves go away from zero (2.5 to 3, -2.5 to -3), numbers out of range stop at kMax or kMin,
    // and what is not a number gives 0.
    int64_t rounded;               // rounded_member
    int64_t truncated;             // truncated_int
    bool is_true;
    // Only a JSON false turns the flag off; 0, null and an absent member leave the fallback.
    bool flag_or_true;  // flag_or with the fallback true
  } cases[] = {
      {"0", 0, 1, 0, 0, false, true},
      {"1", 1, 1, 1, 1, false, true},
      {"-1", -1, 1, -1, -1, false, true},
      {"7", 7, 7, 7, 7, false, true},
      {"600", 600, 500, 600, 600, false, true},
      {"2.5", std::nullopt, 100, 3, 2, false, true},
      {"-2.5", std::nullopt, 100, -3, -2, false, true},
      {"2.0", std::nullopt, 100, 2, 2, false, true},
      {"\"7\"", std::nullopt, 100, 0, 0, false, true},
      {"true", std::nullopt, 100, 0, 0, true, true},
      {"false", std::nullopt, 100, 0, 0, false, false},
      {"null", std::nullopt, 100, 0, 0, false, true},
      {"9223372036854775807", kMax, 500, kMax, kMax, false, true},
      {"9223372036854775808", std::nullopt, 500, kMax, kMax, false, true},   // 2^63
      {"18446744073709551615", std::nullopt, 500, kMax, kMax, false, true},  // 2^64 - 1
      {"18446744073709551616", std::nullopt, 100, kMax, kMax, false, true},  // 2^64, a real
      {"-9223372036854775808", kMin, 1, kMin, kMin, false, true},
      {"-1e300", std::nullopt, 100, kMin, kMin, false, true},
      {"[1]", std::nullopt, 100, 0, 0, false, true},
      {"", std::nullopt, 100, 0, 0, false, true},  // absent
  };
  for (const Case& c : cases) {
    const json o = object_with(c.value);
    EXPECT_EQ(arg_int(o, "v"), c.whole) << c.value;
    // For the absent row value() hands over a null, so the readers of a bare value are tested on
    // null there.
    EXPECT_EQ(as_whole(o.value("v", json())), c.whole) << c.value;
    EXPECT_EQ(clamped_int(o, "v", 1, 500, 100), c.clamped) << c.value;
    EXPECT_EQ(rounded_member(o, "v"), c.rounded) << c.value;
    EXPECT_EQ(rounded_int(o.value("v", json())), c.rounded) << c.value;
    EXPECT_EQ(truncated_int(o.value("v", json())), c.truncated) << c.value;
    EXPECT_EQ(is_true(o, "v"), c.is_true) << c.value;
    EXPECT_EQ(flag_or(o, "v", true), c.flag_or_true) << c.value;
    // An empty text would make {"id":}, which does not parse, so the absent row is written as null
    // here.
    EXPECT_EQ(id_of(json::parse("{\"id\":" + (c.value.empty() ? std::string("null") : c.value) + "}")),
              c.whole.value_or(0))
        << c.value;
    if (c.whole) {
      EXPECT_EQ(required_int(o, "v"), *c.whole) << c.value;
    } else {
      EXPECT_THROW(required_int(o, "v"), ApiError) << c.value;
    }
  }
  // A range below zero keeps signed and unsigned integers alike.
  EXPECT_EQ(clamped_int(object_with("5"), "v", -10, -2, -7), -2);
  // The default -7 plays no part in either call: 5 lies above the range and stops at -2, -50 lies
  // below it and stops at -10.
  EXPECT_EQ(clamped_int(object_with("-50"), "v", -10, -2, -7), -10);
}

TEST(Members, TextsFollowTheirStatedRules) {
  struct Case {
    std::string value;
    // Spaces and the empty text are kept here, while the trimmed column treats a blank text as no
    // text at all.
    std::optional<std::string> as_given;  // text_member
    std::optional<std::string> trimmed;   // arg_text
  } cases[] = {
      {"\"Malika\"", "Malika", "Malika"},   {"\"  Malika \\n\"", "  Malika \n", "Malika"},
      {"\"\"", "", std::nullopt},           {"\" \\t \"", " \t ", std::nullopt},
      {"7", std::nullopt, std::nullopt},    {"true", std::nullopt, std::nullopt},
      {"null", std::nullopt, std::nullopt}, {"[\"a\"]", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const json o = object_with(c.value);
    EXPECT_EQ(text_member(o, "v"), c.as_given) << c.value;
    EXPECT_EQ(text_or_empty(o, "v"), c.as_given.value_or("")) << c.value;
    EXPECT_EQ(as_text(o.value("v", json())), c.as_given.value_or("")) << c.value;
    EXPECT_EQ(arg_text(o, "v"), c.trimmed) << c.value;
    EXPECT_EQ(trimmed_text(o.value("v", json())), c.trimmed) << c.value;
    if (c.trimmed) {
      EXPECT_EQ(required_text(o, "v"), *c.trimmed) << c.value;
    } else {
      EXPECT_THROW(required_text(o, "v"), ApiError) << c.value;
    }
  }
}

TEST(Members, AnythingButAnObjectHasNoMembers) {
  // The array holds an object that does have a "v", so a reader that looked into its elements
  // would be caught.
  for (const json& v : {json(nullptr), json(5), json("v"), json::array({json{{"v", 1}}})}) {
    EXPECT_EQ(find_arg(v, "v"), nullptr) << v.dump();
    EXPECT_TRUE(member_or_null(v, "v").is_null()) << v.dump();
    EXPECT_EQ(text_or_empty(v, "v"), "") << v.dump();
    EXPECT_EQ(arg_int(v, "v"), std::nullopt) << v.dump();
    EXPECT_EQ(clamped_int(v, "v", 1, 500, 100), 100) << v.dump();
    EXPECT_FALSE(is_true(v, "v")) << v.dump();
    EXPECT_EQ(arg_ids(v, "v"), std::vector<int64_t>{}) << v.dump();
  }
  const json o = json::parse(R"({"ids":[3,"4",2.5,-1,18446744073709551615,9],"v":{"w":1}})");
  // "4", 2.5 and 2^64 - 1 are skipped without an error; the order stays, and a negative id is
  // kept.
  EXPECT_EQ(arg_ids(o, "ids"), (std::vector<int64_t>{3, -1, 9}));
  EXPECT_EQ(member_or_null(o, "v"), json({{"w", 1}}));
  // Addresses are compared: the pointer leads to the member inside the object, not to a copy, so
  // it is good only while the object lives.
  EXPECT_EQ(find_arg(o, "v"), &o["v"]);
}

}  // namespace
}  // namespace crm
