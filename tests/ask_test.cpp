// Questions to Mentra answered on this computer, and the conversations that keep them.
#include <gtest/gtest.h>

#include "db/settings.h"
#include "db/text.h"
#include "desk_fixture.h"
#include "mentra/conversations/conversations.h"

namespace crm {
namespace {

// Puts questions through `call` as three people, an administrator, an agent and the colleague
// signed in here, then reads back the replies and the stored conversations. `ask` returns the
// conversation together with the reply, and `answer` keeps the reply's text, so tests on wording
// compare the opening heading while tests on storage follow ids, times and row counts. The clock
// is set by hand where times are compared. The two plain tests at the end need no fixture, since
// the text helpers they check work on strings alone.
class Ask : public test::Desk {
 protected:
  // The base set-up comes first because signing in and `db()` rely on it, and the colleague has to
  // exist before `user_id` can find her. Her full name is written straight to the row, since the
  // tests ask about “Shahlo” and expect a card headed “Shahlo Karimova”.
  void SetUp() override {
    test::Desk::SetUp();
    colleague = sign_in_as("shahlo", "agent");
    colleague_id = user_id("shahlo");
    execute_sql(db(), "UPDATE users SET full_name = 'Shahlo Karimova' WHERE id = ?1", {colleague_id});
  }

  // Without a conversation the id goes out as JSON null, which starts a new one. To continue a
  // conversation, a test passes the numeric id it got back.
  json ask(const std::string& text, const std::string& token, const json& conversation = nullptr) {
    return call("ai.ask", {{"text", text}, {"conversation_id", conversation}}, token);
  }
  std::string answer(const std::string& text, const std::string& token) {
    return ask(text, token)["reply"]["content"].get<std::string>();
  }
  // The table name is joined into the SQL because SQLite binds values, not identifiers, so pass
  // literal names here.
  int64_t rows(const std::string& table) { return count("SELECT COUNT(*) FROM " + table); }

  std::string colleague;
  int64_t colleague_id = 0;
};

// Searching backwards from position 0 can match at the very start alone, so the rest of a long
// reply is not scanned.
bool starts_with(const std::string& text, const std::string& head) { return text.rfind(head, 0) == 0; }

// Asked as the administrator, because a team question from an agent opens that agent's own figures
// instead. Matching just the heading leaves the figures below it free to follow the desk's data.
TEST_F(Ask, QuestionsInThreeLanguagesStartTheirStory) {
  const struct {
    const char* question;
    const char* heading;
  } cases[] = {
      {"hello", "## The desk now"},
      {"Bugun nima bo'ldi?", "## Today so far"},
      {"Итоги дня", "## Today so far"},
      {"Горячие лиды?", "## Hot leads"},
      {"Show me the stages", "## The funnel now"},
      {"Konversiya qanday?", "## The funnel now"},
      {"Who should I call first?", "## Who to call first"},
      {"Кому звонить в первую очередь?", "## Who to call first"},
      {"Kimga birinchi navbatda qo'ng'iroq qilay?", "## Who to call first"},
      {"How did we lose leads this quarter?", "## Lost leads"},
      {"Почему мы теряем лидов?", "## Lost leads"},
      {"Nega ketishyapti?", "## Lost leads"},
      {"Where do our leads come from?", "## Sources"},
      {"Откуда приходят лиды?", "## Sources"},
      {"Mijozlar qayerdan keladi?", "## Sources"},
      {"What revenue do we expect this month?", "## The month's forecast"},
      {"Прогноз на этот месяц", "## The month's forecast"},
      {"How fast do we respond?", "## First response"},
      {"Qanchalik tez javob beramiz?", "## First response"},
      {"Who is the best agent?", "## The team, last 30 days"},
      {"Как работает команда на этой неделе?", "## The team, last 7 days"},
      {"Jamoa bu chorakda qanday?", "## The team, last 90 days"},
      // A draft request comes before every other phrase, "hot" included.
      {"What should I write to the hot leads?", "## A message to adapt"},
      {"Напиши сообщение для семьи", "## A message to adapt"},
      {"Xabar yozib ber", "## A message to adapt"},
  };
  for (const auto& c : cases) {
    const std::string text = answer(c.question, admin);
    EXPECT_TRUE(starts_with(text, c.heading)) << c.question << "\n" << text.substr(0, 80);
  }
}

TEST_F(Ask, AManagerAskingAboutAColleagueGetsTheirOwnCard) {
  const std::string note = "The team's report cards are for leadership; these are yours.\n\n";
  EXPECT_TRUE(starts_with(answer("How is Shahlo doing this week?", agent), note + "## Your figures"));
  // Naming oneself, or asking after one's own score, is one's own card without the note.
  EXPECT_TRUE(starts_with(answer("How is Shahlo doing?", colleague), "## Your figures"));
  EXPECT_TRUE(starts_with(answer("What is my score?", agent), "## Your figures"));
  // The heading has to be the first text of the reply, so this also shows that a general team
  // question, naming nobody, brings the agent's card without the leadership note.
  EXPECT_TRUE(starts_with(answer("Team ranking?", agent), "## Your figures"));
  // Leadership opens the colleague's card; a leader is no agent, so "how am i" is the desk.
  EXPECT_TRUE(starts_with(answer("How is Shahlo doing this week?", admin), "## Shahlo Karimova"));
  EXPECT_TRUE(starts_with(answer("How am I doing?", admin), "## The desk now"));
  // A name piece of three letters never names anyone.
  execute_sql(db(), "UPDATE users SET full_name = 'Bo Li' WHERE id = ?1", {colleague_id});
  EXPECT_TRUE(starts_with(answer("How is Bo Li?", admin), "## The desk now"));
}

TEST_F(Ask, RefusalsStoreNothing) {
  const json theirs = ask("hello", colleague)["conversation"];
  // Counted after the colleague's question, so both totals already include her conversation and
  // its two messages. A refused call that stored a row would raise one of them.
  const int64_t conversations = rows("ai_conversations"), messages = rows("ai_messages");
  const struct {
    const char* op;
    json args;
    std::string token;
    const char* error;
  } cases[] = {
      {"ai.ask", {{"text", "   "}}, agent, "invalid: Write a question first."},
      {"ai.ask", json::object(), agent, "invalid: Write a question first."},
      {"ai.ask",
       {{"text", std::string(2001, 'a')}},
       agent,
       "invalid: A question can be at most 2,000 characters long."},
      {"ai.ask",
       {{"text", "hello"}, {"conversation_id", theirs["id"]}},
       agent,
       "not_found: That conversation is no longer here."},
      {"ai.ask", {{"text", "hello"}}, "", "unauthorized: Sign in to continue."},
      {"ai.conversation", {{"id", theirs["id"]}}, agent, "not_found: That conversation is no longer here."},
      {"ai.conversation", json::object(), agent, "invalid: `id` is required."},
      {"ai.nope", json::object(), agent, "not_found: Unknown operation `ai.nope`."},
      {"ai.team", json::object(), agent, "forbidden: Only the centre's leadership can do this."},
  };
  // An empty token in the table means a call made with no token at all, so it becomes nullopt
  // rather than an empty string.
  for (const auto& c : cases)
    EXPECT_EQ(call_error(c.op, c.args, c.token.empty() ? std::nullopt : std::optional(c.token)), c.error) << c.op;
  EXPECT_EQ(rows("ai_conversations"), conversations);
  EXPECT_EQ(rows("ai_messages"), messages);

  // Deleting another person's conversation answers null and leaves it be.
  EXPECT_TRUE(call("ai.delete_conversation", {{"id", theirs["id"]}}, agent).is_null());
  // The null answer looks the same as after a real deletion, so the owner reads the conversation
  // back and finds her question and its reply.
  EXPECT_EQ(call("ai.conversation", {{"id", theirs["id"]}}, colleague)["messages"].size(), 2u);
  // Cyrillic counts by characters: 2,000 of them (4,000 bytes) are taken.
  std::string longest;
  for (int i = 0; i < 2000; ++i) longest += "я";
  EXPECT_EQ(call_error("ai.ask", {{"text", longest}}, agent), "");
}

TEST_F(Ask, AConversationOfTwoTurns) {
  set_test_clock(test::kFixedNow);
  const json first = ask("  Who should I call first today?  ", agent);
  const json conversation = first["conversation"];
  EXPECT_EQ(conversation["title"], "Who should I call first today?");
  EXPECT_EQ(first["reply"]["role"], "assistant");
  EXPECT_EQ(first["reply"]["source"], "local");

  set_test_clock(test::kFixedNow + 60);
  // An id given as text starts a new conversation instead.
  const json elsewhere = call("ai.ask", {{"text", "hello"}, {"conversation_id", "1"}}, agent);
  // Ids count from 1 in a fresh database, so the text "1" spells the first conversation's id.
  // Getting another conversation shows that text is not converted to a number.
  EXPECT_NE(elsewhere["conversation"]["id"], conversation["id"]);

  set_test_clock(test::kFixedNow + 120);
  const json second = ask("Show me the stages", agent, conversation["id"]);
  const json detail = call("ai.conversation", {{"id", conversation["id"]}}, agent);
  EXPECT_EQ(second["conversation"], detail);
  // The messages are indexed up to 3 below, and a const JSON array does not check its bounds
  // there, so a wrong size must stop the test here.
  ASSERT_EQ(detail["messages"].size(), 4u);
  const char* roles[] = {"user", "assistant", "user", "assistant"};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(detail["messages"][i]["role"], roles[i]);
  EXPECT_EQ(detail["messages"][0]["content"], "Who should I call first today?");
  EXPECT_EQ(detail["messages"][3], second["reply"]);
  EXPECT_EQ(detail["updated_at"], iso_from_epoch(test::kFixedNow + 120));
  EXPECT_EQ(detail["created_at"], iso_from_epoch(test::kFixedNow));
  EXPECT_EQ(detail["preview"], plain_preview(second["reply"]["content"].get<std::string>()));

  // The list: newest first, each with its preview; nobody else's.
  const json list = call("ai.conversations", json::object(), agent);
  ASSERT_EQ(list.size(), 2u);
  // The first conversation was last updated at +120 seconds and the other at +60, so the older one
  // leads the list: the order follows the last turn, not the creation.
  EXPECT_EQ(list[0]["id"], conversation["id"]);
  EXPECT_EQ(list[0]["preview"], detail["preview"]);
  EXPECT_FALSE(list[0].contains("messages"));
  EXPECT_EQ(call("ai.conversations", json::object(), colleague), json::array());

  // Deleting takes the messages with it, and answers null twice.
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(call("ai.delete_conversation", {{"id", conversation["id"]}}, agent).is_null());
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_messages WHERE conversation_id = ?1", {conversation["id"].get<int64_t>()}),
            0);
  EXPECT_EQ(call("ai.conversations", json::object(), agent).size(), 1u);
  set_test_clock(test::kFixedNow);
}

TEST_F(Ask, TheListKeepsTheNewestHundred) {
  // The rows are inserted directly with one shared time and no messages, which leaves the id as
  // the tie-breaker and the preview empty.
  for (int i = 0; i < 102; ++i)
    insert_row(db(), "ai_conversations",
               {{"user_id", agent_id}, {"title", "t"}, {"created_at", now_iso()}, {"updated_at", now_iso()}});
  const json list = call("ai.conversations", json::object(), agent);
  ASSERT_EQ(list.size(), 100u);
  // Equal times: the higher id first. A conversation without messages previews as "".
  EXPECT_EQ(list[0]["id"], 102);
  // Ids run from 1 to 102 and the list descends from 102, so its hundredth entry is 102 - 99 = 3,
  // and conversations 1 and 2 drop off.
  EXPECT_EQ(list[99]["id"], 3);
  EXPECT_EQ(list[0]["preview"], "");
}

TEST_F(Ask, StoreAskTurnNeedsAPersonAndKeepsOnlyTheTwoSources) {
  const int64_t id =
      insert_row(db(), "ai_conversations",
                 {{"user_id", agent_id}, {"title", "t"}, {"created_at", now_iso()}, {"updated_at", now_iso()}});
  const json user = {{"id", agent_id}};
  EXPECT_EQ(store_ask_turn(db(), user, id, "a", "centre")["reply"]["source"], "centre");
  // The source is compared exactly: “Centre” with a capital is not “centre” and is stored as
  // “local”.
  EXPECT_EQ(store_ask_turn(db(), user, id, "b", "Centre")["reply"]["source"], "local");
  EXPECT_THROW(store_ask_turn(db(), std::nullopt, id, "c", "local"), ApiError);
  EXPECT_THROW(store_ask_turn(db(), json{{"id", "7"}}, id, "c", "local"), ApiError);
  // One message for each of the two accepted calls. The refused ones, without a person or with an
  // id given as text, add none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM ai_messages"), 2);
}

// A preview holds at most 120 characters with its ellipsis: 130 letters become 119 and “…”. With
// 118 letters and “ bcd” the cut after 119 would end in a space, which is dropped before the
// ellipsis. Line breaks become spaces, and the gap left by a removed marker closes up, so "`x` >
// y" reads “x y”.
TEST(PlainPreview, RemovesMarkersAndLinks) {
  const struct {
    std::string markdown;
    std::string preview;
  } cases[] = {
      {"## Who to call\n**1.** Rustam", "Who to call 1. Rustam"},
      {"See [Rustam](/leads?lead=3) and [Aziza](/leads?lead=4) now", "See Rustam and Aziza now"},
      // The first "](" before the first "[": links stay as written, the markers still go.
      {"a](b) then **[c](d)** `x` > y", "a](b) then [c](d) x y"},
      {"[open", "[open"},
      {"", ""},
      {std::string(130, 'a'), std::string(119, 'a') + "\u2026"},
      {std::string(118, 'a') + " bcd", std::string(118, 'a') + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_preview(c.markdown), c.preview) << c.markdown;
}

TEST(QuestionWords, SplitAtAllButLettersDigitsAndApostrophes) {
  // The hyphen parts “nur” from “islom”, while apostrophes inside a word stay. The opening quote
  // stays on “‘ok” too, but the closing one is dropped.
  EXPECT_EQ(question_words(lower_text("O'g'li Nur-Islom, 7 kun. Oʻlmas ‘ok’")),
            (std::vector<std::string>{"o'g'li", "nur", "islom", "7", "kun", "oʻlmas", "‘ok"}));
  // Name pieces part at spaces, so “nur-islom” stays whole here, and the double space yields no
  // empty piece. “ли” stays, with two letters of two bytes each, while the two-byte “bo” is
  // dropped.
  EXPECT_EQ(name_pieces("ли bo nur-islom  rustam"), (std::vector<std::string>{"ли", "nur-islom", "rustam"}));
}

}  // namespace
}  // namespace crm
