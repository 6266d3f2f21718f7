// The in-place JSON scanner: what it takes it reads as the full parser does, and it refuses
// (for the full parser to read) everything else.
#include "db/json_scan.h"

#include <gtest/gtest.h>

#include "db/sql.h"

namespace crm {
namespace {

// Every flat object the scanner takes gives the members the parsed document holds (the last
// of a repeated key wins there, and is the last here); the rest is refused.
TEST(FlatObject, ReadsWhatTheParserReadsAndRefusesTheRest) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"{}", true},
      {" { } ", true},
      {R"({"from":"new","to":"trial"})", true},
      {R"( {"to" : 7 , "from": -12, "x": true, "y": false, "z": null} )", true},
      {R"({"to":0,"to":"won"})", true},
      {R"({"to":123456789012345678})", true},
      {R"({"to":1234567890123456789})", false},  // more than 18 digits
      {R"({"to":01})", false},
      {R"({"to":-})", false},
      {R"({"to":1.5})", false},
      {R"({"to":1e3})", false},
      {R"({"to":"a\"b"})", false},  // escapes go to the parser
      {R"({"to":"Ünal"})", false},  // so does text above ASCII
      {R"({"to":{"id":3}})", false},
      {R"({"to":[3]})", false},
      {R"({"to":3,})", false},
      {R"({"to":3} x)", false},
      {R"({"to":3)", false},
      {R"(["to",3])", false},
      {R"({to:3})", false},
      {"", false},
  };
  for (const auto& [text, takes] : cases) {
    const auto flat = read_flat_object(text);
    ASSERT_EQ(flat.has_value(), takes) << text;
    if (!flat) continue;
    const json doc = json::parse(text);
    json read = json::object();
    for (const FlatMember& m : *flat) {
      if (m.kind == FlatMember::Kind::Text) read[std::string(m.key)] = std::string(m.text);
      else if (m.kind == FlatMember::Kind::Whole) read[std::string(m.key)] = m.whole;
      else read[std::string(m.key)] = doc[std::string(m.key)];  // true, false, null
    }
    EXPECT_EQ(read, doc) << text;
  }
}

// Strings are unescaped as the parser does, their UTF-8 checked; \u escapes are refused.
TEST(JsonScanner, StringsReadAsTheParserReadsThem) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"("plain")", true},
      {R"("tab\tquote\"slash\/back\\nl\nff\fbs\b cr\r")", true},
      {"\"Zo\xca\xbbra \xe2\x80\x99 \xf0\x9f\x98\x80\"", true},
      {R"("\u0041")", false},
      {"\"\xc0\xaf\"", false},      // an overlong form
      {"\"\xed\xa0\x80\"", false},  // a surrogate
      {"\"a\x01\"", false},         // a control byte
      {R"("open)", false},
      {R"("\q")", false},
  };
  for (const auto& [text, takes] : cases) {
    JsonScanner s(text);
    std::string out;
    ASSERT_EQ(s.string(&out) && s.at_end(), takes) << text;
    if (takes) {
      EXPECT_EQ(out, json::parse(text).get<std::string>()) << text;
    }
  }
}

}  // namespace
}  // namespace crm
