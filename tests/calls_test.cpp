// The call desk through the router: the live call (start, steps, objections, cancel), the
// guard every write passes, finishing a call with its consequences for the lead, and the
// call queue with its badge.
#include <gtest/gtest.h>

#include <functional>

#include "db/lead_view.h"
#include "db/records.h"
#include "db/settings.h"
#include "desk_fixture.h"
#include "insight/insight.h"

namespace crm {
namespace {

// Both steps are shaped for an edge: s1 fills its placeholders from the lead and the agent, while
// s2 has a blank `say` and a padded `client_says`, so one call can check substitution, the skipped
// line and trimming.
const json kSteps = json::array({
    {{"id", "s1"}, {"title", "Greet"}, {"say", "Hello {{name}}, this is {{manager}}."}, {"client_says", "Hi there."}},
    {{"id", "s2"}, {"title", "Listen"}, {"say", "  "}, {"client_says", "  We want IELTS.  "}},
});
// The two objections take opposite branches: o1 has a reply and an empty tip, o2 a blank reply and
// a padded tip.
const json kObjections = json::array({
    {{"id", "o1"}, {"trigger", "Too expensive"}, {"reply", "We have instalments, {{name}}."}, {"tip", ""}},
    {{"id", "o2"}, {"trigger", "No time"}, {"reply", " "}, {"tip", "  Offer the weekend group.  "}},
});

// Every test starts from one active first-call script, one new lead owned by `agent` and a second
// agent. The helpers are of two kinds: `start`, `finish` and `queue` go through the router and its
// checks, while `script`, `task` and `past_call` write rows directly, so a test can set up states
// the router would refuse or would react to.
class Calls : public test::Desk {
 protected:
  // The base set-up has to run first, because the lead is owned by `agent_id`. The table-driven
  // badge test calls this again for each case, so it must build a complete workspace and leave
  // nothing from the one before.
  void SetUp() override {
    Desk::SetUp();
    first_call = script("First call", "first_call");
    lead_id = raw_lead({{"full_name", "Sardor Aliyev"}, {"phone", "+998935550011"}, {"owner_id", agent_id}});
    colleague = sign_in_as("bekzod", "agent");
    colleague_id = user_id("bekzod");
  }

  // All scripts share the same steps and objections, so a test tells which one was chosen by
  // `script_id` or name, not by content.
  int64_t script(const std::string& name, const std::string& purpose, bool active = true) {
    return insert_row(db(), "scripts",
                      {{"name", name},
                       {"purpose", purpose},
                       {"active", active},
                       {"steps", kSteps},
                       {"objections", kObjections},
                       {"updated_at", now_iso()}});
  }
  // An empty token means the default agent here, so this helper cannot make a call as nobody.
  // Tests of the sign-in refusal use `call_error` with an empty token instead.
  json start(int64_t lead, const std::string& token = "") {
    return call("calls.start", {{"lead_id", lead}}, token.empty() ? agent : token);
  }
  // Starting discards the same person's unfinished call, so an id from here goes dead as soon as
  // that person starts another call without finishing this one.
  int64_t start_id(int64_t lead, const std::string& token = "") { return start(lead, token)["id"].get<int64_t>(); }
  json finish(const json& args, const std::string& token = "") {
    return call("calls.finish", args, token.empty() ? agent : token);
  }
  // Reads the stored row rather than the reply, for fields such as the transcript and to prove
  // that a refused write left the call as it was.
  json call_row(int64_t id) { return query_row(db(), "SELECT * FROM calls WHERE id = ?1", {id}); }
  // An assignee of 0 stands for `agent_id`. The creation time lies five days before the fixed now,
  // ahead of the earliest due time used in these tests.
  int64_t task(int64_t lead, const std::string& kind, const std::string& due, int64_t assignee = 0) {
    return insert_row(db(), "tasks",
                      {{"lead_id", lead},
                       {"assignee_id", assignee ? assignee : agent_id},
                       {"title", "Task"},
                       {"kind", kind},
                       {"due_at", due},
                       {"created_at", iso_from_epoch(test::kFixedNow - 86400 * 5)}});
  }
  // Writes a call that is already over, with equal start and end. The age counts from `kFixedNow`,
  // not from the test clock, so moving the clock afterwards makes the call older or younger. The
  // caller is `agent_id` whoever owns the lead; direction "in" stands for a call from the family.
  int64_t past_call(int64_t lead, const std::string& outcome, int64_t seconds_ago, const std::string& dir = "out") {
    const std::string at = iso_from_epoch(test::kFixedNow - seconds_ago);
    return insert_row(db(), "calls",
                      {{"lead_id", lead},
                       {"user_id", agent_id},
                       {"direction", dir},
                       {"started_at", at},
                       {"ended_at", at},
                       {"outcome", outcome}});
  }
  // The default token is leadership's, unlike `start` and `finish`, so a plain `queue()` covers
  // the whole desk.
  json queue(const std::string& token = "", const json& args = json::object()) {
    return call("calls.queue", args, token.empty() ? admin : token);
  }
  // The queue entry of one lead, or null.
  json entry_of(const json& q, int64_t lead) {
    // Stops at the first match, so a lead queued twice would go unnoticed here;
    // `OneEntryPerLeadTheStrongestWins` counts the entries itself for that reason.
    for (const json& e : q)
      if (e["lead"]["id"] == lead) return e;
    return nullptr;
  }

  int64_t first_call = 0, lead_id = 0, colleague_id = 0;
  // A sign-in token, to be passed as the last argument of a call; the row id of the same person is
  // `colleague_id`.
  std::string colleague;
};

// ---- the live call ----

TEST_F(Calls, StartingPicksTheStageScriptAndDiscardsTheAgentsUnfinishedCall) {
  // The earlier call is on a different lead, which shows that the discard goes by the agent and
  // not by the lead.
  const int64_t earlier = start_id(raw_lead({{"full_name", "Other"}}));
  const json c = start(lead_id);
  EXPECT_EQ(c["script_id"], first_call);
  EXPECT_EQ(c["script_name"], "First call");
  EXPECT_EQ(c["steps_total"], 2);
  EXPECT_EQ(c["lead_name"], "Sardor Aliyev");
  EXPECT_EQ(c["user_name"], "aziz Person");
  EXPECT_EQ(c["outcome"], nullptr);
  EXPECT_EQ(c["steps_done"], json::array());
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE id = ?1", {earlier}), 0);

  // A family that asked not to be contacted: nothing written, the live call stays.
  const int64_t quiet = raw_lead({{"do_not_contact", 1}});
  EXPECT_EQ(call_error("calls.start", {{"lead_id", quiet}}, agent), "invalid: This family asked not to be contacted.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE outcome IS NULL AND user_id = ?1", {agent_id}), 1);
  // An id sent as text is refused, not converted, even when the text is a plain number.
  EXPECT_EQ(call_error("calls.start", {{"lead_id", "7"}}, agent), "invalid: `lead_id` is required.");
}

// The order of choice is: the script asked for by id if it exists, then the one whose purpose fits
// the stage, then the active script with the lowest id. `Retired` shares the first-call purpose,
// so it also shows that being inactive matters to the stage's choice and not to a request by id.
TEST_F(Calls, ScriptChoice) {
  script("Payment", "payment");
  const int64_t follow_up = script("After enrolment", "follow_up");
  const int64_t retired = script("Retired", "first_call", false);
  const int64_t enrolled = raw_lead({{"stage_id", stage_ids["enrolled"]}});
  // An enrolled family gets the follow-up script, not the payment one.
  EXPECT_EQ(start(enrolled)["script_id"], follow_up);
  // An inactive script asked for by id is used; an id no script has falls back to the stage's.
  EXPECT_EQ(call("calls.start", {{"lead_id", lead_id}, {"script_id", retired}}, agent)["script_id"], retired);
  EXPECT_EQ(call("calls.start", {{"lead_id", lead_id}, {"script_id", 999}}, agent)["script_id"], first_call);
  // A stage without a purpose takes the lowest-id active script.
  const int64_t qualified = raw_lead({{"stage_id", stage_ids["qualified"]}});
  // Three active scripts exist by now, and the one from the set-up has the lowest id.
  EXPECT_EQ(start(qualified)["script_id"], first_call);
}

TEST_F(Calls, StepsAreWrittenOnceWithTheFamilysLineInTheSample) {
  // This setting is what makes the family answer a step. Without it `calls.say` adds the agent's
  // line alone, as the transcript count in the objections test shows.
  put_setting(db(), "is_demo", true);
  const int64_t id = start_id(lead_id);
  // Times in the transcript are seconds since the call started, so ten seconds on the clock put
  // the agent's line at 10.
  set_test_clock(test::kFixedNow + 10);
  const json said = call("calls.say", {{"id", id}, {"step_id", " s1 "}}, agent);
  EXPECT_EQ(said["steps_done"], json::array({"s1"}));
  ASSERT_TRUE(said["client_line"].is_object());
  EXPECT_EQ(said["client_line"]["who"], "client");
  EXPECT_EQ(said["client_line"]["text"], "Hi there.");
  // The family's pause is checked as a range of 3 to 8 seconds, and the value found is kept
  // because the later lines are placed after it.
  const int64_t pause = said["client_line"]["at"].get<int64_t>() - 10;
  EXPECT_GE(pause, 3);
  EXPECT_LE(pause, 8);
  json transcript = call_row(id)["transcript"];
  ASSERT_EQ(transcript.size(), 2u);
  // The placeholders take first names: "Sardor Aliyev" becomes Sardor and "aziz Person" becomes
  // aziz.
  EXPECT_EQ(transcript[0], json({{"at", 10}, {"who", "agent"}, {"text", "Hello Sardor, this is aziz."}}));

  // The same step again changes nothing.
  const json again = call("calls.say", {{"id", id}, {"step_id", "s1"}}, agent);
  // A repeated step is answered without an error and with the same list, so sending it twice
  // cannot write the line twice.
  EXPECT_EQ(again, json({{"steps_done", {"s1"}}, {"client_line", nullptr}, {"hint", nullptr}}));
  EXPECT_EQ(call_row(id)["transcript"], transcript);

  // A blank line is not said, but the step counts and the family still answers, after the last line.
  const json blank = call("calls.say", {{"id", id}, {"step_id", "s2"}}, agent);
  EXPECT_EQ(blank["steps_done"], json::array({"s1", "s2"}));
  transcript = call_row(id)["transcript"];
  ASSERT_EQ(transcript.size(), 3u);
  EXPECT_EQ(transcript[2]["who"], "client");
  EXPECT_EQ(transcript[2]["text"], "We want IELTS.");
  // The clock still says 10, but the last line stands at 10 + pause, so time in the transcript
  // moves on from that line: one second for the step, then a new pause of at least 3. With a pause
  // of 5 the last line is at 15, the step falls at 16 and the answer at 19 or later.
  EXPECT_GE(transcript[2]["at"].get<int64_t>(), 10 + pause + 1 + 3);

  EXPECT_EQ(call_error("calls.say", {{"id", id}, {"step_id", "s9"}}, agent),
            "invalid: That step is not in this call's script.");
  // The step id is trimmed before it is checked, so blanks alone count as a missing id and not as
  // an unknown step.
  EXPECT_EQ(call_error("calls.say", {{"id", id}, {"step_id", "  "}}, agent), "invalid: `step_id` is required.");
}

TEST_F(Calls, ObjectionsAppendTheFamilysWordsAndTheReply) {
  const int64_t id = start_id(lead_id);
  // A start in the future makes the elapsed time negative, and it is then taken as 0. From here on
  // the times come from the order of the lines alone, which makes them exact: 0, 4, 5, 6, 7 and
  // 11.
  execute_sql(db(), "UPDATE calls SET started_at = '2030-01-01T00:00:00Z' WHERE id = ?1", {id});
  const json first = call("calls.objection", {{"id", id}, {"objection_id", "o1"}}, agent);
  EXPECT_EQ(first["client_line"], json({{"at", 0}, {"who", "client"}, {"text", "Too expensive"}}));
  EXPECT_EQ(first["steps_done"], json::array());
  json transcript = call_row(id)["transcript"];
  ASSERT_EQ(transcript.size(), 2u);
  // The reply is placed 4 seconds after the family's words, here 0 + 4.
  EXPECT_EQ(transcript[1], json({{"at", 4}, {"who", "agent"}, {"text", "We have instalments, Sardor."}}));

  // A blank reply adds only the family's line; a tip is the hint as it is written.
  const json second = call("calls.objection", {{"id", id}, {"objection_id", "o2"}}, agent);
  EXPECT_EQ(second["hint"], "Offer the weekend group.");
  transcript = call_row(id)["transcript"];
  ASSERT_EQ(transcript.size(), 3u);
  EXPECT_EQ(transcript[2], json({{"at", 5}, {"who", "client"}, {"text", "No time"}}));

  // The same objection heard again is a new exchange later in the call; the steps stay as they were.
  call("calls.say", {{"id", id}, {"step_id", "s1"}}, agent);
  call("calls.objection", {{"id", id}, {"objection_id", "o1"}}, agent);
  const json row = call_row(id);
  EXPECT_EQ(row["steps_done"], json::array({"s1"}));
  // Three lines were there; the step adds one at 6, as this workspace is not the sample and the
  // family does not answer, and the repeated objection adds two. Its words come one second after
  // the step, at 7, and the reply 4 seconds later, at 11.
  ASSERT_EQ(row["transcript"].size(), 6u);
  EXPECT_EQ(row["transcript"][4]["at"], 7);
  EXPECT_EQ(row["transcript"][5]["at"], 11);

  EXPECT_EQ(call_error("calls.objection", {{"id", id}, {"objection_id", "o9"}}, agent),
            "invalid: That objection is not in this call's script.");
  const int64_t bare = raw_lead({{"stage_id", stage_ids["qualified"]}});
  // With no scripts left the call still starts, with a null `script_id`. An objection on it must
  // then be refused with the ordinary message rather than fail on the absent script.
  execute_sql(db(), "DELETE FROM scripts");
  const int64_t no_script = start_id(bare);
  EXPECT_EQ(call_row(no_script)["script_id"], nullptr);
  EXPECT_EQ(call_error("calls.objection", {{"id", no_script}, {"objection_id", "o1"}}, agent),
            "invalid: That objection is not in this call's script.");
}

// The order shown here is existence, then whether the call has ended, then whose it is, and the
// operation's own arguments after those. Changing it would change which message people get when
// several refusals apply.
TEST_F(Calls, TheGuardRefusesInItsOrder) {
  const int64_t mine = start_id(lead_id);
  // Both calls are on the same lead and both stay live, since starting a call discards the
  // starter's own unfinished one and not a colleague's.
  const int64_t theirs = start_id(lead_id, colleague);
  const json say = {{"step_id", "s1"}};
  // Copies the arguments for each use, so the id of one attempt does not stay behind in the next.
  auto say_on = [&](int64_t id, const std::string& token) {
    json args = say;
    args["id"] = id;
    return call_error("calls.say", args, token);
  };
  EXPECT_EQ(say_on(theirs, agent), "forbidden: This is someone else's call.");
  EXPECT_EQ(say_on(999, agent), "not_found: That record no longer exists.");
  // `call_error` gives an empty string when the call succeeds.
  EXPECT_EQ(say_on(theirs, admin), "");  // leadership may act on anyone's live call
  finish({{"id", theirs}, {"outcome", "busy"}}, colleague);
  // An ended call answers conflict before the owner is looked at, also in calls.finish.
  EXPECT_EQ(say_on(theirs, agent), "conflict: This call has already ended.");
  // The outcome is nonsense on purpose: a conflict here, and not a complaint about the outcome,
  // proves that the guard runs before the arguments are read.
  EXPECT_EQ(call_error("calls.finish", {{"id", theirs}, {"outcome", "nonsense"}}, agent),
            "conflict: This call has already ended.");
  EXPECT_EQ(call_error("calls.finish", {{"id", 999}, {"outcome", "nonsense"}}, agent),
            "not_found: That record no longer exists.");
  EXPECT_EQ(say_on(mine, ""), "unauthorized: Sign in to continue.");
  EXPECT_EQ(call_error("calls.finish", {{"id", mine}, {"outcome", "busy"}}), "unauthorized: Sign in to continue.");
}

TEST_F(Calls, CancelDeletesOnlyALiveCallItMayTouch) {
  const int64_t theirs = start_id(lead_id, colleague);
  // Unlike `calls.say`, cancelling someone else's call raises no error: the answer is null and the
  // row stays. A caller therefore cannot tell from the answer whether something was deleted.
  EXPECT_EQ(call("calls.cancel", {{"id", theirs}}, agent), nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE id = ?1", {theirs}), 1);
  const int64_t ended = past_call(lead_id, "busy", 60);
  // Leadership may cancel a colleague's live call but not an ended one, so history cannot be
  // removed this way.
  call("calls.cancel", {{"id", ended}}, admin);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE id = ?1", {ended}), 1);
  call("calls.cancel", {{"id", theirs}}, admin);
  EXPECT_EQ(count("SELECT COUNT(*) FROM calls WHERE id = ?1", {theirs}), 0);
  EXPECT_EQ(call_error("calls.nope", {}, agent), "not_found: Unknown operation `calls.nope`.");
}

TEST_F(Calls, HistoryFiltersByOwnerLeadDaysAndLimit) {
  const int64_t other_lead = raw_lead({{"full_name", "Other"}});
  past_call(lead_id, "interested", 3600);
  // This row has an outcome but no `ended_at`, and it is listed all the same, while the live call
  // below is left out: the outcome is what marks a call as history.
  const int64_t theirs = insert_row(
      db(), "calls", {{"lead_id", lead_id}, {"user_id", colleague_id}, {"started_at", now_iso()}, {"outcome", "busy"}});
  past_call(other_lead, "busy", 86400 * 3);
  start_id(other_lead);  // live: never listed
  auto ids = [&](const json& args, const std::string& token) {
    std::vector<int64_t> out;
    for (const json& c : call("calls.list", args, token)) out.push_back(c["id"].get<int64_t>());
    return out;
  };
  // The requested `user_id` is ignored for an agent, who gets their own two finished calls instead
  // of the colleague's one.
  EXPECT_EQ(ids({{"user_id", colleague_id}}, agent).size(), 2u);  // an agent sees their own
  EXPECT_EQ(ids({{"lead_id", lead_id}}, agent).size(), 2u);       // but everyone's on one lead
  EXPECT_EQ(ids({{"user_id", colleague_id}}, admin), std::vector<int64_t>{theirs});
  // Now is 16:53 local, so the calls of an hour ago and of this moment fall after midnight, and
  // the one three days old does not.
  EXPECT_EQ(ids({{"days", 0}}, admin).size(), 2u);  // since local midnight
  // A negative number of days acts like 0, which drops the agent's busy call of three days ago,
  // and the outcome is trimmed before it is compared.
  EXPECT_EQ(ids({{"days", -5}, {"outcome", " busy "}}, admin), std::vector<int64_t>{theirs});
  // The newest call comes first, so a limit of 1 keeps the colleague's call, started just now.
  EXPECT_EQ(ids({{"limit", 1}}, admin), std::vector<int64_t>{theirs});
  EXPECT_EQ(ids(json::object(), admin).size(), 3u);
}

// ---- finishing a call ----

TEST_F(Calls, FinishRefusalsLeaveTheCallLive) {
  // One live call serves every row of the table. That works because each attempt must be refused
  // without a trace; a row that succeeded would turn the rows after it into conflicts.
  const int64_t id = start_id(lead_id);
  struct Case {
    json args;
    std::string token;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{{"outcome", "busy"}}, agent, "invalid: `id` is required."},
      {{{"id", std::to_string(id)}, {"outcome", "busy"}}, agent, "invalid: `id` is required."},
      {{{"id", id + 100}, {"outcome", "busy"}}, agent, "not_found: That record no longer exists."},
      {{{"id", id}, {"outcome", "busy"}}, colleague, "forbidden: This is someone else's call."},
      {{{"id", id}}, agent, "invalid: `outcome` is required."},
      {{{"id", id}, {"outcome", "  "}}, agent, "invalid: `outcome` is required."},
      {{{"id", id}, {"outcome", "intrested"}}, agent, "invalid: Choose how the call ended."},
      {{{"id", id}, {"outcome", "callback"}, {"callback_at", "tomorrow at ten"}},
       agent,
       "invalid: The call-back time could not be read."},
      {{{"id", id}, {"outcome", "callback"}, {"callback_at", "2026-12-09T25:00:00Z"}},
       agent,
       "invalid: The call-back time could not be read."},
      {{{"id", id}, {"outcome", "interested"}, {"stage_key", "nowhere"}},
       agent,
       "invalid: There is no stage `nowhere`."},
      {{{"id", id}, {"outcome", "busy"}}, "", "unauthorized: Sign in to continue."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(call_error("calls.finish", c.args, c.token), c.error) << c.args.dump();
    // Checked after each refusal, so the row that let something through is the one named in the
    // failure.
    EXPECT_EQ(call_row(id)["outcome"], nullptr) << c.args.dump();
  }
  // Starting the call is covered too: it writes no timeline entry and no event by itself.
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks"), 0);
  EXPECT_EQ(finish({{"id", id}, {"outcome", "busy"}})["outcome"], "busy");
}

TEST_F(Calls, LengthIsNeverShorterThanTheConversation) {
  struct Case {
    json duration;
    int64_t elapsed;
    json transcript;
    int64_t length;
  };
  // The last line of the transcript plus 2 seconds is the least length: 95 + 2 = 97 beats both the
  // 40 elapsed and the negative duration. A given 300 is longer than 97 and is kept. In the last
  // row both numbers are text, so neither counts and the 40 elapsed seconds remain.
  const std::vector<Case> cases = {
      {-30, 40,
       json::array({{{"at", 10}, {"who", "agent"}, {"text", "a"}}, {{"at", 95}, {"who", "client"}, {"text", "b"}}}),
       97},
      {nullptr, 40, json::array(), 40},
      {300, 40, json::array({{{"at", 95}, {"who", "client"}, {"text", "b"}}}), 300},
      {"300", 40, json::array({{{"at", "95"}}}), 40},
  };
  for (const Case& c : cases) {
    // The previous round moved the clock forward, so it is put back before the start; otherwise
    // `elapsed` would not be the time between start and finish.
    set_test_clock(test::kFixedNow);
    const int64_t id = start_id(lead_id);
    update_row(db(), "calls", id, {{"transcript", c.transcript}});
    set_test_clock(test::kFixedNow + c.elapsed);
    json args = {{"id", id}, {"outcome", "no_answer"}};
    // A null duration in the table means that the argument is left out altogether.
    if (!c.duration.is_null()) args["duration_sec"] = c.duration;
    EXPECT_EQ(finish(args)["duration_sec"], c.length) << c.duration << " " << c.transcript.dump();
  }
}

TEST_F(Calls, FinishingRecordsTheCallOnTheLeadAndRaisesItsEvent) {
  const int64_t id = start_id(lead_id);
  set_test_clock(test::kFixedNow + 65);
  const json done = finish({{"id", id}, {"outcome", "not_interested"}, {"notes", "  Too far away  "}});
  EXPECT_EQ(done["outcome"], "not_interested");
  EXPECT_EQ(done["notes"], "Too far away");
  EXPECT_EQ(done["ended_at"], iso_from_epoch(test::kFixedNow + 65));
  EXPECT_EQ(done["duration_sec"], 65);
  const json entry = query_row(db(), "SELECT * FROM activities WHERE kind = 'call'");
  EXPECT_EQ(entry["title"], "Call: not interested");
  EXPECT_EQ(entry["body"], "Too far away");
  EXPECT_EQ(entry["direction"], "out");
  EXPECT_EQ(entry["user_id"], agent_id);
  EXPECT_EQ(entry["meta"], json({{"call_id", id}, {"outcome", "not_interested"}, {"duration_sec", 65}}));
  const json event = last_event();
  EXPECT_EQ(event["kind"], "call.finished");
  EXPECT_EQ(event["title"], "Call: not interested");
  EXPECT_EQ(event["body"], "Sardor Aliyev");
  // The event row carries no user of its own, unlike the `task.changed` events below; who finished
  // the call is in its data.
  EXPECT_EQ(event["user_id"], nullptr);
  EXPECT_EQ(event["data"], json({{"call_id", id}, {"outcome", "not_interested"}, {"user_id", agent_id}}));
  EXPECT_EQ(lead_row(lead_id)["last_contact_at"], iso_from_epoch(test::kFixedNow + 65));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notices"), 0);
  EXPECT_EQ(call_error("calls.finish", {{"id", id}, {"outcome", "busy"}}, agent),
            "conflict: This call has already ended.");
}

// What gets settled is decided by three things together: an outcome in which the family was
// reached, the kind "call", and a due time no later than the end of the local day. The tasks
// differ in one of these at a time.
TEST_F(Calls, AReachedFamilySettlesTheCallFollowUpsDueToday) {
  const int64_t yesterday = task(lead_id, "call", "2026-12-07T10:00:00Z");
  const int64_t tonight = task(lead_id, "call", "2026-12-08T18:00:00Z");  // 23:00 local
  const int64_t tomorrow = task(lead_id, "call", "2026-12-09T04:00:00Z");
  // Overdue like the first task but of another kind, so it must stay open.
  const int64_t meeting = task(lead_id, "meeting", "2026-12-07T09:00:00Z");
  execute_sql(db(), "UPDATE leads SET next_action_at = '2026-12-07T09:00:00Z' WHERE id = ?1", {lead_id});

  // Nobody reached: nothing is settled and the contact time stays.
  finish({{"id", start_id(lead_id)}, {"outcome", "no_answer"}});
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE done_at IS NULL"), 4);
  EXPECT_EQ(lead_row(lead_id)["last_contact_at"], nullptr);
  // An unanswered call still touches the lead's `updated_at`, though not its contact time.
  EXPECT_EQ(lead_row(lead_id)["updated_at"], now_iso());

  // Half a minute later, so that `done_at` and the contact time can come from the second call and
  // not from the first.
  set_test_clock(test::kFixedNow + 30);
  finish({{"id", start_id(lead_id)}, {"outcome", "interested"}});
  for (int64_t t : {yesterday, tonight})
    EXPECT_EQ(query_row(db(), "SELECT done_at FROM tasks WHERE id = ?1", {t})["done_at"], now_iso());
  for (int64_t t : {tomorrow, meeting})
    EXPECT_EQ(query_row(db(), "SELECT done_at FROM tasks WHERE id = ?1", {t})["done_at"], nullptr);
  const json made = query_row(db(), "SELECT * FROM events WHERE kind = 'task.changed'");
  EXPECT_EQ(made["title"], "Call made");
  EXPECT_EQ(made["user_id"], agent_id);
  // The two settled tasks share one event that carries their number, instead of one event for
  // each.
  EXPECT_EQ(made["data"], json({{"completed", 2}}));
  // The next action is the earliest follow-up still open, not cleared.
  EXPECT_EQ(lead_row(lead_id)["next_action_at"], "2026-12-07T09:00:00Z");
}

TEST_F(Calls, APromisedCallBackBecomesAFollowUp) {
  execute_sql(db(), "UPDATE leads SET temperature = 'hot' WHERE id = ?1", {lead_id});
  const int64_t id = start_id(lead_id);
  // The outcome is "no_answer" on purpose: a follow-up is made because a call-back time was given,
  // whatever the outcome. The time is trimmed, its fraction dropped and its offset turned into
  // UTC: 10:30 at +05:00 is 05:30Z.
  finish({{"id", id},
          {"outcome", "no_answer"},
          {"callback_at", " 2026-12-09T10:30:00.750+05:00 "},
          {"notes", "Evening is better"}});
  const json t = query_row(db(), "SELECT * FROM tasks");
  EXPECT_EQ(t["title"], "Call back Sardor");
  EXPECT_EQ(t["kind"], "call");
  // The high priority comes from the lead being hot; the warm lead below gets a normal one.
  EXPECT_EQ(t["priority"], "high");
  EXPECT_EQ(t["due_at"], "2026-12-09T05:30:00Z");
  EXPECT_EQ(t["note"], "Evening is better");
  EXPECT_EQ(t["assignee_id"], agent_id);
  EXPECT_EQ(t["created_by"], agent_id);
  EXPECT_EQ(t["created_at"], now_iso());
  EXPECT_EQ(lead_row(lead_id)["next_action_at"], "2026-12-09T05:30:00Z");
  const json event = query_row(db(), "SELECT * FROM events WHERE kind = 'task.changed'");
  EXPECT_EQ(event["title"], "Call back Sardor");
  EXPECT_EQ(event["data"], json({{"task_id", t["id"]}}));

  // A warm lead without a name: normal priority and nothing after the blank.
  const int64_t nameless = raw_lead({{"full_name", ""}});
  finish({{"id", start_id(nameless)}, {"outcome", "callback"}, {"callback_at", "2026-12-10T06:00:00Z"}});
  const json t2 = query_row(db(), "SELECT * FROM tasks WHERE lead_id = ?1", {nameless});
  EXPECT_EQ(t2["title"], "Call back ");
  EXPECT_EQ(t2["priority"], "normal");
}

TEST_F(Calls, TheOutcomeMovesTheLeadAlongThePipeline) {
  struct Case {
    std::string from;
    std::string outcome;
    std::string stage_key;
    std::string to;
  };
  // An outcome moves a lead forward along the pipeline: a callback takes a new lead to contacted,
  // but a busy line moves nothing and a booked trial does not reopen a lost lead. A `stage_key`
  // given by the caller wins over the outcome and may also go backwards, as from trial to new.
  const std::vector<Case> cases = {
      {"new", "callback", "", "contacted"},       {"new", "busy", "", "new"},
      {"contacted", "trial_booked", "", "trial"}, {"trial", "trial_booked", "", "trial"},
      {"lost", "trial_booked", "", "lost"},       {"qualified", "enrolled", "", "enrolled"},
      {"enrolled", "enrolled", "", "enrolled"},   {"new", "no_answer", "qualified", "qualified"},
      {"trial", "interested", "new", "new"},
  };
  for (const Case& c : cases) {
    // Each lead carries a lost reason whatever its stage, so the check below can show that a move
    // clears it.
    const int64_t lead = raw_lead({{"full_name", "Lead"}, {"stage_id", stage_ids[c.from]}, {"lost_reason", "Price"}});
    // Leads of earlier rows stay in the workspace, so the stage entries are counted as a
    // difference and not as a total.
    const int64_t before = count("SELECT COUNT(*) FROM activities WHERE kind = 'stage'");
    json args = {{"id", start_id(lead)}, {"outcome", c.outcome}};
    if (!c.stage_key.empty()) args["stage_key"] = c.stage_key;
    finish(args);
    const json moved = lead_by_id(db(), lead);
    EXPECT_EQ(moved["stage_key"], c.to) << c.from << " " << c.outcome;
    const int64_t entries = count("SELECT COUNT(*) FROM activities WHERE kind = 'stage'") - before;
    // Staying in the same stage writes no timeline entry, also when the outcome names the stage
    // the lead is already in.
    EXPECT_EQ(entries, c.from == c.to ? 0 : 1) << c.from << " " << c.outcome;
    if (c.from != c.to) {
      const json entry = query_row(db(), "SELECT * FROM activities WHERE kind = 'stage' AND lead_id = ?1", {lead});
      EXPECT_EQ(entry["title"], "Moved to " + moved["stage_name"].get<std::string>());
      EXPECT_EQ(entry["meta"], json({{"from", c.from}, {"to", c.to}}));
      const json updated = query_row(db(), "SELECT * FROM events WHERE kind = 'lead.updated' AND lead_id = ?1", {lead});
      EXPECT_EQ(updated["title"], entry["title"]);
      EXPECT_EQ(updated["data"], json({{"from", c.from}, {"to", c.to}}));
      EXPECT_EQ(moved["stage_changed_at"], now_iso());
      EXPECT_EQ(moved["lost_reason"], nullptr);
    }
  }
}

TEST_F(Calls, EnrolledGoesToTheStageKeyedEnrolledEvenWhenAnotherWonStageComesFirst) {
  // A second stage of kind "won" placed at position 0 would be picked by any choice based on kind
  // and position; the expected stage can be found by its key.
  insert_row(db(), "stages", {{"key", "paid"}, {"name", "Paid"}, {"kind", "won"}, {"position", 0}});
  const int64_t lead = raw_lead({{"stage_id", stage_ids["trial"]}});
  finish({{"id", start_id(lead)}, {"outcome", "enrolled"}}, admin);
  EXPECT_EQ(lead_by_id(db(), lead)["stage_key"], "enrolled");
}

TEST_F(Calls, LeadershipFinishingAnAgentsCallKeepsTheAgentOnTheCall) {
  const int64_t id = start_id(lead_id);
  // The call keeps its original caller, while everything written by finishing it, the timeline
  // entry, the follow-up and the event, names the person who finished it.
  finish({{"id", id}, {"outcome", "interested"}, {"callback_at", "2026-12-10T06:00:00Z"}}, admin);
  EXPECT_EQ(call_row(id)["user_id"], agent_id);
  EXPECT_EQ(query_row(db(), "SELECT user_id FROM activities WHERE kind = 'call'")["user_id"], admin_id);
  EXPECT_EQ(query_row(db(), "SELECT assignee_id FROM tasks")["assignee_id"], admin_id);
  EXPECT_EQ(last_event()["data"]["user_id"], admin_id);
}

TEST_F(Calls, AFailingStepKeepsNothingAndTheCallStaysLive) {
  // Due at 15:00 local today, so a call-back outcome would settle it. Finding it open afterwards
  // shows that the settling was undone with the rest.
  const int64_t due = task(lead_id, "call", "2026-12-08T10:00:00Z");
  const int64_t id = start_id(lead_id);
  // The call-back's insert fails after the call, its timeline entry, the lead's times and the
  // settled follow-up were written.
  db().exec_batch("CREATE TRIGGER no_new_tasks BEFORE INSERT ON tasks BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  const json args = {{"id", id}, {"outcome", "callback"}, {"callback_at", "2026-12-10T06:00:00Z"}};
  const std::string error = call_error("calls.finish", args, agent);
  // `rfind` with position 0 tests for a prefix, so the database layer may add its own text after
  // the message.
  EXPECT_EQ(error.rfind("error: disk full", 0), 0u) << error;
  const json row = call_row(id);
  EXPECT_EQ(row["outcome"], nullptr);
  EXPECT_EQ(row["ended_at"], nullptr);
  EXPECT_EQ(query_row(db(), "SELECT done_at FROM tasks WHERE id = ?1", {due})["done_at"], nullptr);
  EXPECT_EQ(count("SELECT COUNT(*) FROM activities"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM events"), 0);
  EXPECT_EQ(lead_row(lead_id)["last_contact_at"], nullptr);
  EXPECT_EQ(lead_by_id(db(), lead_id)["stage_key"], "new");

  // Retried once the fault is gone, it finishes.
  db().exec_batch("DROP TRIGGER no_new_tasks;");
  // The same arguments work now, which they could not if the first attempt had left the call
  // ended.
  EXPECT_EQ(finish(args)["outcome"], "callback");
  EXPECT_EQ(lead_by_id(db(), lead_id)["stage_key"], "contacted");
  // The one open task is the new call-back; the older follow-up was settled by this attempt.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tasks WHERE done_at IS NULL"), 1);
}

// ---- the call queue ----

TEST_F(Calls, ANewLeadRisesWithItsWait) {
  struct Case {
    int64_t age;
    std::string reason;
    int64_t priority;
  };
  // The priority is 1000 plus the minutes waited, capped at 900 extra: 125 minutes give 1125,
  // while 16 hours are 960 minutes and give 1900. The reason shows whole hours, so 125 minutes
  // read as 2 h.
  const std::vector<Case> cases = {{30, "New lead · just came in", 1000},
                                   {125 * 60, "New lead · waiting 2 h", 1125},
                                   {16 * 3600, "New lead · waiting 16 h", 1900}};
  for (const Case& c : cases) {
    const int64_t lead = raw_lead({{"created_at", iso_from_epoch(test::kFixedNow - c.age)}});
    const json e = entry_of(queue(), lead);
    ASSERT_TRUE(e.is_object()) << c.age;
    EXPECT_EQ(e["kind"], "new");
    EXPECT_EQ(e["reason"], c.reason);
    EXPECT_EQ(e["priority"], c.priority);
    EXPECT_EQ(e["script_id"], first_call);
    EXPECT_EQ(e["task_id"], nullptr);
  }
  // Called once without an answer, a new lead waits two hours and is then a retry.
  const int64_t lead = raw_lead({{"created_at", iso_from_epoch(test::kFixedNow - 3 * 3600)}});
  past_call(lead, "no_answer", 1800);
  EXPECT_EQ(entry_of(queue(), lead), nullptr);
  // 7300 seconds is just over the two hours (7200) a lead rests after an unanswered call. Its
  // priority as a retry, 540, is well below that of a new lead.
  execute_sql(db(), "UPDATE calls SET started_at = ?1 WHERE lead_id = ?2",
              {iso_from_epoch(test::kFixedNow - 7300), lead});
  EXPECT_EQ(entry_of(queue(), lead)["reason"], "No answer once · try again");
  EXPECT_EQ(entry_of(queue(), lead)["priority"], 540);
}

TEST_F(Calls, OneEntryPerLeadTheStrongestWins) {
  const int64_t lead = raw_lead({{"stage_id", stage_ids["contacted"]}});
  // Overdue tasks gain 10 for each day: 880 for yesterday, 890 for two days and 900 for three, all
  // below the 950 of the family's missed call that follows.
  const int64_t overdue = task(lead, "follow_up", "2026-12-05T06:00:00Z");  // three days ago
  EXPECT_EQ(entry_of(queue(), lead)["priority"], 900);
  EXPECT_EQ(entry_of(queue(), lead)["reason"], "Overdue for 3 days");
  EXPECT_EQ(entry_of(queue(), lead)["task_id"], overdue);
  past_call(lead, "no_answer", 20 * 60, "in");
  const json q = queue();
  int64_t entries = 0;
  for (const json& e : q) entries += e["lead"]["id"] == lead;
  EXPECT_EQ(entries, 1);
  const json e = entry_of(q, lead);
  EXPECT_EQ(e["kind"], "callback");
  EXPECT_EQ(e["priority"], 950);
  EXPECT_EQ(e["reason"], "Missed their call 20 min ago · call back");
  // The entry now comes from the missed call, so it must not carry the id of the overdue task it
  // replaced.
  EXPECT_EQ(e["task_id"], nullptr);
}

TEST_F(Calls, TasksTrialsAndHotLeadsReadTheirTimes) {
  const int64_t contacted = stage_ids["contacted"];
  // An empty `kind` means that no task is made, and the lead has to reach the queue by its own
  // fields.
  struct Case {
    json lead;
    std::string kind;
    std::string due;
    std::string reason;
    int64_t priority;
  };
  // Now is 16:53 local (11:53Z).
  const std::vector<Case> cases = {
      {{{"stage_id", contacted}}, "follow_up", "2026-12-08T13:53:00Z", "Follow-up due 18:53", 660},
      {{{"stage_id", contacted}}, "call", "2026-12-08T11:33:00Z", "Call-back promised 16:33 · late", 802},
      {{{"stage_id", contacted}}, "follow_up", "2026-12-08T11:33:00Z", "Follow-up was due 16:33", 802},
      {{{"stage_id", contacted}}, "call", "2026-12-07T18:50:00Z", "Overdue since yesterday", 880},
      {{{"stage_id", stage_ids["trial"]}},
       "trial",
       "2026-12-08T09:53:00Z",
       "Trial lesson was at 14:53 · ask how it went",
       720},
      {{{"stage_id", stage_ids["trial"]}}, "trial", "2026-12-08T13:00:00Z", "Trial lesson today 18:00 · confirm", 710},
      {{{"stage_id", stage_ids["trial"]}}, "trial", "2026-12-09T05:00:00Z", "Trial lesson tomorrow · confirm", 700},
      {{{"stage_id", contacted}, {"temperature", "hot"}, {"last_contact_at", "2026-11-28T11:00:00Z"}},
       "",
       "",
       "Hot lead · silent for 10 days",
       410},
  };
  // Lateness goes by the local day, not by hours: 18:50Z on the 7th is 23:50 local, 17 hours ago,
  // and already counts as yesterday, while a task 20 minutes late today keeps its clock time in
  // the reason.
  for (const Case& c : cases) {
    json fields = c.lead;
    // A contact time of now keeps silence from playing a part in the cases that are not about it.
    if (!fields.contains("last_contact_at")) fields["last_contact_at"] = now_iso();
    const int64_t lead = raw_lead(fields);
    if (!c.kind.empty()) task(lead, c.kind, c.due);
    const json e = entry_of(queue(), lead);
    ASSERT_TRUE(e.is_object()) << c.reason;
    EXPECT_EQ(e["reason"], c.reason);
    EXPECT_EQ(e["priority"], c.priority) << c.reason;
  }
  // Absent: a trial 13 hours ago, a hot lead talked to two days ago, a follow-up called about
  // half an hour ago, a trial someone talked about after the lesson.
  const int64_t old_trial = raw_lead({{"stage_id", stage_ids["trial"]}, {"last_contact_at", now_iso()}});
  // A lesson is asked about for twelve hours after its time, so thirteen hours is past that.
  task(old_trial, "trial", iso_from_epoch(test::kFixedNow - 13 * 3600));
  // Two days of silence is short of the three days (259200 seconds) after which a hot lead comes
  // in.
  const int64_t warm_hot = raw_lead({{"stage_id", contacted},
                                     {"temperature", "hot"},
                                     {"last_contact_at", iso_from_epoch(test::kFixedNow - 2 * 86400)}});
  const int64_t called = raw_lead({{"stage_id", contacted}, {"last_contact_at", now_iso()}});
  task(called, "follow_up", "2026-12-08T10:00:00Z");
  past_call(called, "interested", 1800);
  const int64_t asked = raw_lead({{"stage_id", stage_ids["trial"]}, {"last_contact_at", now_iso()}});
  task(asked, "trial", "2026-12-08T09:53:00Z");
  past_call(asked, "interested", 600);
  const json q = queue();
  for (int64_t lead : {old_trial, warm_hot, called, asked}) EXPECT_EQ(entry_of(q, lead), nullptr) << lead;
}

TEST_F(Calls, RetriesCountTheUnansweredCallsSinceTheLastTalk) {
  const int64_t lead = raw_lead({{"stage_id", stage_ids["contacted"]}, {"last_contact_at", now_iso()}});
  past_call(lead, "no_answer", 86400 * 2);
  past_call(lead, "interested", 86400);
  past_call(lead, "busy", 4 * 3600);
  past_call(lead, "no_answer", 3 * 3600);
  // The call before the talk is not counted, and a busy line counts as unanswered, so the tries
  // are two and the priority 530, ten less than after one.
  EXPECT_EQ(entry_of(queue(), lead)["reason"], "No answer twice · try again");
  EXPECT_EQ(entry_of(queue(), lead)["priority"], 530);
  // These calls were 7260, 7259 and 7258 seconds ago, all past the two hours of rest. The lead is
  // therefore absent because of its five tries and not because of the wait.
  for (int i = 0; i < 3; ++i) past_call(lead, "busy", 2 * 3600 + 60 - i);
  EXPECT_EQ(entry_of(queue(), lead), nullptr);  // five tries: left alone
}

// The first lead qualifies in several ways at once, as hot and silent, with an overdue call and
// with a missed call from the family, and the second by its trial lesson. This shows that the wish
// is respected by each of these sources.
TEST_F(Calls, DoNotContactLeadsAreNeverQueued) {
  const int64_t quiet = raw_lead({{"do_not_contact", 1},
                                  {"temperature", "hot"},
                                  {"last_contact_at", "2026-10-01T00:00:00Z"},
                                  {"created_at", "2026-10-01T00:00:00Z"}});
  task(quiet, "call", "2026-12-07T10:00:00Z");
  past_call(quiet, "no_answer", 60, "in");
  const int64_t trial = raw_lead({{"do_not_contact", 1}, {"stage_id", stage_ids["trial"]}});
  task(trial, "trial", "2026-12-08T13:00:00Z");
  for (const std::string& token : {admin, agent}) {
    const json q = queue(token);
    EXPECT_EQ(entry_of(q, quiet), nullptr);
    EXPECT_EQ(entry_of(q, trial), nullptr);
  }
}

TEST_F(Calls, ScopeCapAndOrder) {
  // The lead from the set-up is new and would otherwise take a place in each queue below.
  execute_sql(db(), "DELETE FROM leads");
  const int64_t unowned = raw_lead({{"created_at", now_iso()}});
  const int64_t theirs = raw_lead({{"owner_id", colleague_id}, {"stage_id", stage_ids["contacted"]}});
  task(theirs, "call", "2026-12-07T10:00:00Z", colleague_id);
  // The lead belongs to the colleague, but this task on it is the agent's own, which is enough to
  // bring the lead into the agent's queue.
  const int64_t mine_task = task(theirs, "follow_up", "2026-12-06T10:00:00Z", agent_id);
  // An agent sees unowned leads and the tasks given to them, not a colleague's lead or tasks.
  const json q = queue(agent, {{"user_id", colleague_id}});
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0]["lead"]["id"], unowned);
  EXPECT_EQ(q[1]["task_id"], mine_task);
  // Leadership: the whole desk, or one agent's queue.
  EXPECT_EQ(entry_of(queue(admin), theirs)["priority"], 890);
  EXPECT_EQ(queue(admin, {{"user_id", colleague_id}}).size(), 2u);
  EXPECT_EQ(call("events.since", {{"seq", 0}}, agent)["badges"]["queue"], 2);
  EXPECT_EQ(call("events.since", {{"seq", 0}}, admin)["badges"]["queue"], 2);

  // More than 40: the highest priorities, ties by the lower lead id.
  std::vector<int64_t> ids;
  // A day is 1440 minutes, past the cap, so all 45 share the priority 1900 and the lead id alone
  // decides. The two leads made earlier rank lower and fall out of the 40.
  for (int i = 0; i < 45; ++i) ids.push_back(raw_lead({{"created_at", iso_from_epoch(test::kFixedNow - 86400)}}));
  const json full = queue(admin);
  ASSERT_EQ(full.size(), 40u);
  for (size_t i = 0; i < 40; ++i) EXPECT_EQ(full[i]["lead"]["id"], ids[i]);
  // The badge stops at 40 as the list does; it does not show how many leads were cut off.
  EXPECT_EQ(call("events.since", {{"seq", 0}}, admin)["badges"]["queue"], 40);
  execute_sql(db(), "DELETE FROM leads");
  EXPECT_EQ(queue(admin), json::array());
}

// The badge is kept between polls: every change of the rows the queue reads, and every
// instant at which the clock alone turns a lead in or out, shows in the very next poll.
TEST_F(Calls, TheBadgeFollowsEveryChangeOfTheQueueAtOnce) {
  // Read once, before the cases rebuild the workspace, so it relies on a fresh workspace giving
  // this stage the same id again.
  const int64_t contacted = stage_ids["contacted"];
  // The offset counts from `kFixedNow` and not from the current test clock, so a negative one puts
  // the clock back.
  auto at = [](int64_t seconds) { set_test_clock(test::kFixedNow + seconds); };
  auto talk = [&](int64_t lead, int64_t seconds_ago) { past_call(lead, "interested", seconds_ago); };
  struct Case {
    std::string change;
    std::function<void()> prepare;
    std::function<void()> apply;
    // Both counts include the new lead from the set-up, which is why a case that adds nothing
    // beforehand starts at 1.
    int64_t before, after;  // the whole desk's queue
  };
  const std::vector<Case> cases = {
      {"a lead comes in through the desk", [] {},
       [&] {
         create({{"full_name", "Nodira"}, {"phone", "+998935550099"}});
       },
       1, 2},
      {"the new lead is called through the desk", [] {},
       [&] {
         // The lead drops out because a new lead that was called without an answer rests for two
         // hours.
         finish({{"id", start_id(lead_id)}, {"outcome", "busy"}});
       },
       1, 0},
      {"a finished call written straight in", [] {}, [&] { talk(lead_id, 60); }, 1, 0},
      {"the family asks not to be contacted", [] {},
       [&] { execute_sql(db(), "UPDATE leads SET do_not_contact = 1 WHERE id = ?1", {lead_id}); }, 1, 0},
      {"a follow-up due today", [] {},
       [&] {
         task(raw_lead({{"stage_id", contacted}}), "follow_up", "2026-12-08T15:00:00Z");
       },
       1, 2},
      {"the follow-up done through the desk",
       [&] {
         task(raw_lead({{"stage_id", contacted}}), "follow_up", "2026-12-08T15:00:00Z");
       },
       [&] {
         // `prepare` cannot hand its task id to `apply`, so the newest task is looked up; in a
         // fresh workspace that is the one just made.
         call("tasks.complete", {{"id", count("SELECT MAX(id) FROM tasks")}}, agent);
       },
       2, 1},
      {"every follow-up removed at once",
       [&] {
         task(raw_lead({{"stage_id", contacted}}), "call", "2026-12-07T15:00:00Z");
       },
       [&] { execute_sql(db(), "DELETE FROM tasks"); }, 2, 1},
      {"a stage no longer open",
       [&] {
         raw_lead({{"stage_id", contacted}, {"temperature", "hot"}, {"last_contact_at", "2026-11-28T11:00:00Z"}});
       },
       [&] { execute_sql(db(), "UPDATE stages SET kind = 'lost' WHERE id = ?1", {contacted}); }, 2, 1},
      {"every lead removed at once", [] {}, [&] { execute_sql(db(), "DELETE FROM leads"); }, 1, 0},
      {"a lead written by another connection", [] {},
       [&] {
         Db other = Db::open(dir + "/crm.db");
         execute_sql(other,
                     "INSERT INTO leads (full_name, stage_id, created_at, updated_at, stage_changed_at) VALUES "
                     "('Elsewhere', ?1, ?2, ?2, ?2)",
                     {stage_ids["new"], now_iso()});
       },
       1, 2},
      // The writing connection's own count, kept while its transaction is open, is dropped
      // with the rollback (the badge itself is read on a connection of the read pool).
      {"a write undone", [] {},
       [&] {
         {
           Savepoint sp(db());
           raw_lead({});
           // Called on the writing connection inside the open savepoint, so this count includes
           // the lead that is about to be undone. `std::nullopt` asks for the whole desk.
           EXPECT_EQ(call_queue_size(db(), std::nullopt), 2);
         }
         EXPECT_EQ(call_queue_size(db(), std::nullopt), 1);
       },
       1, 1},
      {"two hours after an unanswered call",
       [&] {
         // The clock cases sit right at their limits: 6000 seconds ago plus 1200 is exactly 7200,
         // so the lead returns at the full two hours and not a second after them.
         past_call(raw_lead({{"stage_id", contacted}}), "no_answer", 6000);
       },
       [&] { at(1200); }, 1, 2},
      {"two hours after a call about a follow-up",
       [&] {
         const int64_t lead = raw_lead({{"stage_id", contacted}});
         task(lead, "follow_up", "2026-12-08T10:00:00Z");
         talk(lead, 3600);
       },
       [&] { at(3600); }, 1, 2},
      {"local midnight brings tomorrow's follow-up",
       [&] {
         // The task is due at 10:00 local on the 9th, and local midnight is 19:00Z on the 8th, so
         // the count has to change at the local day's start and not at the UTC one.
         task(raw_lead({{"stage_id", contacted}}), "follow_up", "2026-12-09T05:00:00Z");
       },
       [&] { at(parse_instant("2026-12-08T19:00:00Z").value() - test::kFixedNow); }, 1, 2},
      {"a trial lesson comes within a day",
       [&] {
         // After 601 seconds the lesson is 87000 - 601 = 86399 seconds away, one second inside a
         // day.
         task(raw_lead({{"stage_id", stage_ids["trial"]}}), "trial", iso_from_epoch(test::kFixedNow + 87000));
       },
       [&] { at(601); }, 1, 2},
      {"twelve hours after the lesson",
       [&] {
         // 43000 + 201 = 43201 seconds, one second past the twelve hours.
         task(raw_lead({{"stage_id", stage_ids["trial"]}}), "trial", iso_from_epoch(test::kFixedNow - 43000));
       },
       [&] { at(201); }, 2, 1},
      {"the lesson's hour comes after a talk before it",
       [&] {
         // The talk ten minutes ago keeps the lead out until the lesson's hour; from then on it
         // counts as a talk before the lesson, and the family is to be asked how it went.
         const int64_t lead = raw_lead({{"stage_id", stage_ids["trial"]}});
         task(lead, "trial", iso_from_epoch(test::kFixedNow + 3600));
         talk(lead, 600);
       },
       [&] { at(3600); }, 1, 2},
      {"twenty hours after the last talk before a lesson",
       [&] {
         // 71000 + 1000 = 72000 seconds, exactly twenty hours since the talk, with the lesson
         // still to come.
         const int64_t lead = raw_lead({{"stage_id", stage_ids["trial"]}});
         task(lead, "trial", iso_from_epoch(test::kFixedNow + 23 * 3600));
         talk(lead, 71000);
       },
       [&] { at(1000); }, 1, 2},
      {"a hot lead's third silent day ends",
       [&] {
         // The last contact is 500 seconds short of three days old, so 501 seconds later it is one
         // second past them.
         raw_lead({{"stage_id", contacted},
                   {"temperature", "hot"},
                   {"last_contact_at", iso_from_epoch(test::kFixedNow - 259200 + 500)}});
       },
       [&] { at(501); }, 1, 2},
      {"the clock put back before two hours passed",
       [&] {
         // The call was 9000 seconds ago and is 5400 after the clock goes back, under the two
         // hours again. A kept count must therefore not assume that time moves forward.
         past_call(raw_lead({{"stage_id", contacted}}), "no_answer", 9000);
       },
       [&] { at(-3600); }, 2, 1},
  };
  // Asks for the badge before the queue, so reading the queue cannot refresh the count first, and
  // then compares the two. The queue itself thus serves as the reference for both scopes, besides
  // the numbers in the table.
  auto badge = [&](const std::string& token) {
    const json b = call("events.since", {{"seq", 0}}, token)["badges"]["queue"];
    EXPECT_EQ(b, queue(token).size()) << (token == admin ? "leadership" : "agent");
    return b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    TearDown();
    SetUp();
    c.prepare();
    EXPECT_EQ(badge(admin), c.before);  // now held in memory
    // The agent's count is asked for before the change as well, so that a kept value exists which
    // the change has to drop.
    badge(agent);
    c.apply();
    EXPECT_EQ(badge(admin), c.after);
    badge(agent);
  }
}

TEST_F(Calls, AFullDeskOfNewLeadsIsReadOldestFirst) {
  execute_sql(db(), "DELETE FROM leads");
  // Waits of 200 minutes down to 178, two leads to each minute: ties go to the lower id.
  std::vector<int64_t> ids;
  // Integer division gives two leads the same minute: i = 0 and 1 wait 200 minutes, i = 44 waits
  // 178. The 5 extra seconds keep each wait just past its full minute.
  for (int i = 0; i < 45; ++i)
    ids.push_back(raw_lead({{"created_at", iso_from_epoch(test::kFixedNow - (200 - i / 2) * 60 - 5)}}));
  // A creation time that cannot be read is treated as a lead that just came in, so it ranks below
  // all the waiting ones and is cut off here, as is the missed call.
  const int64_t unreadable = raw_lead({{"created_at", "yesterday"}});
  const int64_t missed = raw_lead({{"stage_id", stage_ids["contacted"]}});
  past_call(missed, "no_answer", 60, "in");
  const json q = queue(admin);
  ASSERT_EQ(q.size(), 40u);
  for (size_t i = 0; i < 40; ++i) {
    EXPECT_EQ(q[i]["lead"]["id"], ids[i]) << i;
    // The priority falls by one for every two places, from 1200 at the top to 1181 at i = 39.
    EXPECT_EQ(q[i]["priority"], 1000 + 200 - static_cast<int64_t>(i) / 2) << i;
  }
  // 200 minutes are 3 hours and 20 minutes, and the reason drops the rest.
  EXPECT_EQ(q[0]["reason"], "New lead · waiting 3 h");
  // With fewer new leads the other sources and the unreadable time come in.
  execute_sql(db(), "DELETE FROM leads WHERE id > ?1 AND id < ?2", {ids[1], unreadable});
  // Four leads are left: the two oldest, the one with the unreadable time and the missed call, in
  // that order.
  const json short_queue = queue(admin);
  ASSERT_EQ(short_queue.size(), 4u);
  EXPECT_EQ(short_queue[2]["lead"]["id"], unreadable);
  EXPECT_EQ(short_queue[2]["reason"], "New lead · just came in");
  EXPECT_EQ(short_queue[3]["lead"]["id"], missed);
}

}  // namespace
}  // namespace crm
