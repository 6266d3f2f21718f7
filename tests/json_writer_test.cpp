// The JSON writer of the long answers: byte for byte what dump() writes for the same document,
// and stored JSON copied as it is only when dump() would write it so.
#include "db/json_writer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "db/answer.h"
#include "db/sql.h"
#include "db/text.h"

namespace crm {
namespace {

std::string dumped(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

// Texts as values and as keys, valid or not: a text is replaced as dump() replaces it, a stored
// text as the row record reads it (each byte of a broken sequence one U+FFFD).
TEST(JsonWriter, WritesTextsAsDumpWritesThem) {
  const std::vector<std::string> texts = {
      "",
      "plain",
      "a\"b\\c/d",
      "\n\t\r\b\f",
      std::string("\x00\x01\x1f\x7f", 4),
      "a plain text longer than eight bytes, with \"quotes\" and a \\ on the way",
      "\xd0\x8e\xd0\xb7\xd0\xb1\xd0\xb5\xd0\xba and \xd1\x80\xd1\x83\xd1\x81 text",
      "four bytes \xf0\x9f\x98\x80 here",
      "\xff",
      "\xc3",
      "ends in half \xc3",
      "\xe2\x82"
      "A",
      "\xc0\xaf overlong",
      "\xed\xa0\x80 surrogate",
      "\xf4\x90\x80\x80 beyond",
      "\x80\x80 lone continuations",
      "good \xe2\x82\xac, then \xe2 bad, then \xd1\x8f",
  };
  for (const std::string& t : texts) {
    JsonWriter text;
    text.text(t);
    EXPECT_EQ(text.out, dumped(json(t))) << t;
    JsonWriter stored;
    stored.stored_text(t);
    EXPECT_EQ(stored.out, dumped(json(to_valid_utf8(reinterpret_cast<const unsigned char*>(t.data()), t.size())))) << t;
    JsonWriter object;
    object.open('{');
    object.key(t).null();
    object.key(t + "~").text(t);
    object.close('}');
    EXPECT_EQ(object.out, dumped(json{{t, nullptr}, {t + "~", t}})) << t;
  }
}

TEST(JsonWriter, WritesNumbersAsDumpWritesThem) {
  for (const int64_t v : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{0},
                          int64_t{-1}, int64_t{10}, int64_t{999999999999999999}}) {
    JsonWriter w;
    w.whole(v);
    EXPECT_EQ(w.out, json(v).dump());
  }
  const double inf = std::numeric_limits<double>::infinity();
  for (const double v : {0.0,    -0.0,    0.1,      -2.5,          1.0,
                         100.0,  1e15,    1e16,     1e17,          1e21,
                         1e-4,   1e-5,    1.5e-7,   123456789.125, 0.30000000000000004,
                         5e-324, DBL_MAX, -DBL_MIN, std::nan(""),  inf,
                         -inf}) {
    JsonWriter w;
    w.real(v);
    EXPECT_EQ(w.out, json(v).dump()) << v;
  }
}

// Members and elements in the order given, with values of a document and written ones between.
TEST(JsonWriter, WritesDocumentsAsDumpWritesThem) {
  const json part = {{"b", {1, 2.5, nullptr, "x"}}, {"a", json::object()}, {"c", json::array()}};
  JsonWriter inner;
  inner.open('[');
  inner.truth(true);
  inner.truth(false);
  inner.close(']');
  JsonWriter w;
  w.open('{');
  w.key("empty").open('[');
  w.close(']');
  w.key("part").value(part);
  w.key("raw").raw(inner.out);
  w.key("list").open('[');
  w.value(part);
  w.whole(3);
  w.open('{');
  w.close('}');
  w.close(']');
  w.close('}');
  const json doc = {
      {"empty", json::array()}, {"part", part}, {"raw", {true, false}}, {"list", {part, 3, json::object()}}};
  // The keys given here are not in order: the writer keeps the order it is given.
  EXPECT_EQ(json::parse(w.out), doc);
  EXPECT_EQ(w.out,
            R"({"empty":[],"part":)" + part.dump() + R"(,"raw":[true,false],"list":[)" + part.dump() + ",3,{}]}");
}

// A stored text is copied as it is only when it is exactly what dump() writes for its value;
// the rest is parsed (and written, or read as null when it is no JSON).
TEST(JsonWriter, TakesStoredTextAsItIsOnlyInTheFormDumpWrites) {
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += '[';
  for (int i = 0; i < 70; ++i) deep += ']';
  const std::vector<std::pair<std::string, bool>> cases = {
      {"[]", true},
      {"{}", true},
      {R"(["ielts","vip"])", true},
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"},"d":-5})", true},
      {R"("a \"quoted\" \\ text\n\t")", true},
      {"\"\xd0\x8e\xd0\xb7\"", true},
      {"123456789012345678", true},
      {"0.57", true},
      {R"({"ratio":[1.5,-0.0,1e+20,1.5e-07,100.0]})", true},
      {"0.50", false},
      {"1E+20", false},
      {"1e20", false},
      {"1.0e2", false},
      {"100", true},
      {".5", false},
      {"1.", false},
      {"0.1000000000000000055511151231257827", false},
      {"1e400", false},
      {"-", false},
      {"[ ]", false},
      {" []", false},
      {"[]\n", false},
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},
      {"-0", false},
      {"01", false},
      {"1.0", true},
      {"1e2", false},
      {"1234567890123456789", false},
      {R"("\u00e9")", false},
      {R"("\/")", false},
      {"\xef\xbb\xbf[]", false},
      {R"({"a\"b":1})", false},
      {"\"\x01\"", false},
      {"\"\xff\"", false},
      {"tru", false},
      {"[1,]", false},
      {"", false},
      {deep, false},
  };
  for (const auto& [text, taken] : cases) {
    EXPECT_EQ(is_dumped_form(text), taken) << text;
    if (taken) {
      EXPECT_EQ(json::parse(text).dump(), text);
    }
  }
}

// An answer's text is the same whether it was written or is a value.
TEST(JsonWriter, AnAnswerGivesTheSameTextWrittenOrAsAValue) {
  const json doc = {{"items", {{{"name", "Ab\xff"}, {"score", 5}}}}, {"total", 1}};
  Answer value = doc;
  const std::string expected = dumped(doc);
  std::string appended = "<";
  value.append_to(appended);
  EXPECT_EQ(appended, "<" + expected);
  Answer written = Answer::written(expected);
  EXPECT_TRUE(written.is_written());
  EXPECT_EQ(written.value(), json::parse(expected));
  EXPECT_EQ(std::move(written).text(), expected);
  EXPECT_EQ(std::move(value).text(), expected);
}

}  // namespace
}  // namespace crm
