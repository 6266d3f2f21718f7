// Call reviews and coach texts by the centre's model against the stand-in centre: a review
// answered late lands on the call with its event; coach texts are cached, laid over the
// card and rest after a failure.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "centre_ai_test.h"
#include "mentra/coach.h"
#include "mentra/relay.h"
#include "mentra/review/review.h"
#include "wait.h"

namespace crm::test {
namespace {

using namespace std::chrono_literals;
using standin::Reply;

// The tests finish calls and ask for report cards as a user would, while the test centre gives
// scripted answers. Work that outlasts a request goes on in a background job known by its key, and
// this helper waits until that job has ended, so that a test can read what it stored and the
// workspace can close. The scripted answers mix usable parts with unusable ones such as "{x}", to
// show which are dropped and where the local text stays. The last two tests call the coach's
// functions directly, without a workspace.
void wait_for_job(const std::string& key) {
  ASSERT_TRUE(eventually([&] { return !ai_job_in_flight(key); })) << key;
}

class CentreReview : public CentreAi {
 protected:
  void SetUp() override {
    CentreAi::SetUp();
    lead = raw_lead(
        {{"full_name", "Sardor Aliyev"}, {"student_name", "Ali"}, {"phone", "+998935550011"}, {"owner_id", agent_id}});
  }
  // The loop covers call ids 1 to 4; a test that makes more calls has to raise the bound. It must
  // run before the base class takes the workspace down.
  void TearDown() override {
    // A worker still waiting would outlive the workspace.
    for (int64_t id = 1; id < 5; ++id) wait_for_job(review_job_key(id));
    CentreAi::TearDown();
  }
  // Returns what calls.finish answered, which can still be the local review while a worker goes
  // on. The uneven spaces in the notes are deliberate: the question to the centre must carry them
  // collapsed.
  json finish_call(const std::string& outcome = "interested") {
    const int64_t id = call("calls.start", {{"lead_id", lead}}, agent)["id"];
    return call("calls.finish", {{"id", id}, {"outcome", outcome}, {"notes", "Asked  about   prices"}}, agent);
  }
  // Reads the stored review afresh, so it shows what a worker wrote after calls.finish had
  // answered. The column ai_json arrives parsed, under the name "ai".
  json review_of(int64_t call_id) {
    return query_row(db(), "SELECT ai_json FROM calls WHERE id = ?1", {call_id})["ai"];
  }
  int64_t reviewed_events() {
    return query_int(db(),
                     "SELECT COUNT(*) FROM events WHERE kind = 'call.finished' AND title = 'Mentra reviewed the call'");
  }
  // Good and bad parts together: more highlights than are kept, one of them "{x}", an empty list
  // of improvements, a capitalised sentiment, a comment that is only "{}", and marks that count
  // only when there is a transcript.
  const json answer = {{"summary", "Sardor heard about the course and agreed to think."},
                       {"highlights", {"Named the centre", "{x}", "Asked the goal", "Kept calm", "Fifth"}},
                       {"improvements", json::array()},
                       {"next_step", "Call back on Friday."},
                       {"sentiment", "Positive"},
                       {"comments", {{"greeting", "A clear greeting."}, {"tone", "{}"}}},
                       {"marks", {{"greeting", 2}, {"script", 0}}}};
  int64_t lead = 0;
};

TEST_F(CentreReview, AReviewInTimeIsMergedAndAnsweredByCallsFinish) {
  // The first poll finds the question in work and the second brings the answer inside a code
  // fence, so both the repeated poll and the unwrapping must succeed before calls.finish answers.
  relay_answers(31, {{{"status", "working"}}, {{"status", "done"}, {"text", "```json\n" + answer.dump() + "\n```"}}});
  const json finished = finish_call();
  const json review = finished["ai"];
  EXPECT_EQ(review["source"], "centre");
  EXPECT_EQ(review["summary"], "Sardor heard about the course and agreed to think.");
  // Five highlights came: "{x}" is dropped, which leaves four, and the first three of those are
  // kept, so "Fifth" is cut.
  EXPECT_EQ(review["highlights"], json({"Named the centre", "Asked the goal", "Kept calm"}));
  EXPECT_EQ(review["next_step"], "Call back on Friday.");
  EXPECT_NE(review["sentiment"], "Positive");
  EXPECT_EQ(reviewed_events(), 1);
  for (const json& item : review["rubric"]) {
    if (item["key"] == "greeting") {
      EXPECT_EQ(item["comment"], "A clear greeting.");
      EXPECT_NE(item["score"], 2);  // without a transcript the marks stay the rules'
    }
    if (item["key"] == "tone") {
      EXPECT_NE(item["comment"], "{}");
    }
  }

  const json sent = questions().at(0).json_body();
  EXPECT_EQ(sent["purpose"], "call_review");
  EXPECT_EQ(sent["max_tokens"], 700);
  const std::string system = sent["system"];
  // With no transcript the prompt ends at the shape of the comments and never asks for marks.
  EXPECT_TRUE(system.ends_with("\"tone\": ...}}.")) << system.substr(system.size() - 40);
  EXPECT_EQ(system.find("\"marks\""), std::string::npos);
  const std::string user = sent["prompt"];
  ASSERT_TRUE(user.ends_with("\n\nReview the call."));
  // The facts stand between an opening of 14 characters and the closing "\n\nReview the call.",
  // which has 2 + 16 = 18. If either wording changes, these numbers must follow, or the cut no
  // longer yields the JSON.
  const json facts = json::parse(user.substr(14, user.size() - 14 - 18));
  EXPECT_EQ(facts["family"], "Sardor Aliyev");
  EXPECT_EQ(facts["learner"], "Ali");
  EXPECT_EQ(facts["notes"], "Asked about prices");
  EXPECT_EQ(facts["manager"], "aziz");
  EXPECT_TRUE(facts["recording_transcript"].is_null());
  EXPECT_EQ(facts["rules_marks_out_of_10"].size(), 7u);
}

TEST_F(CentreReview, AReviewAnsweredLateLandsOnTheCallThroughTheWorker) {
  // The answer stays at "queued", so the finish wait runs out and the question passes to the
  // worker.
  relay_answers(32, {{{"status", "queued"}}});
  const json finished = finish_call();
  const int64_t call_id = finished["id"];
  EXPECT_EQ(finished["ai"]["source"], "local");
  ASSERT_TRUE(ai_job_in_flight(review_job_key(call_id)));
  // Meanwhile the database is free, and the answer comes.
  EXPECT_EQ(call("calls.get", {{"id", call_id}}, agent)["ai"]["source"], "local");
  // From here on a poll finds the answer done, so the worker can finish. The check above has
  // already shown that the job was running.
  centre->on("GET", "/api/v1/desk/ai/32/", Reply::data({{"status", "done"}, {"text", answer.dump()}}));
  wait_for_job(review_job_key(call_id));
  // The value in finished was taken before the worker wrote, so the review is read from the
  // database again.
  EXPECT_EQ(review_of(call_id)["source"], "centre");
  EXPECT_EQ(reviewed_events(), 1);
  EXPECT_EQ(questions().size(), 1u);  // the worker only polls

  // One that never comes leaves its line and the rules' review.
  relay_answers(33, {{{"status", "working"}}});
  // Capturing starts before the call, since the worker may write its line at any time after it;
  // the text is read only once the job has ended.
  testing::internal::CaptureStderr();
  const int64_t second = finish_call()["id"];
  wait_for_job(review_job_key(second));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("[crm] Mentra review: no answer within a minute and a half\n"),
            std::string::npos);
  EXPECT_EQ(review_of(second)["source"], "local");
}

// A centre that holds its answer to the question itself: calls.finish answers after the
// finish wait, not after the client's time-out; the worker still gets the review in.
TEST_F(CentreReview, ACentreThatHoldsTheQuestionDoesNotHoldCallsFinish) {
  relay_answers(35, {{{"status", "done"}, {"text", answer.dump()}}});
  // The id has to be the 35 given to relay_answers, because the worker polls for the answer under
  // it.
  Reply held = Reply::data({{"id", 35}});
  held.delay_ms = 2000;  // the client waits 3 s; the finish wait is 300 ms
  centre->on("POST", "/api/v1/desk/ai/", held);
  const auto started = std::chrono::steady_clock::now();
  const json finished = finish_call();
  // The limit lies between the finish wait of 300 ms and the 2000 ms for which the question is
  // held, so passing shows that calls.finish did not wait for the centre's reply.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_EQ(finished["ai"]["source"], "local");
  wait_for_job(review_job_key(finished["id"]));
  EXPECT_EQ(review_of(finished["id"])["source"], "centre");
  // The worker carries on with the held question instead of asking a second time.
  EXPECT_EQ(questions().size(), 1u);
}

TEST_F(CentreReview, ATranscriptBringsTheModelsMarksAndTheRecomputedScore) {
  relay_answers(34, {{{"status", "queued"}}});
  // With the AI off the call gets only its local review, and no worker competes with the steps
  // below, which build the prompt and apply the answer by hand.
  put_setting(db(), "centre_features", {{"ai", false}});
  const int64_t call_id = finish_call()["id"];
  EXPECT_TRUE(questions().empty());  // the AI off: nothing is sent
  put_setting(db(), "centre_features", {{"ai", true}});
  // A transcript of spaces counts as none, so the one in recordings must be used. The 125 seconds
  // must reach the prompt as 2:05.
  execute_sql(db(), "UPDATE calls SET server_transcript = '  ', duration_sec = 125 WHERE id = ?1", {call_id});
  insert_row(db(), "recordings",
             {{"call_id", call_id},
              {"transcript", "Agent: hello. Family: hi."},
              {"created_at", now_iso()},
              {"updated_at", now_iso()}});
  const std::optional<ReviewPrompt> prompt = review_prompt(db(), call_id, "uz");
  ASSERT_TRUE(prompt);
  EXPECT_TRUE(prompt->has_transcript);
  EXPECT_NE(prompt->system.find("\"marks\": {\"greeting\": 0-10"), std::string::npos);
  EXPECT_NE(prompt->system.find("Write in Uzbek (Latin script"), std::string::npos);
  EXPECT_NE(prompt->user.find("\"length\":\"2:05\""), std::string::npos);
  EXPECT_NE(prompt->user.find("\"recording_transcript\":\"Agent: hello. Family: hi.\""), std::string::npos);

  // Taken before the answer is applied, as the local marks are needed for comparison afterwards.
  const json before = review_of(call_id);
  ASSERT_TRUE(apply_call_review(db(), *prompt, answer.dump()));
  const json after = review_of(call_id);
  EXPECT_EQ(after["graded_from"], "recording");
  // The index also picks the item in the earlier review, which relies on the rubric keeping its
  // order.
  for (size_t i = 0; i < after["rubric"].size(); ++i) {
    const json& item = after["rubric"][i];
    if (item["key"] == "greeting") {
      EXPECT_EQ(item["score"], 2);
    }
    // The answer gave 0 for this item, and the earlier score is expected to stand, unlike the 2
    // for the greeting.
    if (item["key"] == "script") {
      EXPECT_EQ(item["score"], before["rubric"][i]["score"]);
    }
  }
  EXPECT_NE(after["score"], before["score"]);

  testing::internal::CaptureStderr();
  // An answer with a blank summary is refused as a whole, and so is one that holds no JSON; each
  // leaves a log line of its own.
  EXPECT_FALSE(apply_call_review(db(), *prompt, "{\"summary\": \"  \"}"));
  EXPECT_FALSE(apply_call_review(db(), *prompt, "no JSON here"));
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("[crm] Mentra review: the answer had no summary\n"), std::string::npos);
  EXPECT_NE(logged.find("[crm] Mentra review: the answer was not usable\n"), std::string::npos);
}

// The agent has one finished call of 100 seconds, begun an hour before the fixed clock, so that
// the report card has something to tell. The tests ask for the card again and again and watch when
// a request to the centre goes out.
class CentreCoach : public CentreAi {
 protected:
  void SetUp() override {
    CentreAi::SetUp();
    const int64_t lead = raw_lead({{"full_name", "Sardor Aliyev"}, {"phone", "+998935550011"}, {"owner_id", agent_id}});
    insert_row(db(), "calls",
               {{"lead_id", lead},
                {"user_id", agent_id},
                {"started_at", iso_from_epoch(kFixedNow - 3600)},
                {"ended_at", iso_from_epoch(kFixedNow - 3500)},
                {"duration_sec", 100},
                {"outcome", "interested"}});
  }
  void TearDown() override {
    wait_for_job("coach:" + key());
    CentreAi::TearDown();
  }
  // Has to equal the key under which the coach caches its text; the job's key is the same with
  // "coach:" in front. If they drifted apart, the waits would watch the wrong job and the UPDATE
  // of the cache would find no row.
  std::string key() const { return "agent:" + std::to_string(agent_id) + ":30:en"; }
  json card() { return call("ai.agent", {{"user_id", agent_id}}, admin); }
  // "{x}" and the coaching entry without a detail must be left out, and the empty list of
  // improvements must not replace the local one.
  const json text = {
      {"summary", "Aziz made one call and it went well."},
      {"strengths", {"Calls promptly.", "{x}", "Clear notes."}},
      {"improvements", json::array()},
      {"coaching",
       {{{"title", "Ask about the goal first"}, {"detail", "Open with the goal."}}, {{"title", "No detail"}}}}};
};

TEST_F(CentreCoach, ACoachTextIsCachedAndServedOnTheNextRequest) {
  relay_answers(41, {{{"status", "done"}, {"text", text.dump()}}});
  // The first request answers with the local text at once and starts the job that fetches the
  // centre's.
  const json local = card();
  EXPECT_FALSE(local.contains("text_source"));
  wait_for_job("coach:" + key());
  ASSERT_EQ(questions().size(), 1u);
  const json sent = questions()[0].json_body();
  EXPECT_EQ(sent["purpose"], "coach");
  EXPECT_EQ(sent["max_tokens"], 900);
  EXPECT_TRUE(sent["prompt"].get<std::string>().ends_with("\n\nWrite the report card's text for aziz Person."));
  EXPECT_EQ(query_int(db(), "SELECT COUNT(*) FROM events WHERE kind = 'call.coaching'"), 1);

  const json laid = card();
  EXPECT_EQ(laid["text_source"], "centre");
  EXPECT_EQ(laid["summary"], "Aziz made one call and it went well.");
  EXPECT_EQ(laid["strengths"], json({"Calls promptly.", "Clear notes."}));
  EXPECT_EQ(laid["improvements"], local["improvements"]);
  // The entry without a detail is gone. The order of the two keys does not matter in the
  // comparison.
  EXPECT_EQ(laid["coaching"], json({{{"detail", "Open with the goal."}, {"title", "Ask about the goal first"}}}));
  EXPECT_EQ(questions().size(), 1u);  // served from the cache, no new request
}

TEST_F(CentreCoach, AFailedRefreshRestsItsKeyAndAStaleStoryIsNotUsed) {
  relay_answers(42, {{{"status", "failed"}, {"error_code", "provider_error"}}});
  testing::internal::CaptureStderr();
  card();
  wait_for_job("coach:" + key());
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[crm] Mentra coach: error: Mentra could not answer just now. Try again in a minute.\n"),
            std::string::npos);
  card();
  card();
  // That is 599 seconds after the failure, one short of the ten minutes; at 600 the next request
  // may ask again.
  set_test_clock(kFixedNow + 9 * 60 + 59);
  card();
  EXPECT_EQ(questions().size(), 1u);  // resting for ten minutes
  set_test_clock(kFixedNow + 10 * 60);
  relay_answers(43, {{{"status", "done"}, {"text", text.dump()}}});
  card();
  wait_for_job("coach:" + key());
  EXPECT_EQ(questions().size(), 2u);
  // The clock goes back so that the ages set below count from kFixedNow.
  set_test_clock(kFixedNow);
  EXPECT_EQ(card()["text_source"], "centre");

  // A changed figure with the same standing: the text fits for 29 minutes, not for 30.
  for (const auto& [minutes, fits] : std::vector<std::pair<int, bool>>{{29, true}, {30, false}}) {
    // The altered value makes the row no longer an exact match for the card's figures, so only its
    // age decides whether the text may still be used.
    execute_sql(db(), "UPDATE ai_text_cache SET exact = 'changed', created_at = ?1 WHERE key = ?2",
                {iso_from_epoch(kFixedNow - minutes * 60), key()});
    EXPECT_EQ(card().contains("text_source"), fits) << minutes;
    // A refresh started by this card could otherwise write the row after the next round's UPDATE
    // and undo it.
    wait_for_job("coach:" + key());
  }
}

TEST(CoachTeamText, LaysItsPartsOverBusyAgentsOnlyAndNeedsAUsableSummaryForTheReport) {
  // All counts but the calls are zero, so agent 3, with no calls, is the idle one.
  const auto agent = [](int64_t id, int64_t calls) {
    return json{{"user", {{"id", id}}},
                {"metrics", {{"calls", calls}, {"messages", 0}, {"leads_handled", 0}}},
                {"summary", "local"},
                {"strengths", {"local strength"}},
                {"improvements", {"local gap"}}};
  };
  const json report = {
      {"summary", "local team"}, {"generated_at", "then"}, {"agents", {agent(2, 3), agent(3, 0), agent(4, 1)}}};
  // The improvements are a text where a list belongs, so the local list must stay.
  const json part = {
      {"summary", "Model part."}, {"strengths", {"One.", "{x}", "Two.", "Three."}}, {"improvements", "no list"}};
  const json text = {{"summary", "Model team."}, {"people", {{"2", part}, {"3", part}}}};

  json laid = report;
  apply_team_coach_text(laid, text, "2026-12-08T11:00:00Z");
  EXPECT_EQ(laid["summary"], "Model team.");
  EXPECT_EQ(laid["generated_at"], "2026-12-08T11:00:00Z");
  EXPECT_EQ(laid["text_source"], "centre");
  EXPECT_EQ(laid["agents"][0]["summary"], "Model part.");
  // "{x}" is dropped first and then two are kept, so "Three." is cut.
  EXPECT_EQ(laid["agents"][0]["strengths"], json({"One.", "Two."}));
  EXPECT_EQ(laid["agents"][0]["improvements"], json({"local gap"}));
  EXPECT_EQ(laid["agents"][1], report["agents"][1]);  // idle
  EXPECT_EQ(laid["agents"][2], report["agents"][2]);  // not among the people

  json unusable = report;
  // A summary that is itself JSON is refused for the team, and the report gets no text_source, yet
  // the part for agent 2 is still laid over the card.
  apply_team_coach_text(unusable, {{"summary", "{\"a\": 1}"}, {"people", {{"2", part}}}}, "now");
  EXPECT_EQ(unusable["summary"], "local team");
  EXPECT_FALSE(unusable.contains("text_source"));
  EXPECT_EQ(unusable["agents"][0]["summary"], "Model part.");
  EXPECT_EQ(read_team_coach_text({{"summary", "  "}}), std::nullopt);
}

TEST(CoachFingerprint, IsTheFnvOfTheCompactSortedJson) {
  // The compact text here is just {}, so the fixed value pins the hash itself; the checks below
  // only compare fingerprints with each other.
  EXPECT_EQ(json_fingerprint(json::object()), "08f44b07b5901a25");
  EXPECT_EQ(json_fingerprint({{"b", 1}, {"a", 2}}), json_fingerprint(json::parse("{\"a\":2,\"b\":1}")));
  EXPECT_NE(json_fingerprint({{"a", 1}}), json_fingerprint({{"a", 2}}));
}

}  // namespace
}  // namespace crm::test
