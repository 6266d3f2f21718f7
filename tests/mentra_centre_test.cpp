// Mentra through the centre's model against the stand-in centre: questions with their facts
// and prompt, the local answer kept whenever the centre fails, and drafts used or refused.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "centre_ai_test.h"
#include "db/text.h"
#include "mentra/ask_centre.h"
#include "mentra/conversations/conversations.h"
#include "mentra/drafts/drafts.h"
#include "wait.h"

namespace crm::test {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

class MentraCentre : public CentreAi {
 protected:
  // `extra` is taken by value, so the text is added to a copy and the caller's object stays as it
  // was.
  json ask(const std::string& text, const std::string& token, json extra = json::object()) {
    extra["text"] = text;
    return call("ai.ask", extra, token);
  }
  // The viewer pairs the user id with the leadership flag. Both must match the token used in ask,
  // or the expected text would be built from another person's view of the leads.
  std::string local(const std::string& question, bool leadership) {
    return local_answer(db(), {leadership ? admin_id : agent_id, leadership}, question);
  }
  // The facts document and the rest of the prompt of the n-th question sent.
  json sent_facts(size_t n) {
    // at() throws when fewer questions were sent, which fails the test instead of reading past the
    // end.
    const std::string prompt = questions().at(n).json_body()["prompt"];
    // The heading is skipped by its length, so the prompt has to begin with it. The document is
    // taken to end at the first blank line, which holds while the JSON is written on one line,
    // with line breaks inside its texts escaped.
    const size_t start = std::string("Facts (JSON):\n").size();
    return json::parse(prompt.substr(start, prompt.find("\n\n") - start));
  }
};

TEST_F(MentraCentre, AQuestionIsAnsweredByTheCentreWithTheFactsAndTheEarlierTurns) {
  raw_lead({{"full_name", "Rustam Nabiyev"}, {"student_name", "Ali"}, {"owner_id", agent_id}});
  // This lead is not named in the question: it is the second of the two open leads below, while
  // the list of named leads must hold one.
  raw_lead({{"full_name", "Dilnoza Karimova"}});
  // The first poll says queued, so the answer is reached only if the relay is polled again.
  relay_answers(11, {{{"status", "queued"}}, {{"status", "done"}, {"text", "**Call Rustam** today."}}});
  const std::string question = "How is Rustam Nabiyev doing?";
  // Taken before asking, so that the facts' rules_answer can be compared with it word for word
  // further down.
  const std::string expected_local = local(question, true);
  const json first = ask(question, admin);
  EXPECT_EQ(first["reply"]["content"], "**Call Rustam** today.");
  EXPECT_EQ(first["reply"]["source"], "centre");

  ASSERT_EQ(questions().size(), 1u);
  const json body = questions()[0].json_body();
  EXPECT_EQ(body["purpose"], "ask");
  EXPECT_EQ(body["max_tokens"], 900);
  const std::string system = body["system"];
  // rfind with position 0 tries no other place, so this is a test of the beginning; the name that
  // follows is left open.
  EXPECT_EQ(system.rfind("You are Mentra, the admissions analyst inside Orrinvale CRM for ", 0), 0u);
  EXPECT_NE(system.find("You are talking with malika Person (staff), from the centre's leadership: they see the "
                        "whole team.\n\nAnswer the question"),
            std::string::npos);
  EXPECT_TRUE(system.ends_with(
      "[reports](/reports). Answer in the language the question is written in (Uzbek, Russian or English)."));
  const std::string prompt = body["prompt"];
  EXPECT_TRUE(prompt.ends_with("}\n\nQuestion: " + question)) << prompt.substr(prompt.size() - 80);

  const json facts = sent_facts(0);
  EXPECT_EQ(facts["asker_sees"], "the whole centre");
  EXPECT_EQ(facts["today"], "Tuesday 8 December 2026, 16:53");
  EXPECT_EQ(facts["now"]["open_leads"], 2);
  EXPECT_EQ(facts["now"]["first_response_target_minutes"], 5);
  EXPECT_EQ(facts["now"]["new_leads_not_contacted_yet"].size(), 2u);
  EXPECT_EQ(facts["rules_answer"], expected_local);
  ASSERT_EQ(facts["leads_the_question_names"].size(), 1u);
  EXPECT_TRUE(facts.contains("team_last_30_days"));
  EXPECT_TRUE(facts.contains("what_needs_attention"));
  EXPECT_TRUE(facts.contains("figures"));
  EXPECT_TRUE(facts.contains("call_queue"));
  // Leadership gets the team's figures in place of the asker's own; the agent's test below expects
  // the opposite.
  EXPECT_FALSE(facts.contains("your_figures_last_30_days"));

  // The next question carries the earlier turn, labelled, oldest first, in Russian when asked so.
  relay_answers(12, {{{"status", "done"}, {"text", "Да."}}});
  // The conversation id ties this question to the first one, and `lang` replaces the instruction
  // to answer in the question's own language.
  const json second = ask("А сегодня?", admin, {{"conversation_id", first["conversation"]["id"]}, {"lang", "ru"}});
  EXPECT_EQ(second["reply"]["content"], "Да.");
  const json again = questions().at(1).json_body();
  EXPECT_TRUE(again["system"].get<std::string>().ends_with("Answer in Russian."));
  // The blank lines are part of the text searched for, so the labels, the order of the turns and
  // the place of the new question are all held by one comparison.
  EXPECT_NE(again["prompt"].get<std::string>().find("\n\nEarlier in this conversation:\nThem: " + question +
                                                    "\n\nMentra: **Call Rustam** today.\n\nQuestion: А сегодня?"),
            std::string::npos);
}

TEST_F(MentraCentre, AnAgentsFactsHoldOnlyWhatTheAgentMaySee) {
  raw_lead({{"full_name", "Own Lead"}, {"owner_id", agent_id}});
  raw_lead({{"full_name", "Gulnora Rashidova"}, {"owner_id", admin_id}});
  raw_lead({{"full_name", "Nobody's Lead"}});
  relay_answers(4, {{{"status", "done"}, {"text", "Fine."}}});
  ask("What about aziz and Gulnora Rashidova?", agent);
  const json facts = sent_facts(0);
  EXPECT_EQ(facts["asker_sees"], "their own leads, and unassigned new leads");
  // The two counts differ on purpose. Own Lead is in both; Nobody's Lead has no owner, so it is
  // missing from the open leads but waits among the new ones; the admin's lead is in neither.
  EXPECT_EQ(facts["now"]["open_leads"], 1);
  EXPECT_EQ(facts["now"]["new_leads_not_contacted_yet"].size(), 2u);
  EXPECT_FALSE(facts.contains("team_last_30_days"));
  EXPECT_FALSE(facts.contains("what_needs_attention"));
  EXPECT_FALSE(facts.contains("leads_the_question_names"));              // another's lead is not searched
  EXPECT_EQ(facts["person_the_question_names"]["name"], "aziz Person");  // their own card
  ASSERT_EQ(facts["your_figures_last_30_days"].size(), 1u);
  EXPECT_EQ(facts["your_figures_last_30_days"][0]["name"], "aziz Person");
}

TEST_F(MentraCentre, WhenTheCentreFailsTheLocalAnswerStaysWithItsNote) {
  const std::string question = "What happened today?";
  const std::string expected_local = local(question, true);
  struct Case {
    // False takes the centre keys away before the question is asked.
    bool with_key;
    json poll;
    const char* message;
    const char* logged;
  };
  // The case without a key has to stay last: the loop removes the keys and does not give them
  // back, so a later case that needs one would fail.
  const std::vector<Case> cases = {
      {true,
       {{"status", "failed"}, {"error_code", "ai_budget_exceeded"}},
       "Your centre has used today's Mentra allowance. It renews tomorrow.",
       "[crm] Mentra through the centre: busy: Your centre has used today's Mentra allowance. It renews tomorrow.\n"},
      {false,
       {{"status", "done"}, {"text", "never asked"}},
       "Mentra through your centre cannot be reached just now.",
       "[crm] Mentra through the centre: offline: Mentra through your centre cannot be reached just now.\n"},
  };
  for (const Case& c : cases) {
    if (!c.with_key) {
      take_centre_key(*app, admin_id);
      take_centre_key(*app, agent_id);
    }
    // Clears what the earlier case sent, so that the number of questions below belongs to this
    // case alone.
    centre->clear_journal();
    relay_answers(9, {c.poll});
    testing::internal::CaptureStderr();
    const json reply = ask(question, admin)["reply"];
    const std::string logged = testing::internal::GetCapturedStderr();
    // The note is a quoted line put before the local answer, which follows unchanged after a blank
    // line.
    EXPECT_EQ(reply["content"],
              std::string("> ") + c.message + " The analyst on this computer answered instead.\n\n" + expected_local);
    EXPECT_EQ(reply["source"], "local");
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    // Without a key the failure is found before anything is sent, so the relay's ready answer is
    // not fetched.
    EXPECT_EQ(questions().size(), c.with_key ? 1u : 0u);
  }
  // The mode is still the centre's after both failures and with the keys gone: a failed question
  // does not switch the workspace to local.
  EXPECT_EQ(call("ai.status", json::object(), admin)["mode"], "centre");
}

TEST_F(MentraCentre, ARelayThatNeverFinishesGivesTheTimeOutWhileOtherOperationsAnswer) {
  relay_answers(5, {{{"status", "working"}}});
  // The first poll is held until ai.status has answered: the question cannot end before.
  set_centre_client_timeouts(2000ms, 60000ms);
  // The poll handler waits in pass() until open() is called, and reached() tells the test that the
  // handler has got there.
  Gate poll;
  centre->watch([&poll](const standin::Request& r) {
    if (r.path == "/api/v1/desk/ai/5/") poll.pass();
  });
  // The question blocks its caller until the relay ends or time runs out, so it runs on its own
  // thread while the test asks for the status.
  auto asked = std::async(std::launch::async, [&] { return ask("How are we?", admin)["reply"]; });
  ASSERT_TRUE(poll.reached()) << "the question was never polled";
  auto answered = std::async(std::launch::async, [&] {
    json status = call("ai.status", json::object(), admin);
    // Looked up on the status thread as soon as ai.status returns, before the gate can open on
    // that account. wait_for(0s) does not wait; it just reads the state.
    status["question_waiting"] = asked.wait_for(0s) != std::future_status::ready;
    return status;
  });
  // The result is kept and checked after the gate opens. A failing ASSERT returns at once, and the
  // futures of std::async wait for their threads when destroyed, so leaving with the poll still
  // held would hang the test.
  const bool in_time = answered.wait_for(20s) == std::future_status::ready;
  poll.open();
  // The watcher holds a reference to the local `poll`, so it is removed before the function can
  // return.
  centre->watch({});
  ASSERT_TRUE(in_time) << "ai.status waited for the question";
  const json status = answered.get();
  EXPECT_EQ(status["question_waiting"], true);
  EXPECT_EQ(status["mode"], "centre");
  EXPECT_EQ(status["model"], "Mentra (through your centre)");
  const json reply = asked.get();
  EXPECT_TRUE(reply["content"].get<std::string>().starts_with(
      "> Mentra is taking too long to answer. Try again in a minute. The analyst on this computer answered instead."));
  EXPECT_EQ(reply["source"], "local");
}

TEST_F(MentraCentre, ASessionThatEndsWhileTheCentreThinksKeepsTheQuestionAlone) {
  relay_answers(6, {{{"status", "working"}}});
  auto asked = std::async(std::launch::async, [&] { return call_error("ai.ask", {{"text", "How are we?"}}, admin); });
  // A poll shows that the question has already passed the first session check and is waiting for
  // the centre.
  ASSERT_TRUE(eventually([&] { return !centre->requests("GET", "/api/v1/desk/ai/6/").empty(); }));
  {
    // The asking thread works on the same database, so the mutex guards the delete. The block ends
    // before the relay is told to answer, since the asking thread may need the lock to finish.
    std::lock_guard<std::mutex> lock(app->db_mutex);
    execute_sql(db(), "DELETE FROM sessions WHERE user_id = ?1", {admin_id});
  }
  // The relay finishes after the session is gone, so the answer must meet a second session check.
  centre->on("GET", "/api/v1/desk/ai/6/", Reply::data({{"status", "done"}, {"text", "Fine."}}));
  EXPECT_EQ(asked.get(), "unauthorized: Sign in to continue.");
  // One message in all and one from the user together mean that no reply was stored.
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM ai_messages"), 1);
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM ai_messages WHERE role = 'user'"), 1);
}

TEST_F(MentraCentre, AnUnlinkedWorkspaceOrOneWithTheAiOffAsksNothing) {
  const int64_t lead = raw_lead({{"full_name", "Rustam Nabiyev"}});
  relay_answers(2, {{{"status", "done"}, {"text", "{\"subject\": null, \"body\": \"A long enough body here.\"}"}}});
  // Each pair breaks one of the two conditions for using the centre: a linked workspace and the AI
  // feature.
  for (const auto& [setting, value] :
       std::vector<std::pair<std::string, json>>{{"workspace_mode", "sample"}, {"centre_features", {{"ai", false}}}}) {
    // Both settings are first put right and then one is overridden, so the second pass does not
    // fail on what the first left behind.
    put_setting(db(), "workspace_mode", "centre");
    put_setting(db(), "centre_features", {{"ai", true}});
    put_setting(db(), setting, value);
    EXPECT_EQ(ask("How are we?", admin)["reply"]["source"], "local");
    EXPECT_EQ(call("ai.draft", {{"lead_id", lead}}, admin)["source"], "local");
    EXPECT_EQ(call("ai.status", json::object(), admin)["mode"], "local");
  }
  // Checked after the loop, so it covers the question, the draft and the status in both passes.
  EXPECT_TRUE(centre->journal().empty());
}

class CentreDraft : public MentraCentre {
 protected:
  // The base set-up comes first because the lead needs its database and course_id.
  void SetUp() override {
    MentraCentre::SetUp();
    lead = raw_lead({{"full_name", "Rustam Nabiyev"},
                     {"student_name", "Ali Nabiyev"},
                     {"course_id", course_id},
                     {"phone", "+998901234567"},
                     {"consent_sms", 1},
                     {"language", "ru"}});
  }
  // The model's answer travels as text: an object is dumped to a string, while a string goes out
  // as it is, which lets a test send fences or plain prose.
  json draft(const std::string& channel, const json& model_answer) {
    relay_answers(
        21, {{{"status", "done"}, {"text", model_answer.is_string() ? model_answer : json(model_answer.dump())}}});
    return call("ai.draft", {{"lead_id", lead}, {"channel", channel}, {"intent", "trial_invite"}}, agent);
  }
  int64_t lead = 0;
};

// Builds words of nine letters parted by blanks, with a single full stop as character number
// sentence_end. For 400 and 200 the stop is at index 199, so substr(0, 200) ends with it.
std::string sentences_to(size_t length, size_t sentence_end) {
  std::string text(length, 'a');
  for (size_t i = 9; i < length; i += 10) text[i] = ' ';
  text[sentence_end - 1] = '.';
  return text;
}

TEST_F(CentreDraft, TheModelsDraftIsUsedByItsChannelsRules) {
  // Longer than one plain SMS but under the 300 limit, and without a full stop, so it must come
  // back whole with just the outer blanks removed.
  const std::string sms(250, 'w');
  const json used = draft("sms", {{"subject", "Ignored"}, {"body", "  " + sms + "  "}});
  EXPECT_EQ(used, json({{"body", sms}, {"source", "centre"}, {"subject", nullptr}}));

  const json body = questions().back().json_body();
  EXPECT_EQ(body["purpose"], "draft");
  EXPECT_EQ(body["max_tokens"], 400);
  EXPECT_NE(body["system"].get<std::string>().find(" Write in Russian. Address the contact"), std::string::npos);
  const std::string prompt = body["prompt"];
  EXPECT_NE(prompt.find("Write an SMS: plain text"), std::string::npos);
  EXPECT_TRUE(prompt.ends_with("This is wording number 1: say it differently from the most obvious wording."));
  const json facts = sent_facts(0);
  EXPECT_EQ(facts["contact_is"], "a parent; the message is about their child, the learner");
  EXPECT_EQ(facts["learner"], "Ali Nabiyev");
  EXPECT_EQ(facts["last_contacts"], json::array());
  EXPECT_TRUE(facts["family_last_message"].is_null());
  EXPECT_EQ(facts["enquired"], "today");

  // An over-long SMS is cut at its last sentence end within 300 characters.
  EXPECT_EQ(draft("sms", {{"body", sentences_to(400, 200)}})["body"], sentences_to(400, 200).substr(0, 200));
  // A fenced e-mail answer without a subject takes the local draft's subject.
  const json mail = draft("email", "```json\n{\"body\": \"Hello Rustam, a trial lesson awaits Ali.\"}\n```");
  EXPECT_EQ(mail["source"], "centre");
  EXPECT_TRUE(mail["subject"].is_string());
  EXPECT_FALSE(mail["subject"].get<std::string>().empty());
  // Two SMS drafts were asked for above, so this is the third: the wording number goes on counting
  // across channels.
  EXPECT_NE(questions().back().json_body()["prompt"].get<std::string>().find("wording number 3"), std::string::npos);
}

TEST_F(CentreDraft, AnUnusableAnswerOrAFailureKeepsTheLocalDraft) {
  struct Case {
    const char* channel;
    json answer;
  };
  // Each answer fails for one reason: a bracketed placeholder, a placeholder in braces, 19
  // characters of body, prose that is not JSON, and a long SMS whose full stop comes too early to
  // cut at.
  const std::vector<Case> cases = {
      {"app", {{"subject", "Hi"}, {"body", "Hello [Name], see you at the trial."}}},
      {"app", {{"body", "Hello {{name}}, see you at the trial."}}},
      {"app", {{"body", std::string(19, 'x')}}},
      {"app", "Sure! Here is a nice message for the family."},
      {"sms", {{"body", sentences_to(400, 100)}}},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    const json reply = draft(c.channel, c.answer);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reply["source"], "local") << c.answer;
    EXPECT_NE(logged.find("[crm] Mentra draft: the answer was not a usable draft\n"), std::string::npos) << c.answer;
  }
  // Replaces the poll reply for question 21, the id used by draft(), so that the centre itself
  // fails; the log line then differs from the one for an unusable answer.
  centre->on("GET", "/api/v1/desk/ai/21/", Reply::data({{"status", "failed"}, {"error_code", "provider_error"}}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(call("ai.draft", {{"lead_id", lead}}, agent)["source"], "local");
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[crm] Mentra draft: error: Mentra could not answer just now. Try again in a minute.\n"),
            std::string::npos);
}

TEST(SmsSentenceCut, KeepsOnlyAWholeSentenceOfSomeLength) {
  EXPECT_EQ(sms_sentence_cut(sentences_to(400, 200)), sentences_to(400, 200).substr(0, 200));
  // A stop at character 100 would leave too little of the text, so there is no cut at all.
  EXPECT_EQ(sms_sentence_cut(sentences_to(400, 100)), std::nullopt);
  EXPECT_EQ(sms_sentence_cut(std::string(400, 'a')), std::nullopt);
  std::string ellipsis = sentences_to(400, 150);
  // The ellipsis takes three bytes in UTF-8 and replaces three, so the length in bytes stays 400.
  // It lies after the stop at 150 and wins as the later end, and the cut at 183 keeps the
  // character whole.
  ellipsis.replace(180, 3, "\u2026");
  EXPECT_EQ(sms_sentence_cut(ellipsis), ellipsis.substr(0, 183));
}

}  // namespace
}  // namespace crm::test

namespace crm::test {
namespace {

TEST(AskPromptFit, AnOverLongPromptLosesHistoryThenFactsButNeverTheQuestion) {
  const std::string question(2000, 'q');
  const std::string history = "Earlier in this conversation:\nThem: hi\n\n";
  const std::string small = fit_ask_prompt("{\"a\":1}", history, "Why?");
  EXPECT_EQ(small, "Facts (JSON):\n{\"a\":1}\n\n" + history + "Question: Why?");

  // The facts come to 59019 characters. With the 14 of the heading, 12 before the question and its
  // 2000, that makes 61045, so dropping the history alone is not enough.
  const std::string facts = "{\"rules_answer\":\"" + std::string(59000, 'f') + "\"}";
  const std::string cut = fit_ask_prompt(facts, history, question);
  // Equality shows that the facts are cut no further than needed; the length is counted in
  // characters, not bytes.
  EXPECT_EQ(char_count(cut), kAskPromptLimit);
  EXPECT_TRUE(cut.ends_with("\n\nQuestion: " + question));
  EXPECT_EQ(cut.find("Earlier in this conversation"), std::string::npos);
  EXPECT_EQ(cut.rfind("Facts (JSON):\n{\"rules_answer\":\"fff", 0), 0u);
  // Dropping the history is enough when it is what overflows.
  const std::string fits = std::string(60000 - 14 - 2 - 12 - 30, 'f');
  // These facts are 59942 characters long. Heading, blank line and question bring the prompt to
  // 59972; the 40 characters of history would make it 60012, so the history goes and the facts
  // stay whole.
  EXPECT_EQ(fit_ask_prompt(fits, history, "Why?"), "Facts (JSON):\n" + fits + "\n\nQuestion: Why?");
}

}  // namespace
}  // namespace crm::test
