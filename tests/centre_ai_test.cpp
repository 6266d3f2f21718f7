// The client side of the centre's AI relay against the stand-in centre: when it may be used,
// the request it sends, the polling and its deadline, the failure codes, and JSON read out
// of a model's answer.
#include <gtest/gtest.h>

#include <regex>

#include "centre_ai_test.h"
#include "db/error.h"

namespace crm::test {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

// Turns a call that should fail into a text to compare. A call that returns normally gives "",
// which matches none of the expected texts, so an unexpected success fails the comparison. An
// exception that is not an ApiError is not caught here and fails the test by itself.
std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const ApiError& e) {
    return e.text();
  }
  return "";
}

TEST_F(Workspace, TheCentreAiIsOnOnlyInCentreModeWithTheFirstFeaturesRecordSayingTrue) {
  // `settings` holds the records written beside the mode, so a case can put the features in one
  // place or in several.
  struct Case {
    const char* name;
    json mode;
    std::vector<std::pair<std::string, json>> settings;
    bool enabled;
  };
  const json on = {{"ai", true}};
  // The first record holding an object decides, even when it says nothing of the AI: with {"chat":
  // true} in centre_features, the true in centre_link is not reached. A record that is a plain
  // text is passed over instead. Only the JSON boolean true switches the AI on, so "true" and 1
  // leave it off.
  const std::vector<Case> cases = {
      {"own record", "centre", {{"centre_features", on}}, true},
      {"not linked", "sample", {{"centre_features", on}}, false},
      {"from the link", "centre", {{"centre_link", {{"features", on}}}}, true},
      {"from the session", "centre", {{"centre_session", {{"features", on}}}}, true},
      {"first object wins",
       "centre",
       {{"centre_features", {{"chat", true}}}, {"centre_link", {{"features", on}}}},
       false},
      {"not an object is skipped", "centre", {{"centre_features", "on"}, {"centre", {{"features", on}}}}, true},
      {"a text true", "centre", {{"centre_features", {{"ai", "true"}}}}, false},
      {"the number 1", "centre", {{"centre_features", {{"ai", 1}}}}, false},
      {"no record", "centre", {}, false},
  };
  for (const Case& c : cases) {
    // The whole table is emptied so that no record of the previous case can decide this one; the
    // mode goes with it and has to be written again.
    execute_sql(db(), "DELETE FROM settings", {});
    put_setting(db(), "workspace_mode", c.mode);
    for (const auto& [key, value] : c.settings) put_setting(db(), key, value);
    EXPECT_EQ(centre_ai_enabled(db()), c.enabled) << c.name;
  }
}

TEST_F(CentreAi, TheRelayIsReadyOnlyWhileLinkedWithAKeyAndTheAiOn) {
  EXPECT_TRUE(centre_ai_ready(*app));
  put_setting(db(), "centre_features", {{"ai", false}});
  EXPECT_FALSE(centre_ai_ready(*app));
  put_setting(db(), "centre_features", {{"ai", true}});
  // Two people hold keys after SetUp. Taking the admin's leaves the agent's, so the relay stays
  // ready until that one goes too.
  take_centre_key(*app, admin_id);
  EXPECT_TRUE(centre_ai_ready(*app));
  take_centre_key(*app, agent_id);
  EXPECT_FALSE(centre_ai_ready(*app));
  // With a key back in place and the AI still on, only the change of mode can account for the last
  // false.
  store_centre_key(*app, admin_id, "key-one");
  set_workspace_mode(*app, "sample");
  EXPECT_FALSE(centre_ai_ready(*app));
}

TEST_F(CentreAi, AQuestionGoesOutClippedWithAFreshKeyAndItsAnswerIsPolledUntilDone) {
  relay_answers(-1,
                {{{"status", "queued"}}, {{"status", "working"}}, {{"status", "done"}, {"text", "  Call Aziz.\n"}}});
  // Both texts are longer than their limits, so the sizes checked below are the clipped ones:
  // 70000 becomes 60000 for the prompt and 9000 becomes 8000 for the system text.
  const std::string long_prompt(70000, 'p');
  const std::string long_system(9000, 's');
  // The negative id is polled like any other. Queued and working keep the wait going and done ends
  // it, which makes exactly three polls, and the answer comes back without its outer blanks.
  EXPECT_EQ(ask_centre_ai_wait(*app, "ask", long_system, long_prompt, 20), "Call Aziz.");
  EXPECT_EQ(centre->requests("GET", "/api/v1/desk/ai/-1/").size(), 3u);
  relay_answers(5, {{{"status", "done"}, {"text", "ok"}}});
  ask_centre_ai_wait(*app, "draft", "s", "p", 10000);

  const auto sent = questions();
  ASSERT_EQ(sent.size(), 2u);
  const json first = sent[0].json_body();
  EXPECT_EQ(first["purpose"], "ask");
  EXPECT_EQ(first["system"].get<std::string>().size(), 8000u);
  EXPECT_EQ(first["prompt"].get<std::string>().size(), 60000u);
  // The token count asked for is held between bounds: 20 is raised to 64, and the 10000 of the
  // second question is lowered to 4000.
  EXPECT_EQ(first["max_tokens"], 64);
  EXPECT_EQ(sent[1].json_body()["max_tokens"], 4000);
  // The 4 that opens the third group is the version of a random UUID, and 8, 9, a or b in the
  // fourth is its variant.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first["client_key"].get<std::string>(), uuid));
  EXPECT_NE(first["client_key"], sent[1].json_body()["client_key"]);
  EXPECT_EQ(sent[1].header("authorization"), "Bearer key-two");  // nobody in particular: the highest holder
}

TEST_F(CentreAi, RelayFailuresBecomeTheirErrorTexts) {
  struct Case {
    json post;  // the POST's data
    json poll;  // the one poll answer
    const char* text;
  };
  // The id must be an integer that fits int64_t; 9223372036854775808 is one more than the largest.
  // A finished answer that is blank or not a text counts as empty, and a failure code that is
  // unknown or absent gets the general text.
  const std::vector<Case> cases = {
      {{{"id", "7"}}, nullptr, "error: The centre did not take the question."},
      {{{"id", 7.5}}, nullptr, "error: The centre did not take the question."},
      {{{"id", 9223372036854775808ULL}}, nullptr, "error: The centre did not take the question."},
      {json::object(), nullptr, "error: The centre did not take the question."},
      {{{"id", 7}}, {{"status", "done"}, {"text", "   "}}, "error: Mentra sent an empty answer."},
      {{{"id", 7}}, {{"status", "done"}, {"text", 12}}, "error: Mentra sent an empty answer."},
      {{{"id", 7}},
       {{"status", "failed"}, {"error_code", "ai_disabled"}},
       "forbidden: Mentra is switched off on your centre's server."},
      {{{"id", 7}},
       {{"status", "failed"}, {"error_code", "provider_error"}},
       "error: Mentra could not answer just now. Try again in a minute."},
      {{{"id", 7}},
       {{"status", "failed"}, {"error_code", "ai_budget_exceeded"}},
       "busy: Your centre has used today's Mentra allowance. It renews tomorrow."},
      {{{"id", 7}}, {{"status", "failed"}, {"error_code", "melted"}}, "error: Mentra could not answer this time."},
      {{{"id", 7}}, {{"status", "failed"}}, "error: Mentra could not answer this time."},
  };
  for (const Case& c : cases) {
    // Each pass replaces both standing replies, so no case sees an answer from the one before.
    centre->on("POST", "/api/v1/desk/ai/", Reply::data(c.post));
    centre->on("GET", "/api/v1/desk/ai/7/", Reply::data(c.poll));
    EXPECT_EQ(failure_of([&] { ask_centre_ai_wait(*app, "ask", "s", "p", 900); }), c.text) << c.post << c.poll;
  }
  // The centre client's own failures pass through unchanged.
  centre->on("POST", "/api/v1/desk/ai/", Reply::refusal(503, "down", "Down for a moment."));
  EXPECT_NE(failure_of([&] { ask_centre_ai(*app, "ask", "s", "p", 900); }).find("Down for a moment."),
            std::string::npos);
}

TEST_F(CentreAi, ARelayThatNeverFinishesRunsOutAtTheAnswerWait) {
  relay_answers(3, {{{"status", "working"}}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of([&] { ask_centre_ai_wait(*app, "ask", "s", "p", 900); }),
            "busy: Mentra is taking too long to answer. Try again in a minute.");
  const auto took = std::chrono::steady_clock::now() - started;
  // The floor lies under the 600 ms answer wait because the loop gives up early when one more 40
  // ms pause would cross the deadline, which can happen from about 560 ms on.
  EXPECT_GE(took, 550ms);
  EXPECT_LT(took, 1500ms);
  // Polls come a poll pause apart, and none is made whose pause would end past the deadline.
  const size_t polls = centre->requests("GET", "/api/v1/desk/ai/3/").size();
  EXPECT_GE(polls, 5u);
  // 600 ms holds at most 15 pauses of 40 ms, and the first poll comes before any pause, so 16 is
  // the ceiling. The floor of 5 leaves room for a slow machine.
  EXPECT_LE(polls, 16u);
  // A deadline already past still gets its one immediate poll.
  centre->clear_journal();
  // An unfinished poll gives nullopt here; the busy text belongs to ask_centre_ai_wait.
  EXPECT_EQ(poll_centre_ai(*app, 3, std::chrono::steady_clock::now()), std::nullopt);
  EXPECT_EQ(centre->requests("GET", "/api/v1/desk/ai/3/").size(), 1u);
}

TEST(ModelAnswers, JsonIsFoundInsideFencesAndSentences) {
  struct Case {
    const char* answer;
    std::optional<json> object;
  };
  const json one = {{"a", 1}};
  // Only an object counts, so a fenced array and a bare text give nullopt. Braces in the wrong
  // order or left open give nullopt too; nothing is repaired.
  const std::vector<Case> cases = {
      {"  {\"a\": 1}  ", one},
      {"```json\n{\"a\": 1}\n```", one},
      {"```JSON\n{\"a\": 1}\n```", one},
      {"```\n{\"a\": 1}\n``````", one},
      {"Here it is: {\"a\": 1} as asked.", one},
      {"```Json\n{\"a\": 1}\n```", one},
      {"```json\n[1, 2]\n```", std::nullopt},
      {"\"text\"", std::nullopt},
      {"} nothing {", std::nullopt},
      {"{\"a\": 1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_json_fence(c.answer), c.object) << c.answer;
}

TEST(ModelAnswers, ATextMemberIsUsedTrimmedAndCutUnlessItHoldsAPlaceholder) {
  EXPECT_EQ(model_text_value("  Your trial lesson  ", 120), "Your trial lesson");
  // The limit counts characters, not bytes: these six Cyrillic letters take twelve bytes in UTF-8
  // and are kept whole.
  EXPECT_EQ(model_text_value("Привет, Малика", 6), "Привет");
  // A placeholder refuses the whole text; it is not cut out of it.
  EXPECT_EQ(model_text_value("Hello [Name]", 120), std::nullopt);
  EXPECT_EQ(model_text_value("Hello {{name}}", 120), std::nullopt);
  EXPECT_EQ(model_text_value("   ", 120), std::nullopt);
  EXPECT_EQ(model_text_value(42, 120), std::nullopt);
  EXPECT_EQ(model_text_value(nullptr, 120), std::nullopt);
}

}  // namespace
}  // namespace crm::test
