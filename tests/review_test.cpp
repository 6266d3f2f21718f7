// Call review: the score, marks and grade scale, the rule-based review stored for finished calls,
// the live hint, the centre's recording grades, and the review of old calls when the program starts.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "db/clock.h"
#include "db/settings.h"
#include "db/text.h"
#include "fixture.h"
#include "lib/startup.h"
#include "mentra/review/detail/rules.h"
#include "mentra/review/review.h"
#include "mentra/scoring/scoring.h"
#include "statements.h"

namespace crm {
namespace {

// Checks the call review from its smallest parts up to the running program. Plain tests pin the
// score, the grade scale, mark reading and the rule-based document on values built in memory. The
// Review fixture then stores calls and scripts in a workspace database and follows them through
// the local review, the live hint, the recording grade and the passes over unreviewed calls.
// rule_review is the reference: the text writer and the passes must produce its dump() byte for
// byte. The last test starts the real binary on a prepared directory and reads back what it
// stored.
json rubric_of(double greeting, double discovery, double value, double objections, double closing, double script,
               double tone) {
  const char* keys[] = {"greeting", "discovery", "value", "objections", "closing", "script", "tone"};
  const double marks[] = {greeting, discovery, value, objections, closing, script, tone};
  json r = json::array();
  for (int i = 0; i < 7; ++i) r.push_back({{"key", keys[i]}, {"score", marks[i]}});
  return r;
}

TEST(CallScore, WeightsBonusPenaltyRoundingAndClamp) {
  struct Case {
    const char* what;
    json rubric;
    const char* outcome;
    int64_t duration;
    int64_t score;
  };
  // The weights add up to 100 and the weighted sum is divided by 10, so seven eights make 80. The
  // cases that use this rubric show the outcome and the length alone: enrolled adds 4, trial
  // booked adds 3, not interested takes 3 away, and a call of 1 to 44 seconds loses 5.
  const json eights = rubric_of(8, 8, 8, 8, 8, 8, 8);
  // In rubric order a point weighs 5, 20, 15, 10, 20, 20 and 10. A lone greeting of 1 gives 5 / 10
  // = 0.5, which rounds to 1. A greeting of 7.5 gives 3.75, plus 1 for interested is 4.75, so 5.
  // Two greetings of 10 bring 5 each. The clamp works at both ends: 100 + 4 stays 100 and 0 - 3
  // stays 0.
  const Case cases[] = {
      {"all eights, enrolled", eights, "enrolled", 300, 84},
      {"all tens, enrolled, clamped", rubric_of(10, 10, 10, 10, 10, 10, 10), "enrolled", 300, 100},
      {"no rubric, enrolled", nullptr, "enrolled", 300, 4},
      {"no rubric, not interested, clamped", nullptr, "not_interested", 300, 0},
      {"rubric not an array", json{{"greeting", 10}}, "trial_booked", 300, 3},
      {"unknown key and text score add nothing",
       json::array({{{"key", "Greeting"}, {"score", 10}}, {{"key", "closing"}, {"score", "9"}}}), "interested", 0, 1},
      {"items are not deduplicated",
       json::array({{{"key", "greeting"}, {"score", 10}}, {{"key", "greeting"}, {"score", 10}}}), "busy", 0, 10},
      {"half a point rounds away from zero", json::array({{{"key", "greeting"}, {"score", 1}}}), "callback", 0, 1},
      {"fractional marks", json::array({{{"key", "greeting"}, {"score", 7.5}}}), "interested", 0, 5},
      {"callback has no bonus", eights, "callback", 300, 80},
      {"44 seconds loses five", eights, "callback", 44, 75},
      {"one second loses five", eights, "callback", 1, 75},
      {"45 seconds loses none", eights, "callback", 45, 80},
      {"no length loses none", eights, "callback", 0, 80},
      {"a negative length loses none", eights, "callback", -3, 80},
      {"trial booked", eights, "trial_booked", 300, 83},
      {"not interested", eights, "not_interested", 300, 77},
  };
  for (const Case& c : cases) EXPECT_EQ(call_score(c.rubric, c.outcome, c.duration), c.score) << c.what;
}

TEST(GradeLetter, EveryBoundaryOfTheScale) {
  // The lowest marks for A+, A, B, C and D are 93, 85, 72, 58 and 45. A fraction counts as the
  // whole mark it rounds to: 92.5 reaches A+ as 93 does, 92.4 stays an A, and 44.49 falls to F
  // while 44.5 is still a D.
  const std::pair<double, const char*> cases[] = {
      {100, "A+"}, {93, "A+"}, {92, "A"}, {85, "A"}, {84, "B"},    {72, "B"},   {71, "C"},   {58, "C"},
      {57, "D"},   {45, "D"},  {44, "F"}, {0, "F"},  {92.5, "A+"}, {92.4, "A"}, {44.5, "D"}, {44.49, "F"},
  };
  for (const auto& [score, grade] : cases) EXPECT_EQ(grade_letter(score), grade) << score;
}

TEST(ReadMark, NumbersObjectsAndWhatIsNoMark) {
  // A number is rounded to a whole mark and held within 0 to 10. An object is read through its
  // score, and through its mark when the score is not a number, which is why the text 6 is passed
  // over for the mark 3. What holds no number gives nullopt, which is different from a mark of 0.
  const std::pair<json, std::optional<int64_t>> cases[] = {
      {7.5, 8},
      {7.49, 7},
      {12, 10},
      {-1, 0},
      {0.5, 1},
      {json{{"score", 6}, {"mark", 9}}, 6},
      {json{{"mark", 7}}, 7},
      {json{{"score", "6"}, {"mark", 3}}, 3},
      {"7", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {json::object(), std::nullopt},
      {json::array({7}), std::nullopt},
  };
  for (const auto& [value, mark] : cases) EXPECT_EQ(read_mark(value), mark) << value.dump();
}

json line(const char* who, const char* text) { return {{"who", who}, {"text", text}}; }

// The rubric is an array, so an item has to be found by its key. An absent key gives null, and
// asking that null for a score gives null again, so a plain comparison fails as an expectation
// instead of throwing.
json mark_of(const json& doc, const std::string& key) {
  for (const json& item : doc["rubric"])
    if (item["key"] == key) return item;
  return nullptr;
}

// The objection rules: what counts as raised and what as answered.
TEST(RuleReview, ObjectionsRaisedAndAnswered) {
  // Only the third objection can match, since the first trigger is too short and the second begins
  // with a placeholder. Its reply is compared without the placeholder at the end. The agent's line
  // that repeats it has seven words, fewer than the ten that answer by themselves, so the match
  // with the script is what makes the objection answered.
  const json script = {{"steps", json::array()},
                       {"objections", json::array({{{"trigger", "Too short"}, {"reply", "x"}},
                                                   {{"trigger", "{{name}} is busy with sports"}, {"reply", ""}},
                                                   {{"trigger", "the bus takes an hour"},
                                                    {"reply", "There is a branch near the metro {{branch}}"}}})}};
  struct Case {
    const char* what;
    json transcript;
    int64_t raised, answered;
  };
  // Raised and answered are counted apart. An answer has to be an agent line after the objection:
  // nine words fall short, ten are enough unless they open as a brush-off, and client lines in
  // between do not end the search. The last case complains of price and distance in one line,
  // which still raises one objection.
  const Case cases[] = {
      {"only more client lines after it", json::array({line("client", "It is too expensive."), line("client", "Bye.")}),
       1, 0},
      {"nine words answer nothing",
       json::array({line("client", "It is expensive."), line("agent", "one two three four five six seven eight nine")}),
       1, 0},
      {"ten words beginning okay are a brush-off",
       json::array(
           {line("client", "It is expensive."), line("agent", "Okay two three four five six seven eight nine ten")}),
       1, 0},
      {"ten words answer, client lines between passed over",
       json::array({line("client", "It is expensive."), line("client", "Really."),
                    line("agent", "Our groups are small so every child gets the teacher's time")}),
       1, 1},
      {"a script reply answers even when short",
       json::array(
           {line("client", "The bus takes an hour for us."), line("agent", "There is a branch near the metro.")}),
       1, 1},
      {"short triggers and triggers behind a placeholder never match",
       json::array({line("client", "too short"), line("client", "He is busy with sports")}), 0, 0},
      {"each line counts once", json::array({line("client", "Too expensive and too far."), line("agent", "Fine.")}), 1,
       0},
  };
  for (const Case& c : cases) {
    const json doc =
        rule_review({{"outcome", "interested"}, {"transcript", c.transcript}, {"lead_name", "Ali"}}, script);
    EXPECT_EQ(doc["facts"]["objections_raised"], c.raised) << c.what;
    EXPECT_EQ(doc["facts"]["objections_answered"], c.answered) << c.what;
  }
}

TEST(RuleReview, PriceBeforeAnythingAndTheNameUsed) {
  // The price in the first line and no question: value at most 4, the name (empty) never counts.
  const json call = {{"outcome", "not_interested"},
                     {"lead_name", ""},
                     {"duration_sec", 61.6},
                     {"transcript", json::array({line("agent", "The price is 400 000 so'm a month."),
                                                 line("client", "That is a lot, not interested, sorry.")})}};
  const json doc = rule_review(call, std::nullopt);
  EXPECT_EQ(doc["facts"]["price_first"], true);
  EXPECT_LE(mark_of(doc, "value")["score"].get<int64_t>(), 4);
  EXPECT_EQ(mark_of(doc, "value")["comment"],
            "The price came before any question or benefit: say what the family gets first.");
  // An empty string is found inside any text, so a bare search for the lead's name would credit
  // the agent with using it. The comment and the mark of 7 show that an empty name counts as not
  // used.
  EXPECT_EQ(mark_of(doc, "greeting")["comment"], "Opened with the greeting but never used the client's name.");
  EXPECT_EQ(mark_of(doc, "greeting")["score"], 7);
  EXPECT_EQ(doc["sentiment"], "negative");
  EXPECT_EQ(doc["next_step"], "Note the reason, and offer a win-back message when a new group opens.");
  // The two spaces after "with" are the empty lead name, kept as it is. The call has no user_name,
  // so the sentence opens with "The agent", and 61.6 seconds round to 62, written as 1:02.
  EXPECT_EQ(doc["summary"].get<std::string>().rfind("The agent spoke with  for 1:02 and heard a no. ", 0), 0u)
      << doc["summary"];
}

// The stored review is written as text, the answered one built as a document: the text must be
// that document's dump() to the byte, over calls that reach each word list, texts that need
// escaping (the skipped step's title is quoted) and lines whose lower-casing leaves plain ASCII.
TEST(RuleReview, TheStoredTextIsTheDocumentsDump) {
  // The titles mix a quote, a backslash, a tab, a newline, other control bytes and letters outside
  // ASCII because JSON writes these in different ways: some have short escapes, other control
  // bytes need a numbered one, and the byte 0x7f and the letters pass through as they are. A
  // writer that treats them all alike would differ from dump().
  const json script = {
      {"steps", json::array({{{"id", "s1"}, {"kind", "say"}, {"title", "Say \"hello\" \\ wave"}},
                             {{"id", "s2"},
                              {"kind", "ask"},
                              {"title", std::string("Ask the level\tand\ngoal \u00abnow\u00bb \x01\x1f\x7f\b\f\r")}},
                             {{"id", "s3"}, {"kind", "close"}, {"title", "Offer the trial"}}})},
      {"objections", json::array({{{"trigger", "The bus takes an hour"}, {"reply", "There is a branch near you"}}})}};
  struct Case {
    const char* what;
    json transcript;
    bool price_first;
    int64_t raised;
    const char* sentiment;  // of a callback: positive only with more kind words than unkind
  };
  // price_first depends on what the agent says before the price. In the second case nothing comes
  // ahead of THE FEE, so it is true even in capitals. In the third a question and the small groups
  // come first, so the later price does not set it. The objections case reaches 2 by one phrase
  // from the built-in list and one trigger from the script.
  const Case cases[] = {
      {"nothing heard", json::array(), false, 0, "neutral"},
      {"a price in capitals and a letter outside ASCII",
       json::array({line("agent", "THE FEE IS 400 000 SO\u02bbM A MONTH."), line("client", "GREAT, THANK YOU!")}), true,
       0, "positive"},
      {"a question and a small group before the price",
       json::array({line("agent", "What level is she? Our small groups suit beginners."),
                    line("agent", "The price is fair."), line("client", "Sounds good, I like it, but later.")}),
       false, 0, "positive"},
      {"unkind words, one across two lines",
       json::array({line("agent", "Hello?"), line("client", "Sorry, no"), line("client", "time, we are busy.")}), false,
       0, "neutral"},
      {"objections from the list and from the script",
       json::array({line("client", "It is too expensive for us."),
                    line("agent", "Okay, but the teacher is great and the trial lesson is free for you."),
                    line("client", "And the bus takes an hour."), line("agent", "There is a branch near you.")}),
       false, 2, "neutral"},
      {"lines that are not objects, or say nothing", json::array({1, "x", nullptr, json::object(), line("agent", "")}),
       false, 0, "neutral"},
  };
  for (const Case& c : cases) {
    // Both ways of making the review must settle on the same done steps, so the list repeats s1
    // and holds a number. The names put characters that need escaping into the summary, which
    // takes the first word of user_name: here that is Aziz with a backslash at its end.
    const json call = {{"outcome", "callback"},
                       {"transcript", c.transcript},
                       {"lead_name", "Zo\u02bbra \"Z\" Aliyeva"},
                       {"user_name", "Aziz\\ Rahimov"},
                       {"steps_done", json::array({"s1", "s1", 3})},
                       {"duration_sec", 125}};
    const json doc = rule_review(call, script);
    // Whole strings are compared because two parsed documents would be equal despite a different
    // key order, spacing or escape. Passes that store the text directly rely on this equality, so
    // a change to the document's wording or fields has to be made in both.
    EXPECT_EQ(review::review_text(review::call_facts(call), review::script_facts(script)), doc.dump()) << c.what;
    EXPECT_EQ(doc["facts"]["price_first"], c.price_first) << c.what;
    EXPECT_EQ(doc["facts"]["objections_raised"], c.raised) << c.what;
    EXPECT_EQ(doc["sentiment"], c.sentiment) << c.what;
  }
}

// Plain bytes are read eight at a time: a byte that needs a look of its own (a capital, a quote,
// a backslash, a control byte, a byte above ASCII) must be seen at every place in those eight.
TEST(RuleReview, EveryByteIsSeenWhereverItFallsInAWordOfEight) {
  // The signs @ and [ stand just before A and just after Z in ASCII, and 0x1f is the last control
  // byte below the space, so a range check that is off by one shows here. The last three entries
  // take two or three bytes in UTF-8, and the first of them, a capital, has a lower-case form
  // outside ASCII.
  const std::string odd[] = {"A", "Z", "@", "[", "\"", "\\", "\x01", "\x1f", "\x7f", "\u00c9", "\u02bc", "\u2019"};
  // Eighteen offsets cover each place in the first two groups of eight and go on into a third, so
  // the odd byte is also met after a group boundary.
  for (size_t at = 0; at < 18; ++at) {
    for (const std::string& b : odd) {
      // The run of Q changes the length as well as the offset. With a one-byte odd character the
      // text has 17 + at + at % 9 bytes, and over the loop that leaves each remainder from 0 to 7
      // when divided by eight, so the bytes left over after the last full group are tested too.
      const std::string text = std::string(at, 'x') + b + "Tail Of The LINE" + std::string(at % 9, 'Q');
      EXPECT_EQ(review::lower(text), lower_text(text)) << at << " " << b;

      const json transcript = json::array({line("agent", text.c_str()), line("client", (text + "?").c_str())});
      // The same transcript is read once from its text and once from the parsed document, and the
      // two lists must agree line by line. Their sizes are asserted first because the loop below
      // indexes both with one counter.
      const auto read = review::transcript_lines(transcript.dump());
      const auto parsed = review::call_facts({{"transcript", transcript}}).lines;
      ASSERT_EQ(read.size(), parsed.size()) << at << " " << b;
      for (size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].agent, parsed[i].agent) << at << " " << b;
        EXPECT_EQ(read[i].text, parsed[i].text) << at << " " << b;
      }

      const json call = {{"outcome", "interested"}, {"transcript", transcript}, {"lead_name", text}, {"user_name", b}};
      EXPECT_EQ(review::review_text(review::call_facts(call), review::script_facts(std::nullopt)),
                rule_review(call, std::nullopt).dump())
          << at << " " << b;
    }
    // Words are counted across eight-byte words too: ASCII spaces and controls, and the
    // no-break space above ASCII, part them.
    const std::string words = std::string(at, ' ') + "one\ttwo\x0b" + std::string(at % 5, 'x') +
                              " \u00a0three\r\nfour" + std::string(at, '\f');
    const json heard = {{"outcome", "interested"}, {"transcript", json::array({line("client", words.c_str())})}};
    // With at % 5 above zero the words are one, two, the run of x, three and four. At zero the run
    // is empty, the vertical tab and the no-break space stand side by side, and four words remain.
    // The spaces in front and the form feeds at the end shift everything along and must add no
    // word.
    EXPECT_EQ(rule_review(heard, std::nullopt)["facts"]["client_words"], at % 5 ? 5 : 4) << at;
  }
}

// Stored transcripts in forms the in-place scanner leaves to the parser (\u escapes, real
// numbers, deep nesting) read as the parsed document does, and so do broken ones (no lines).
TEST(RuleReview, TranscriptsInEveryStoredFormReadAsTheDocument) {
  const std::string deep = std::string(40, '[') + std::string(40, ']');
  // A repeated key has to end with its last value, as the parser does it: the fifth text is one
  // agent line saying Last Wins. The unclosed array, the bare object, the text after a closed
  // array and the empty string all have to come out without lines.
  const std::vector<std::string> texts = {
      R"([])",
      R"( [ {"who":"agent","text":"Hello There"} , {"text":"Price?","who":"client"} ] )",
      R"([{"who":"agent","text":"\u0048i \u00c9MILE"}])",
      R"([{"who":"agent","text":"Hi","at":1.5}])",
      R"([{"who":"client","who":"agent","text":"A","text":"Last Wins"}])",
      R"([{"who":{"a":1},"text":["x"]},1,"x",null,[1,2],{}])",
      "[{\"who\":\"agent\",\"text\":\"x\",\"deep\":" + deep + "}]",
      R"([{"who":"agent","text":"Hi"})",
      R"({"who":"agent"})",
      R"([] x)",
      "",
  };
  for (const std::string& text : texts) {
    // The last argument turns exceptions off, so a broken text becomes a discarded value instead
    // of ending the test. call_facts finds no lines in such a value, and that is what the scanner
    // is held to.
    const json parsed = json::parse(text, nullptr, false);
    const auto expected = review::call_facts({{"transcript", parsed}}).lines;
    const auto read = review::transcript_lines(text);
    ASSERT_EQ(read.size(), expected.size()) << text;
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i].agent, expected[i].agent) << text;
      EXPECT_EQ(read[i].text, expected[i].text) << text;
    }
  }
}

// ---- through the core ----

class Review : public test::Workspace {
 protected:
  // The base set-up runs first because db() is used right after it. The stage goes in before the
  // lead, which stores its id, and the ids are kept in members so that add_call can fill them in.
  void SetUp() override {
    test::Workspace::SetUp();
    const std::string now = now_iso();
    stage = insert_row(db(), "stages", {{"key", "new_lead"}, {"name", "New"}, {"position", 1}});
    agent = insert_row(db(), "users",
                       {{"username", "aziz"},
                        {"password_hash", ""},
                        {"full_name", "Aziz Rahimov"},
                        {"role", "agent"},
                        {"created_at", now}});
    lead = insert_row(db(), "leads",
                      {{"full_name", "Dilnoza Karimova"},
                       {"stage_id", stage},
                       {"created_at", now},
                       {"updated_at", now},
                       {"stage_changed_at", now}});
  }
  // The row is taken by value and completed here. The lead and the agent are filled in only when
  // the test gave none, which lets a test pass 9999 to get a call whose lead or agent does not
  // exist. started_at is overwritten in every case.
  int64_t add_call(json row) {
    row["started_at"] = now_iso();
    if (!row.contains("lead_id")) row["lead_id"] = lead;
    if (!row.contains("user_id")) row["user_id"] = agent;
    return insert_row(db(), "calls", row);
  }
  // The rows name these lists steps and objections, while the SQL in the tests below reads them as
  // steps_json and objections_json. The same holds for transcript and steps_done on a call.
  int64_t add_script(const json& steps, const json& objections = json::array()) {
    return insert_row(
        db(), "scripts",
        {{"name", "First call"}, {"steps", steps}, {"objections", objections}, {"updated_at", now_iso()}});
  }
  // Reads the column itself, so a test sees what was stored and not what a function returned. A
  // call without a review comes back as null.
  json stored_review(int64_t call_id) {
    auto text = query_text(db(), "SELECT ai_json FROM calls WHERE id = ?1", {call_id});
    return text ? json::parse(*text) : json(nullptr);
  }
  int64_t stage = 0, agent = 0, lead = 0;
};

TEST_F(Review, AnEnrolledCallWithScriptAndTranscript) {
  const json steps = json::array({{{"id", "s1"}, {"kind", "say"}, {"title", "Introduce yourself"}},
                                  {{"id", "s2"}, {"kind", "ask"}, {"title", "Ask the level"}},
                                  {{"id", "s3"}, {"kind", "ask"}, {"title", "Ask the goal"}},
                                  {{"id", "s4"}, {"kind", "say"}, {"title", "Small groups"}},
                                  {{"id", "s5"}, {"kind", "close"}, {"title", "Offer the trial"}}});
  const int64_t script = add_script(
      steps,
      json::array({{{"trigger", "The schedule does not suit"}, {"reply", "We have evening groups {{branch}}"}}}));
  // The list of done steps leaves out s3 and holds a 7, which is no step id and is not counted, so
  // 4 of 5 steps are covered. Two steps are of the kind ask and only s2 was done, which gives the
  // 1 of 2 in the discovery comment.
  const int64_t id =
      add_call({{"outcome", "enrolled"},
                {"duration_sec", 300},
                {"script_id", script},
                {"steps_total", 5},
                {"steps_done", json::array({"s1", "s2", "s4", "s5", 7})},
                {"transcript", json::array({line("agent", "Hello Dilnoza, this is Aziz from the centre."),
                                            line("client", "Yes, hello."), line("agent", "What level is your son at?"),
                                            line("client", "He is a beginner, but the schedule does not suit us."),
                                            line("agent", "We have evening groups near you."),
                                            line("client", "Sounds great, thank you."),
                                            line("agent", "Our small groups with a teacher cost 500 000 so'm a month."),
                                            line("client", "Good, we will enrol.")})}});
  const std::optional<json> doc = review_call_locally(db(), id);
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(stored_review(id), *doc);
  // The check above compares parsed values. This one also holds the stored bytes to dump(), the
  // form that the passes over unreviewed calls have to reproduce.
  EXPECT_EQ(*query_text(db(), "SELECT ai_json FROM calls WHERE id = ?1", {id}), doc->dump());

  const char* keys[] = {"greeting", "discovery", "value", "objections", "closing", "script", "tone"};
  const char* labels[] = {"Greeting", "Discovery", "Value before price", "Objections",
                          "Closing",  "Script",    "Tone and balance"};
  const int64_t marks[] = {10, 4, 10, 10, 10, 8, 8};
  const char* comments[] = {
      "Opened with who is calling and why, and used the client's name.",
      "Went to the offer without asking about the learner: 1 of 2 discovery questions were asked.",
      "Explained what the centre offers before the price came up.",
      "Answered 1 objection calmly and kept the conversation going.",
      "Closed with an enrolment.",
      "4 of 5 script steps covered; \u201cAsk the goal\u201d was skipped.",
      "Spoke a little more than the client (60% of the words).",
  };
  ASSERT_EQ((*doc)["rubric"].size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    const json& item = (*doc)["rubric"][i];
    EXPECT_EQ(item["key"], keys[i]);
    EXPECT_EQ(item["label"], labels[i]);
    EXPECT_EQ(item["score"], marks[i]) << keys[i];
    EXPECT_EQ(item["comment"], comments[i]) << keys[i];
  }
  // (50 + 85 + 150 + 100 + 200 + 160 + 81.18) / 10 + 4 = 86.6.
  EXPECT_EQ((*doc)["score"], 87);
  EXPECT_EQ((*doc)["grade"], grade_letter(87));
  EXPECT_EQ((*doc)["grade"], "A");
  // Four criteria have a 10 here, and the first three of them in rubric order give the highlights,
  // so closing is left out. Discovery, the one mark below 8, gives the only improvement.
  EXPECT_EQ((*doc)["highlights"], json::array({comments[0], comments[2], comments[3]}));
  EXPECT_EQ((*doc)["improvements"],
            json::array({"Ask about the learner's level and goal before you present anything."}));
  EXPECT_EQ((*doc)["summary"],
            "Aziz spoke with Dilnoza Karimova for 5:00 and enrolled them. Strongest on greeting (10/10), weakest on "
            "discovery (4/10).");
  EXPECT_EQ((*doc)["sentiment"], "positive");
  EXPECT_EQ((*doc)["next_step"], "Send the welcome message and the payment details.");
  EXPECT_EQ((*doc)["source"], "local");
  // The agent spoke 32 words and the client 21, so the share is 32 / 53 = 0.604, stored as 0.6 and
  // written as 60% in the tone comment.
  EXPECT_EQ((*doc)["talk_ratio"], 0.6);
  EXPECT_FALSE(doc->contains("graded_from"));
  EXPECT_EQ((*doc)["facts"], json::parse(R"({"agent_words":32,"ask_done":1,"ask_total":2,"client_words":21,
      "heard":true,"next_step_agreed":true,"objections_answered":1,"objections_raised":1,"price_first":false,
      "questions":1,"steps_done":4,"steps_total":5})"));
}

TEST_F(Review, OnlyReachedOutcomesAreReviewedAndAGoneCallFails) {
  for (const char* outcome : {"no_answer", "busy", "wrong_number"}) {
    const int64_t id = add_call({{"outcome", outcome}, {"duration_sec", 0}});
    EXPECT_EQ(review_call_locally(db(), id), std::nullopt) << outcome;
    EXPECT_TRUE(stored_review(id).is_null()) << outcome;
  }
  const int64_t live = add_call(json::object());
  // A call without an outcome is treated like one that reached nobody: the answer is an empty
  // optional, not an error. Errors are kept for records that cannot be found.
  EXPECT_EQ(review_call_locally(db(), live), std::nullopt);

  // A deleted agent is still reviewed; a deleted lead is not.
  const int64_t orphan = add_call({{"outcome", "not_interested"}, {"user_id", 9999}, {"duration_sec", 90}});
  const auto doc = review_call_locally(db(), orphan);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["sentiment"], "negative");
  // The name of a deleted agent cannot be looked up, so the summary falls back to "The agent". 90
  // seconds are written as 1:30.
  EXPECT_EQ((*doc)["summary"].get<std::string>().rfind("The agent spoke with Dilnoza Karimova for 1:30", 0), 0u);

  const int64_t lost = add_call({{"outcome", "interested"}, {"lead_id", 9999}});
  // The error's text matters here as well as its type, so it is caught by hand. Without
  // ADD_FAILURE the test would pass when nothing is thrown.
  try {
    review_call_locally(db(), lost);
    ADD_FAILURE() << "a call whose lead is gone was reviewed";
  } catch (const ApiError& e) {
    EXPECT_EQ(e.text(), "not_found: That record no longer exists.");
  }
  EXPECT_THROW(review_call_locally(db(), 424242), ApiError);
}

TEST_F(Review, LiveHintForEachObjectionGroupAndStepKind) {
  // The steps differ in what a hint can be built from. Steps b and d have an expects text, which
  // is used in place of the title. An empty expects, as in c, or none, as in e, falls back to the
  // title. Step f shows that a closing step uses its title even when expects is filled, and g has
  // no kind and gets the plain wording. The first letter is lowered and the dots at the end are
  // reduced to one.
  const json steps =
      json::array({{{"id", "a"}, {"kind", "say"}, {"title", "Introduce yourself."}},
                   {{"id", "b"}, {"kind", "ask"}, {"title", "Level"}, {"expects", "The learner's level and goal."}},
                   {{"id", "c"}, {"kind", "ask"}, {"title", "The goal.."}, {"expects", ""}},
                   {{"id", "d"}, {"kind", "listen"}, {"title", "Worries"}, {"expects", "What worries them."}},
                   {{"id", "e"}, {"kind", "listen"}, {"title", "Their budget."}},
                   {{"id", "f"}, {"kind", "close"}, {"title", "Offer the trial lesson."}, {"expects", "A date"}},
                   {{"id", "g"}, {"title", "Say goodbye."}}});
  const int64_t script = add_script(steps);
  const int64_t id = add_call({{"script_id", script}});
  // Writes the done steps straight into the call's row, so each case can put the call at any point
  // of the script without playing the steps before it.
  auto say = [&](const json& done) {
    execute_sql(db(), "UPDATE calls SET steps_done_json = ?1 WHERE id = ?2", {done.dump(), id});
  };

  // No step is done while these are asked, so the script alone would answer "Next: introduce
  // yourself." each time. Getting the objection hints shows that the client's words come before
  // the script, and TOO MUCH shows that capitals do not matter.
  const std::pair<const char*, const char*> heard[] = {
      {"It is TOO MUCH for us, I need to think",
       "Stay on value first: small groups, a free trial lesson, then the price."},
      {"I will discuss it with my husband", "Agree a time to call back today, so the decision does not drift."},
      {"You are too far and we are busy", "Name the nearest branch and offer the online group."},
      {"We have no free evening", "Offer the evening and the weekend groups: one of them usually fits."},
      {"My son doesn't want to study", "Suggest the free trial lesson, so the child decides after trying it."},
      {"He already goes to another centre", "Ask what they like there, then offer a free level check to compare."},
  };
  for (const auto& [text, hint] : heard) EXPECT_EQ(live_hint(db(), id, std::string(text)), hint) << text;

  struct Step {
    json done;
    const char* hint;
  };
  // The hint is for the first step, in script order, that is not in the done list. The order of
  // that list does not matter: with f to a ticked backwards only g is left. The number 3 matches
  // no step and is passed over.
  const Step cases[] = {
      {json::array(), "Next: introduce yourself."},
      {json::array({"a"}), "Next, ask about the learner's level and goal."},
      {json::array({"a", "b", 3}), "Next, ask about the goal."},
      {json::array({"a", "b", "c"}), "Next, listen for what worries them."},
      {json::array({"a", "b", "c", "d"}), "Next, listen for their budget."},
      {json::array({"a", "b", "c", "d", "e"}), "Time to close: offer the trial lesson."},
      {json::array({"f", "e", "d", "c", "b", "a"}), "Next: say goodbye."},
      {json::array({"a", "b", "c", "d", "e", "f", "g"}),
       "Every step is covered: agree the next step and end the call."},
  };
  for (const Step& c : cases) {
    say(c.done);
    EXPECT_EQ(live_hint(db(), id, std::nullopt), c.hint) << c.done.dump();
  }
  // Words of no group fall through to the next step.
  say(json::array({"a"}));
  EXPECT_EQ(live_hint(db(), id, std::string("Hello there")), "Next, ask about the learner's level and goal.");

  // No script, an empty script, no call: no hint.
  const int64_t bare = add_call(json::object());
  EXPECT_EQ(live_hint(db(), bare, std::nullopt), std::nullopt);
  const int64_t empty = add_call({{"script_id", add_script(json::array())}});
  EXPECT_EQ(live_hint(db(), empty, std::nullopt), std::nullopt);
  EXPECT_EQ(live_hint(db(), 424242, std::nullopt), std::nullopt);
  // An objection hint needs only the words. It is given even for a call id that does not exist,
  // where the same question without words gives no hint.
  EXPECT_EQ(live_hint(db(), 424242, std::string("too expensive")),
            "Stay on value first: small groups, a free trial lesson, then the price.");
}

TEST_F(Review, RecordingGradeKeepsTheScriptMarkAndCutsLongTexts) {
  // A call without a review starts from fives.
  const int64_t fresh = add_call({{"outcome", "enrolled"}, {"duration_sec", 300}});
  // Each item tests one rule. The script item is dropped whole, its comment included. Closing
  // carries its mark inside an object. Tone has a text for a score, so the five stays while its
  // comment is taken. Value comes twice: the first comment looks like JSON and does not survive,
  // and the later item sets both the mark and the comment.
  const json grade = {{"rubric", json::array({{{"key", "greeting"}, {"score", 9}, {"comment", "  Warm opening.  "}},
                                              {{"key", "script"}, {"score", 2}, {"comment", "Ignored"}},
                                              {{"key", "closing"}, {"score", json{{"mark", 7}}}},
                                              {{"key", "tone"}, {"score", "7"}, {"comment", "Calm."}},
                                              {{"key", "value"}, {"score", 3}, {"comment", "{\"x\": 1}"}},
                                              {{"key", "value"}, {"score", 8}, {"comment", std::string(300, 'v')}}})},
                      {"summary", std::string(700, 's')},
                      {"highlights", json::array({"", "   ", 5, "[client name]"})},
                      {"improvements", json::array({"one", "two", "three", "four"})},
                      {"next_step", "  Call on Friday.  "},
                      {"ignored", true}};
  const json doc = apply_recording_grade(db(), fresh, grade);
  EXPECT_EQ(stored_review(fresh), doc);
  const std::pair<const char*, int64_t> marks[] = {{"greeting", 9}, {"discovery", 5}, {"value", 8}, {"objections", 5},
                                                   {"closing", 7},  {"script", 5},    {"tone", 5}};
  for (const auto& [key, mark] : marks) EXPECT_EQ(mark_of(doc, key)["score"], mark) << key;
  EXPECT_EQ(mark_of(doc, "greeting")["comment"], "Warm opening.");
  EXPECT_EQ(mark_of(doc, "script")["comment"], "");
  EXPECT_EQ(mark_of(doc, "closing")["comment"], "");
  EXPECT_EQ(mark_of(doc, "tone")["comment"], "Calm.");
  // Long texts are cut, not refused: 300 letters become 240 in a comment and 700 become 600 in the
  // summary, and a list of four improvements keeps its first three.
  EXPECT_EQ(mark_of(doc, "value")["comment"], std::string(240, 'v'));
  EXPECT_EQ(mark_of(doc, "value")["label"], "Value before price");
  EXPECT_EQ(doc["summary"], std::string(600, 's'));
  // Blank texts, a number and a bracketed placeholder are all dropped. Nothing is left, and this
  // call had no earlier review to fall back on, so the key is absent and not an empty list. Code
  // that reads a graded review has to allow for that.
  EXPECT_FALSE(doc.contains("highlights"));
  EXPECT_EQ(doc["improvements"], json::array({"one", "two", "three"}));
  EXPECT_EQ(doc["next_step"], "Call on Friday.");
  // (45 + 100 + 120 + 50 + 140 + 100 + 50) / 10 + 4 = 64.5 -> 65.
  EXPECT_EQ(doc["score"], 65);
  EXPECT_EQ(doc["grade"], "C");
  EXPECT_EQ(doc["graded_from"], "recording");
  EXPECT_EQ(doc["source"], "centre");

  const json event = query_row(db(), "SELECT * FROM events WHERE kind = 'call.finished' ORDER BY seq DESC");
  EXPECT_EQ(event["title"], "Mentra graded the recording");
  EXPECT_EQ(event["lead_id"], lead);
  EXPECT_TRUE(event["user_id"].is_null());
  EXPECT_EQ(event["data"], json({{"call_id", fresh}, {"review", "recording"}}));

  // A reviewed call keeps its script mark, sentiment, facts and unused texts; the score is recomputed.
  const int64_t reviewed = add_call({{"outcome", "callback"}, {"duration_sec", 30}});
  // A callback is an outcome that gets a review, so the optional holds a value. With no script and
  // no transcript the marks are 6, 5, 5, 8, 6, 5 and 7, and the grade below changes only the
  // discovery mark, from 5 to 9.
  const json local = *review_call_locally(db(), reviewed);
  const json regraded = apply_recording_grade(
      db(), reviewed,
      {{"rubric", json::array({{{"key", "script"}, {"score", 10}}, {{"key", "discovery"}, {"score", 9}}})},
       {"summary", "   "},
       {"highlights", json::array({""})}});
  EXPECT_EQ(mark_of(regraded, "script"), mark_of(local, "script"));
  EXPECT_EQ(mark_of(regraded, "discovery")["score"], 9);
  // An item that brings a mark without a comment replaces the mark alone. The comment written by
  // the local review stays beside the new mark.
  EXPECT_EQ(mark_of(regraded, "discovery")["comment"], mark_of(local, "discovery")["comment"]);
  // The blank summary and the list holding one empty text count as not given, so the earlier texts
  // remain instead of being emptied.
  for (const char* key : {"summary", "highlights", "improvements", "next_step", "sentiment", "talk_ratio", "facts"})
    EXPECT_EQ(regraded[key], local[key]) << key;
  // 6, 9, 5, 8, 6, 5, 7 weighted: 30 + 180 + 75 + 80 + 120 + 100 + 70 = 655 -> 65.5, minus 5 for 30 s -> 61.
  EXPECT_EQ(regraded["score"], call_score(regraded["rubric"], "callback", 30));
  EXPECT_EQ(regraded["score"], 61);

  // The same grade twice: the same document, two events.
  const int64_t before = query_int(db(), "SELECT COUNT(*) FROM events WHERE kind = 'call.finished'");
  EXPECT_EQ(apply_recording_grade(db(), fresh, grade), doc);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM events WHERE kind = 'call.finished'"), before + 1);

  // Not an object: still scored and marked as graded from the recording.
  const int64_t plain = add_call({{"outcome", "interested"}, {"duration_sec", 120}});
  const json least = apply_recording_grade(db(), plain, "no grade");
  EXPECT_EQ(least["score"], 51);  // all fives: 50 + 1
  EXPECT_EQ(least["graded_from"], "recording");
  EXPECT_THROW(apply_recording_grade(db(), 424242, grade), ApiError);
}

// The pass reads the calls row itself rather than the call record: what it stores must be the
// review of the record, whatever the stored transcript and numbers hold.
TEST_F(Review, ThePassReadsEachRowAsTheRecordReadsIt) {
  const int64_t script =
      add_script(json::array({{{"id", "s1"}, {"kind", "ask"}, {"title", "Ask the level"}},
                              {{"id", "s2"}, {"kind", "close"}, {"title", "Offer the trial"}}}),
                 json::array({{{"trigger", "Too expensive for us"}, {"reply", "Small groups and a free trial"}}}));
  // The client line matches the script's trigger. The agent's last line is shorter than ten words,
  // so it counts as an answer only because it repeats the script's reply. The escaped dash, quotes
  // and slash have to be decoded before the words are compared.
  const std::string plain = R"([{"at":4,"who":"agent","text":"Hello, what LEVEL is he? The fee is low."},)"
                            R"({"who":"client","text":"Too expensive for us \u2014 and \"far\"."},)"
                            R"({"who":"agent","text":"Small groups and a free trial, \/ really."}])";
  // The checks at the end of the test pick ids 0, 4 and 6 by their place in this list, so a new
  // text belongs at its end. Several broken texts are ones a hand-written scanner could easily let
  // through: a raw tab inside a string, bytes that are no valid UTF-8, a number with a leading
  // zero and one too large for a double. Any of these makes the whole transcript count as empty,
  // even when the line before it is sound.
  const std::string cases[] = {
      plain,
      // Read by the full parser: \u escapes, real numbers, a byte-order mark, deep nesting.
      R"([{"who":"agent","text":"Caf\u00e9 \ud83d\ude00 price?"},{"who":"client","text":"ok","at":1.5e3}])",
      "\xEF\xBB\xBF" + plain,
      R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],{"who":"agent","text":"Hi?"}])",
      // Odd lines: not objects, a repeated key (the last one wins), keys of other types.
      R"([1, "agent", null, true, [], {}, {"who":"client","who":"agent","text":7,"text":"The price."},)"
      R"({"who":"agent","text":"Do you want it?","who":"client"},)"
      R"({"who":{"x":"agent"},"text":["no"]}, {"text":"fine", "who":"agent", "extra":{"a":[1,{"b":null}]}}])",
      // Not an array, or not JSON at all: no lines.
      R"({"who":"agent","text":"Hello?"})",
      R"([{"who":"agent","text":"Hello?"},])",
      R"([{"who":"agent","text":"Hello?"}] x)",
      R"([{"who":"agent","text":"tab	inside"}])",
      "[{\"who\":\"agent\",\"text\":\"bad \xC3\x28 byte\"}]",
      "[{\"who\":\"agent\",\"text\":\"surrogate \xED\xA0\x80\"}]",
      R"([{"who":"agent","text":"x"}, 012])",
      R"([{"who":"agent","text":"x"}, -])",
      R"([{"who":"agent","text":"x"}, 1e999])",
      R"([{"who":"agent","text":"\x"}])",
      "",
  };
  std::vector<int64_t> ids;
  for (const std::string& transcript : cases) {
    const int64_t id = add_call({{"outcome", "interested"}, {"script_id", script}, {"duration_sec", 80}});
    // Written with an UPDATE so that the column holds exactly these bytes, including texts that
    // could not be passed on as a JSON value.
    execute_sql(db(), "UPDATE calls SET transcript_json = ?1 WHERE id = ?2", {transcript, id});
    ids.push_back(id);
  }
  // Numbers and lists stored as other types.
  const int64_t odd = add_call({{"outcome", "callback"}, {"script_id", script}});
  // A fraction for a count, a length given as text, and a step list with a repeat and a number.
  // The pass has to turn each into the same value that rule_review takes from the record.
  execute_sql(db(),
              "UPDATE calls SET steps_total = 2.6, duration_sec = '95', steps_done_json = '[\"s1\", \"s1\", 2]' "
              "WHERE id = ?1",
              {odd});
  ids.push_back(odd);
  const int64_t no_list = add_call({{"outcome", "enrolled"}, {"steps_total", 3}, {"duration_sec", 30.5}});
  // An object stands where the list of done steps should be, on a call that has a step count but
  // no script.
  execute_sql(db(), "UPDATE calls SET steps_done_json = '{\"s1\": 1}' WHERE id = ?1", {no_list});
  ids.push_back(no_list);

  review_unreviewed_calls(db());
  for (size_t i = 0; i < ids.size(); ++i) {
    // Builds the full record that the pass does without. The lead is joined strictly and the agent
    // loosely, so a call with a deleted agent would still be found.
    const json call = query_row(db(),
                                "SELECT c.*, l.full_name AS lead_name, u.full_name AS user_name FROM calls c "
                                "JOIN leads l ON l.id = c.lead_id LEFT JOIN users u ON u.id = c.user_id "
                                "WHERE c.id = ?1",
                                {ids[i]});
    std::optional<json> script_row;
    if (call["script_id"].is_number_integer())
      script_row = query_optional_row(db(), "SELECT steps_json, objections_json FROM scripts WHERE id = ?1",
                                      {call["script_id"].get<int64_t>()});
    auto text = query_text(db(), "SELECT ai_json FROM calls WHERE id = ?1", {ids[i]});
    ASSERT_TRUE(text) << i;
    // The expected text is worked out from the record and compared to the byte. ids has two more
    // entries than cases, so the size check keeps the failure message from reading past the end of
    // the array.
    EXPECT_EQ(*text, rule_review(call, script_row).dump()) << i << ": " << (i < std::size(cases) ? cases[i] : "");
  }
  // The plain transcript was heard line by line; the one that is no JSON was not heard at all.
  EXPECT_EQ(stored_review(ids[0])["facts"]["objections_raised"], 1);
  EXPECT_EQ(stored_review(ids[0])["facts"]["objections_answered"], 1);
  EXPECT_EQ(stored_review(ids[6])["facts"]["heard"], false);
  EXPECT_EQ(stored_review(ids[4])["facts"]["price_first"], true);
}

// A pass over more calls than one batch reads works the reviews out beside its writes: each
// call still gets its own review, with the script it was made on, and each call it cannot
// review is told once, in the order of the calls.
TEST_F(Review, APassOverManyBatchesStoresEveryCallsOwnReviewInOrder) {
  const int64_t first = add_script(json::array({{{"id", "s1"}, {"kind", "ask"}, {"title", "Ask the level"}}}));
  const int64_t second = add_script(json::array({{{"id", "t1"}, {"kind", "say"}, {"title", "Small groups"}},
                                                 {{"id", "t2"}, {"kind", "close"}, {"title", "Offer the trial"}}}),
                                    json::array({{{"trigger", "It is too expensive"}, {"reply", "A free trial"}}}));
  const char* outcomes[] = {"interested", "enrolled", "no_answer", "callback", "trial_booked", "not_interested"};
  std::vector<int64_t> ids;
  std::string told;
  // Outcomes repeat every 6 calls, scripts are left out on every 4th and leads are lost on every
  // 97th, so the three mix in many ways. The number in the agent's line makes neighbouring
  // transcripts differ, and the growing length changes the summaries, so a review stored on the
  // wrong call does not match.
  for (int i = 0; i < 520; ++i) {
    const json transcript =
        json::array({{{"who", "agent"}, {"text", "Hello, is it " + std::to_string(i) + " o'clock?"}},
                     {{"who", "client"}, {"text", i % 3 ? "It is too expensive" : "Yes, thank you"}}});
    json row = {{"outcome", outcomes[i % 6]}, {"duration_sec", 30 + i}, {"transcript", transcript}};
    // The second script first appears in a later batch.
    if (i % 4) row["script_id"] = i < 300 ? first : second;
    if (i % 97 == 5) row["lead_id"] = 9999;
    ids.push_back(add_call(row));
    // The lead is lost for i = 5, 102, 199, 296, 393 and 490. Call 296 has 296 % 6 = 2, the
    // outcome no_answer, so it is not up for review and nothing is told about it. The other five
    // give one line each, added here in the order in which the calls were stored.
    if (i % 97 == 5 && i % 6 != 2)
      told += "[crm] rescore: call " + std::to_string(ids.back()) + ": not_found: " + kRecordGone + "\n";
  }

  testing::internal::CaptureStderr();
  review_unreviewed_calls(db());
  // The whole output is compared, so a repeated line, an extra one or two lines in the wrong order
  // fail the test. This is what holds the work done beside the writes to the order of the calls.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), told);

  for (size_t i = 0; i < ids.size(); ++i) {
    const std::optional<json> call = query_optional_row(
        db(),
        "SELECT c.*, l.full_name AS lead_name, u.full_name AS user_name FROM calls c JOIN leads l ON l.id = "
        "c.lead_id LEFT JOIN users u ON u.id = c.user_id WHERE c.id = ?1",
        {ids[i]});
    const std::optional<std::string> stored = query_text(db(), "SELECT ai_json FROM calls WHERE id = ?1", {ids[i]});
    // The strict join gives no row for a call with a lost lead. Such calls, and those nobody
    // answered, must be left without any text, so a pass that stored even an empty document for
    // them would fail here.
    if (!call || (*call)["outcome"] == "no_answer") {
      EXPECT_FALSE(stored) << i;
      continue;
    }
    std::optional<json> script;
    if ((*call)["script_id"].is_number_integer())
      script = query_optional_row(db(), "SELECT steps_json, objections_json FROM scripts WHERE id = ?1",
                                  {(*call)["script_id"].get<int64_t>()});
    ASSERT_TRUE(stored) << i;
    EXPECT_EQ(*stored, rule_review(*call, script).dump()) << i;
  }
}

// Every start asks whether a call still lacks its review, and the pass reads those calls: both
// must read the partial index of such calls, not every call there is.
TEST_F(Review, TheStartCheckAndThePassReadTheIndexOfUnreviewedCalls) {
  const int64_t call = add_call({{"outcome", "interested"}, {"duration_sec", 60}});
  // Collects the SQL that runs inside the lambda. The result is a set, so a statement run many
  // times is looked at once. The check for a due pass comes first, while the call still lacks its
  // review.
  const std::set<std::string> statements = test::statements_run(db(), [&] {
    EXPECT_TRUE(daily_rescore_due(db()));
    review_unreviewed_calls(db());
  });

  int unreviewed = 0;
  for (const std::string& sql : statements) {
    if (sql.find("ai_json IS NULL") == std::string::npos) continue;
    ++unreviewed;
    const std::string details = test::query_plan(db(), sql);
    // The plan must name this index. A change to either query's condition that keeps the partial
    // index from being used would still give correct reviews, only by a slower path, so no other
    // test here would notice it.
    EXPECT_NE(details.find("USING INDEX calls_unreviewed_answered"), std::string::npos) << details << "\n  in: " << sql;
  }
  // One statement belongs to the start check and one to the pass. The count also keeps the loop
  // above from passing without having looked at anything, as it would if the condition were worded
  // differently.
  EXPECT_EQ(unreviewed, 2);
  EXPECT_TRUE(stored_review(call).is_object());
}

TEST_F(Review, TheDailyPassSkipsACallItCannotReviewAndGoesOn) {
  const int64_t gone = add_call({{"outcome", "interested"}, {"lead_id", 9999}});
  const int64_t answered = add_call({{"outcome", "trial_booked"}, {"duration_sec", 200}});
  const int64_t missed = add_call({{"outcome", "no_answer"}});
  testing::internal::CaptureStderr();
  daily_rescore(db());
  const std::string err = testing::internal::GetCapturedStderr();
  // Only the call with the lost lead is told. The unanswered call is passed over without a word,
  // and the answered one, stored after the lost one, is reviewed all the same.
  EXPECT_EQ(err, "[crm] rescore: call " + std::to_string(gone) + ": not_found: That record no longer exists.\n");
  EXPECT_TRUE(stored_review(gone).is_null());
  EXPECT_TRUE(stored_review(missed).is_null());
  EXPECT_EQ(stored_review(answered)["next_step"], "Send the trial reminder the day before and confirm the time.");
  // The day is recorded although one call could not be reviewed, so a single lost lead does not
  // keep the pass from counting as done.
  EXPECT_EQ(get_setting(db(), "mentra_scored_on"), json(local_today()));

  // A review already stored is left alone by the next pass.
  execute_sql(db(), "UPDATE calls SET ai_json = '{\"kept\":true}' WHERE id = ?1", {answered});
  testing::internal::CaptureStderr();
  daily_rescore(db());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(stored_review(answered), json({{"kept", true}}));
}

// The real program: calls left without a review are reviewed before the desk opens.
TEST(ReviewAtStartUp, OldCallsAreReviewedAndALostLeadDoesNotStopTheStart) {
  const std::string dir = test::make_temp_dir();
  int64_t bare = 0, missed = 0, lost = 0;
  {
    // This database lives only inside the block, so it is closed before the program opens the same
    // directory. The ids are declared outside because the checks after the run need them.
    Db db = open_workspace(dir);
    const std::string now = now_iso();
    const int64_t stage = insert_row(db, "stages", {{"key", "new_lead"}, {"name", "New"}, {"position", 1}});
    const int64_t agent = insert_row(db, "users",
                                     {{"username", "aziz"},
                                      {"password_hash", ""},
                                      {"full_name", "Aziz Rahimov"},
                                      {"role", "agent"},
                                      {"created_at", now}});
    const int64_t lead = insert_row(db, "leads",
                                    {{"full_name", "Dilnoza Karimova"},
                                     {"stage_id", stage},
                                     {"created_at", now},
                                     {"updated_at", now},
                                     {"stage_changed_at", now}});
    auto call = [&](int64_t lead_id, const char* outcome) {
      return insert_row(
          db, "calls",
          {{"lead_id", lead_id}, {"user_id", agent}, {"started_at", now}, {"duration_sec", 300}, {"outcome", outcome}});
    };
    // The lost call is stored ahead of the good one. If its error ended the pass, the callback
    // after it would stay without a review and the last check would fail. Only one lead exists, so
    // lead + 100 belongs to nobody.
    lost = call(lead + 100, "enrolled");
    bare = call(lead, "callback");
    missed = call(lead, "no_answer");
  }
  // Without a display the program stops after start-up with status 101.
  const std::string cmd =
      "env -u DISPLAY -u WAYLAND_DISPLAY ORRINVALE_CRM_DIR=" + dir + " " CRM_BINARY " 2>&1 >/dev/null";
  // The order of the redirections matters: standard error is first pointed at the pipe, and only
  // then is standard output sent to /dev/null. The other way round both would be thrown away and
  // err would stay empty.
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string err;
  char buf[512];
  while (fgets(buf, sizeof buf, p)) err += buf;
  // Called after the pipe has been read to its end, so the program is not left blocked on a full
  // pipe or cut off while it still writes.
  const int rc = ::pclose(p);
  // pclose returns a wait status and not the exit code. An end by a signal becomes -1, which
  // cannot be mistaken for the expected 101.
  EXPECT_EQ(WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, 101) << err;
  EXPECT_NE(err.find("[crm] rescore: call " + std::to_string(lost) + ": not_found: That record no longer exists.\n"),
            std::string::npos)
      << err;

  Db db = open_workspace(dir);
  auto review = [&](int64_t id) {
    auto text = query_text(db, "SELECT ai_json FROM calls WHERE id = ?1", {id});
    return text ? json::parse(*text) : json(nullptr);
  };
  EXPECT_TRUE(review(lost).is_null());
  EXPECT_TRUE(review(missed).is_null());
  // The marks weigh 30 + 100 + 75 + 80 + 120 + 100 + 70 = 575, so 57.5; a callback adds nothing
  // and 300 seconds cost nothing, which rounds to 58, the lowest C. Discovery, value and script
  // tie at 5: script, the last of them, is named the weakest, and the improvements run from it
  // backwards. next_step_agreed is true although nothing was heard, and the talk ratio rests at
  // one half.
  EXPECT_EQ(review(bare), json::parse(R"({
    "facts": {"agent_words": 0, "ask_done": 0, "ask_total": 0, "client_words": 0, "heard": false,
              "next_step_agreed": true, "objections_answered": 0, "objections_raised": 0, "price_first": false,
              "questions": 0, "steps_done": 0, "steps_total": 0},
    "grade": "C",
    "highlights": ["Best on objections (8/10): no objection came up on this call."],
    "improvements": ["Keep the script open and cover every step.",
                     "Say what the family gets (small groups, the free trial lesson) before the price.",
                     "Ask about the learner's level and goal before you present anything."],
    "next_step": "Call back at the agreed time: put it in follow-ups now.",
    "rubric": [
      {"comment": "Nothing was recorded about how the call opened.", "key": "greeting", "label": "Greeting", "score": 6},
      {"comment": "Asked a little about the learner, but not the level and the goal.", "key": "discovery",
       "label": "Discovery", "score": 5},
      {"comment": "Said little about what makes the centre worth choosing.", "key": "value",
       "label": "Value before price", "score": 5},
      {"comment": "No objection came up on this call.", "key": "objections", "label": "Objections", "score": 8},
      {"comment": "Agreed a time to call back.", "key": "closing", "label": "Closing", "score": 6},
      {"comment": "The call ran without a script.", "key": "script", "label": "Script", "score": 5},
      {"comment": "No transcript for this call, so the balance could not be measured.", "key": "tone",
       "label": "Tone and balance", "score": 7}],
    "score": 58,
    "sentiment": "neutral",
    "source": "local",
    "summary": "Aziz spoke with Dilnoza Karimova for 5:00 and agreed to call back. Strongest on objections (8/10), weakest on script (5/10).",
    "talk_ratio": 0.5
  })"));
  std::error_code ec;
  // The form that takes an error code does not throw, so a directory that cannot be removed does
  // not fail a test whose checks have passed.
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace crm
