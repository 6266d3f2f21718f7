// The story of one sample lead as a list of steps (attempts, calls, messages, the trial
// lesson, stage moves), and the transcript of every answered call. Shaped by the stage,
// the loss reason, the path to enrolment, the source and the owner's persona.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "seed/sample.h"
#include "seed/sample_data.h"

namespace crm::seed {

namespace {

// The delay between the previous step and this one, as a range still to be drawn from. It counts
// working days when next_day is set and minutes otherwise; sample_timestamps settles the value.
struct Timing {
  bool next_day;
  int64_t lo, hi;
};
Timing minutes(int64_t lo, int64_t hi) { return {false, lo, hi}; }
Timing days(int64_t lo, int64_t hi) { return {true, lo, hi}; }

// Builds the steps of one plan, drawing as it goes.
class StoryBuilder {
 public:
  // The plan is held by reference and must outlive the builder. Without an owner agent_ stays
  // null, and build() returns before any code that reads it.
  StoryBuilder(SampleContext& ctx, const SamplePlan& plan) : ctx_(ctx), plan_(plan) {
    if (plan.owner) agent_ = &SAMPLE_AGENTS[size_t(*plan.owner)];
  }

  std::vector<SampleStep> build();

 private:
  void never_reached_new();
  void never_reached_lost();
  Timing first_contact();
  int refusal_for(const std::string& reason);
  bool up_to_the_trial(Timing first_call, int refusal);
  bool from_the_trial(int refusal);
  void open_end();

  // The returned reference points into steps_ and is good until the next add, which may reallocate
  // the vector; callers fill in the step at once.
  SampleStep& add(StepKind kind, Timing t) {
    SampleStep s;
    s.kind = kind;
    s.next_day = t.next_day;
    s.delay_min = t.lo;
    s.delay_max = t.hi;
    steps_.push_back(std::move(s));
    return steps_.back();
  }
  void attempt(Timing t) { add(StepKind::Attempt, t).outcome = ctx_.rng.chance(0.25) ? "busy" : "no_answer"; }
  void message(Timing t, std::optional<int64_t> automation, const char* channel, int64_t template_id) {
    SampleStep& s = add(StepKind::Message, t);
    s.automation = automation;
    s.channel = channel;
    s.template_id = template_id;
  }
  void reply(Timing t, const std::string& text, bool seen) {
    SampleStep& s = add(StepKind::FamilyReply, t);
    s.text = text;
    s.seen = seen;
  }
  // The transcript is drawn on the spot, so each call moves the shared generator on, and adding or
  // moving one changes everything drawn after it. For owner 4, sample_timestamps later replaces
  // the transcript with one that fits the date.
  void call(Timing t, std::optional<int> objection, const char* outcome, int script, const char* stage_after) {
    SampleStep& s = add(StepKind::AnsweredCall, t);
    s.objection = objection;
    s.outcome = outcome;
    s.script_index = script;
    s.stage_after = stage_after;
    s.call = sample_transcript(ctx_, plan_, outcome, script, objection);
  }
  void stage_change(Timing t, const char* stage) { add(StepKind::StageChange, t).stage = stage; }

  // With a chance that grows with how hard the owner's families are to reach, the call
  // is first missed (once or twice) and happens a little later.
  Timing maybe_missed_first(bool open, Timing planned) {
    // With a missed-call factor of 1.0 the chance is 0.65, or about 0.36 for an open lead.
    double p = 0.25 * hard() + 0.4;
    if (open) p *= 0.55;
    if (!ctx_.rng.chance(p)) return planned;
    // The missed attempt takes over the planned delay, and the caller gets a new delay in minutes,
    // counted from the last attempt. The answered call thus stays in the same chain of the day as
    // the misses.
    attempt(planned);
    if (ctx_.rng.chance(0.22)) attempt(minutes(50, 120));
    return minutes(70, 200);
  }
  // Objections 2 and 4 are left out: they come from refusal_for, when the loss reason names the
  // distance or another centre.
  std::optional<int> maybe_objection() {
    static const std::vector<int> kinds = {0, 1, 3};
    if (!ctx_.rng.chance(0.22)) return std::nullopt;
    return ctx_.rng.pick(kinds);
  }
  double hard() const { return agent_->missed_call_factor; }
  Timing first_response() const { return minutes(agent_->first_response_min, agent_->first_response_max); }

  SampleContext& ctx_;
  const SamplePlan& plan_;
  const SampleAgent* agent_ = nullptr;
  std::vector<SampleStep> steps_;
  // What the plan says of the lead, set by build().
  bool open_ = false, lost_ = false, enrolled_ = false, warm_ = false;
  int reached_ = 0;
};

std::vector<SampleStep> StoryBuilder::build() {
  const SamplePlan& plan = plan_;
  add(StepKind::Created, minutes(0, 0));
  if (is_online_source(plan)) add(StepKind::Inbound, minutes(0, 0));
  // Leads without an owner and those that have just arrived have no contact history yet. This
  // return also protects the later uses of agent_.
  if (!agent_ || plan.arrived_minutes_ago) return steps_;

  open_ = plan.stage < 5;
  lost_ = plan.stage == 6;
  enrolled_ = plan.stage == 5;
  const std::string& source = SAMPLE_SOURCES[size_t(plan.source)].key;
  warm_ = plan.owner == 4 || source == "walkin" || source == "referral";
  // Stage 6 does not tell how far a lost lead got, so its earlier stage is used. An enrolled lead
  // counts as 5 and passes every "reached" test below.
  reached_ = lost_ ? plan.lost_after_stage : plan.stage;
  const std::string reason = plan.lost_reason.value_or("");

  if (plan.stage == 0) {
    never_reached_new();
    return steps_;
  }
  if (lost_ && reason == kNoAnswerReason) {
    never_reached_lost();
    return steps_;
  }
  const Timing first_call = first_contact();
  // This may draw from the generator even for a lead that is not lost, where the result goes
  // unused; skipping it there would shift all later draws.
  const int refusal = refusal_for(reason);
  // Lost straight from the new stage: the first answered call is also the last.
  if (lost_ && reached_ == 0) {
    call(first_call, refusal, "not_interested", 0, "lost");
    return steps_;
  }
  if (up_to_the_trial(first_call, refusal)) return steps_;
  if (reached_ > 3 && from_the_trial(refusal)) return steps_;
  open_end();
  return steps_;
}

// A new lead nobody has reached yet.
void StoryBuilder::never_reached_new() {
  attempt(first_response());
  // The SMS goes out two minutes after the missed call and carries automation 2, as it does after
  // a missed first contact.
  message(minutes(2, 2), 2, "sms", 9);
  if (ctx_.rng.chance(0.4 * hard() + 0.3)) attempt(minutes(90, 200));
  attempt(days(1, 2));
}

// A lead lost because nobody ever answered.
void StoryBuilder::never_reached_lost() {
  // Five attempts and two SMS in all, spread over several working days, before the lead is closed
  // without a call record.
  attempt(first_response());
  message(minutes(2, 2), 2, "sms", 9);
  attempt(minutes(100, 220));
  attempt(days(1, 1));
  attempt(days(1, 2));
  message(days(1, 2), 5, "sms", 10);
  attempt(days(1, 2));
  stage_change(minutes(2, 6), "lost");
}

// The first contact, possibly after a missed call and the SMS that follows it.
Timing StoryBuilder::first_contact() {
  // The same odds as in maybe_missed_first, but a miss here is followed by an SMS, and the next
  // contact may wait until the next working day.
  double p = 0.25 * hard() + 0.4;
  if (open_) p *= 0.55;
  if (!ctx_.rng.chance(p)) return first_response();
  attempt(first_response());
  message(minutes(2, 2), 2, "sms", 9);
  return ctx_.rng.chance(0.6) ? minutes(80, 190) : days(1, 1);
}

// The objection the family gives when it says no: its loss reason's, or one drawn.
int StoryBuilder::refusal_for(const std::string& reason) {
  // The numbers index OBJECTION_LINES, SAMPLE_OBJECTIONS and NOTES_NOT_INTERESTED, so they must
  // keep to the order of those tables. Any other reason, an empty one included, draws 1 or 5.
  if (reason == "Too expensive") return 0;
  if (reason == "Too far from home") return 2;
  if (reason == "Schedule does not fit") return 3;
  if (reason == "Chose another centre") return 4;
  return ctx_.rng.chance(0.5) ? 1 : 5;
}

// From the first call to the booked trial; true when the story ends on the way.
bool StoryBuilder::up_to_the_trial(Timing first_call, int refusal) {
  const SamplePlan& plan = plan_;
  SampleRng& rng = ctx_.rng;
  // On paths 2 and 3 the first call books the trial at once, with no interested or qualified stage
  // before it. Returning false lets build() go on to the trial.
  if (enrolled_ && (plan.enrol_path == 2 || plan.enrol_path == 3)) {
    call(first_call, maybe_objection(), "trial_booked", 0, "trial");
    message(minutes(0, 0), 3, "app", 3);
    message(minutes(0, 0), 3, "email", 4);
    return false;
  }
  call(first_call, maybe_objection(), "interested", 0, "contacted");
  if (rng.chance(agent_->follow_up_rate)) {
    add(StepKind::PersonalMessage, minutes(4, 25)).text = kPersonalFollowUp;
    if (rng.chance(0.35)) reply(minutes(20, 160), rng.pick(REPLIES_AFTER_FOLLOW_UP), true);
  }
  if (lost_ && reached_ == 1) {
    call(maybe_missed_first(false, warm_ ? days(1, 1) : days(1, 3)), refusal, "not_interested", 0, "lost");
    return true;
  }
  // Enrolment path 1 skips this qualifying talk and goes from the first call to the one that books
  // the trial.
  if (reached_ > 1 && !(enrolled_ && plan.enrol_path == 1)) {
    // A callback has an empty stage_after, and the call on the next working day does the
    // qualifying. The chance is 5% for open leads; for the others a factor of 1.0 gives 30%.
    if (rng.chance(open_ ? 0.05 : 0.2 * hard() + 0.1)) {
      call(warm_ ? days(1, 1) : open_ ? days(3, 5) : days(1, 2), std::nullopt, "callback", 0, "");
      call(days(1, 1), std::nullopt, "interested", 0, "qualified");
    } else {
      // C++ does not fix the order in which arguments are evaluated. Drawing the objection into a
      // local first keeps the sequence of draws, and so the sample, the same on every compiler.
      const std::optional<int> objection = maybe_objection();
      call(maybe_missed_first(open_, warm_   ? days(1, 1)
                                     : open_ ? days(3, 6)
                                             : days(1, 3)),
           objection, "interested", 0, "qualified");
    }
  }
  if (lost_ && reached_ == 2) {
    call(maybe_missed_first(false, warm_ ? days(1, 1) : days(1, 4)), refusal, "not_interested", 1, "lost");
    return true;
  }
  if (reached_ > 2) {
    // Drawn before the call for the same reason: maybe_objection() below draws too.
    const Timing t = maybe_missed_first(open_, warm_ ? days(1, 1) : open_ ? days(3, 6) : days(1, 3));
    call(t, maybe_objection(), "trial_booked", 1, "trial");
    message(minutes(0, 0), 3, "app", 3);
    message(minutes(0, 0), 3, "email", 4);
    // Lost after booking: the refusal comes before any TrialVisit step, so the story holds no
    // lesson.
    if (lost_ && reached_ == 3) {
      call(maybe_missed_first(false, warm_ ? days(1, 1) : days(1, 3)), refusal, "not_interested", 2, "lost");
      return true;
    }
  }
  return false;
}

// The trial lesson and what follows it; true when the story ends here.
bool StoryBuilder::from_the_trial(int refusal) {
  const SamplePlan& plan = plan_;
  SampleRng& rng = ctx_.rng;
  message(warm_ ? days(1, 1) : open_ ? days(3, 5) : days(1, 2), std::nullopt, "best", 5);
  add(StepKind::TrialVisit, days(1, 1));
  // Path 3 enrols right after the lesson through a plain stage change, with no negotiation call.
  if (enrolled_ && plan.enrol_path == 3) {
    stage_change(minutes(50, 90), "enrolled");
    message(minutes(0, 0), 6, "app", 15);
    message(minutes(0, 0), 6, "email", 14);
    return true;
  }
  call(rng.chance(0.5) ? minutes(120, 300) : days(1, 1), std::nullopt, "interested", 2, "negotiation");
  message(minutes(60, 60), 4, "app", 7);
  if (rng.chance(0.4)) reply(minutes(15, 200), rng.pick(REPLIES_AFTER_TRIAL), true);
  if (lost_ && reached_ == 4) {
    call(maybe_missed_first(false, warm_ ? days(1, 1) : days(1, 4)), refusal, "not_interested", 3, "lost");
    return true;
  }
  // An open lead in negotiation leaves here, and open_end adds its tail.
  if (!enrolled_) return false;
  if (rng.chance(0.14)) call(warm_ ? days(1, 1) : days(1, 2), std::nullopt, "callback", 3, "");
  call(maybe_missed_first(false, warm_ ? days(1, 1) : days(1, 4)), std::nullopt, "enrolled", 3, "enrolled");
  message(minutes(0, 0), 6, "app", 15);
  message(minutes(0, 0), 6, "email", 14);
  return true;
}

// Where open leads of stages 1 to 4 end: reminders, or the family's question waiting.
void StoryBuilder::open_end() {
  const SamplePlan& plan = plan_;
  SampleRng& rng = ctx_.rng;
  if (plan.stage == 1 && !plan.waiting_question && rng.chance(0.85)) {
    // Times are laid out backwards from the last step, so these reminders push the earlier story
    // into the past: gaps of 5 and 6 working days put the last call 11 working days before the
    // final reminder.
    const int64_t n = rng.uniform(1, 2);
    for (int64_t i = 0; i < n; ++i) {
      if (rng.chance(0.4)) attempt(days(4, 7));
      else message(days(4, 7), 5, "sms", 10);
    }
  }
  if (plan.waiting_question) {
    const Timing t = plan.after_hours ? days(1, 1) : rng.chance(0.5) ? minutes(40, 240) : days(1, 1);
    // The question is left unseen, and the return keeps it as the last step, with no attempt after
    // it.
    reply(t, *plan.waiting_question, false);
    return;
  }
  if (rng.chance(0.4 * hard())) attempt(warm_ ? days(1, 1) : days(3, 5));
}

int64_t word_count(const std::string& text) {
  std::istringstream in(text);
  std::string w;
  int64_t n = 0;
  while (in >> w) ++n;
  return n;
}

// Keeps a sentence up to its first mark.
std::string first_sentence(const std::string& text) {
  const size_t end = text.find_first_of(".!?");
  return end == std::string::npos ? text : text.substr(0, end + 1);
}

// Halves move away from zero: 2.5 becomes 3 and -2.5 becomes -3.
int64_t round_half_away(double v) { return int64_t(std::llround(v)); }

}  // namespace

std::vector<SampleStep> sample_calls(SampleContext& ctx, const SamplePlan& plan) {
  return StoryBuilder(ctx, plan).build();
}

namespace {

// Which of the script's steps the call goes through: about the agent's coverage of them, the
// weak manager's questions skipped first, the close always reached by a call that books or
// enrols, and a callback ending after the second step.
std::vector<bool> steps_done(SampleRng& rng, const SamplePlan& plan, const SampleAgent& agent, int persona,
                             const SampleScript& script, const std::string& outcome) {
  const size_t n = script.steps.size();
  const double noise = rng.real(-0.07, 0.07);
  // Persona 4 improves with freshness, from 0.66 for old calls to 0.90 for the newest; the others
  // have a fixed coverage.
  const double adherence = persona == 4 ? 0.66 + 0.24 * plan.freshness : agent.script_coverage;
  // For 8 steps, a coverage of 0.66 and no noise, 5.28 rounds to 5, which leaves 3 to drop. The
  // result is held between 1 and n.
  int64_t k = std::min<int64_t>(round_half_away(double(n) * (adherence + noise)), int64_t(n));
  if (k <= 0) k = 1;
  int64_t to_drop = int64_t(n) - k;
  std::vector<bool> done(n, true);
  if (persona == 3) {
    // The weak manager skips the questions first.
    for (size_t i = 0; i < n && to_drop > 0; ++i) {
      if (script.steps[i].kind == "ask") {
        done[i] = false;
        --to_drop;
      }
    }
  }
  // Holds positions 1 to n-1 in random order, so this pass cannot drop the opening step. The test
  // on n keeps the unsigned subtraction from wrapping round.
  std::vector<size_t> positions(n > 1 ? n - 1 : 0);
  std::iota(positions.begin(), positions.end(), size_t(1));
  rng.shuffle(positions);
  for (int64_t i = 0; i < to_drop && size_t(i) < positions.size(); ++i) done[positions[size_t(i)]] = false;

  if ((outcome == "enrolled" || outcome == "trial_booked") && !done[n - 1]) {
    // A call that books or enrols always reaches the close.
    done[n - 1] = true;
    // The latest kept step between the opening and the close is given up in exchange, which holds
    // the count steady: with five steps, 1 2 3 becomes 1 2 5. If there is none to give up, the
    // call gains a step.
    for (size_t i = n >= 2 ? n - 2 : 0; i >= 1; --i) {
      if (done[i]) {
        done[i] = false;
        break;
      }
    }
  }
  if (outcome == "callback" && n > 2)
    for (size_t i = 2; i < n; ++i) done[i] = false;
  return done;
}

// The agent's note on the call, by its outcome; sometimes none.
std::string call_note(SampleRng& rng, const SampleAgent& agent, int persona, const std::string& outcome,
                      int script_index, std::optional<int> objection) {
  // The outcome is checked before the script, so a refusal after the trial gets a refusal note and
  // not an after-trial one.
  if (rng.chance(agent.note_rate)) {
    if (outcome == "enrolled") return rng.pick(NOTES_ENROLLED);
    if (outcome == "callback") return rng.pick(NOTES_CALLBACK);
    if (outcome == "trial_booked") return rng.pick(NOTES_TRIAL_BOOKED);
    // Without an objection the note for 1 is used, and numbers above 5 share the last one.
    if (outcome == "not_interested") return NOTES_NOT_INTERESTED[size_t(std::min(objection.value_or(1), 5))];
    if (script_index == 2) return rng.pick(NOTES_AFTER_TRIAL);
    return rng.pick(NOTES_GENERAL);
  }
  if (persona == 3 && rng.chance(0.4)) return "ok";
  return "";
}

}  // namespace

// Walks the steps the call goes through, writing an agent line and a client line for each, and
// moves a clock on with every line. A plan without an owner is voiced by persona 0. The plan's
// freshness matters for persona 4, so sample_timestamps sets it before asking for a new
// transcript.
CallRecord sample_transcript(SampleContext& ctx, const SamplePlan& plan, const std::string& outcome, int script_index,
                             std::optional<int> objection) {
  SampleRng& rng = ctx.rng;
  const int persona = plan.owner.value_or(0);
  const SampleAgent& agent = SAMPLE_AGENTS[size_t(persona)];
  const SampleScript& script = SAMPLE_SCRIPTS[size_t(script_index)];
  const size_t n = script.steps.size();

  const std::vector<bool> done = steps_done(rng, plan, agent, persona, script, outcome);

  const TemplateValues values = sample_template_values(plan);
  CallRecord rec;
  // Seconds into the call. Each line starts where the one before it ended: an agent line of 21
  // words takes 10 + 1.6 seconds, so after a start at 4.0 the next is stamped 16.
  double cursor = 4.0;
  auto add_line = [&](const char* who, const std::string& text) {
    rec.lines.push_back({{"at", round_half_away(cursor)}, {"text", text}, {"who", who}});
    const double w = double(word_count(text));
    cursor += std::string(who) == "agent" ? w / 2.1 + 1.6 : w / 1.9 + 1.6;
  };

  // The objection and the line that ends a callback or refusal belong to the last step actually
  // reached, which need not be the script's last.
  size_t last_done = 0;
  for (size_t i = 0; i < n; ++i)
    if (done[i]) last_done = i;
  for (size_t i = 0; i < n; ++i) {
    if (!done[i]) continue;
    const ScriptStepRecord& step = script.steps[i];
    std::string agent_line = fill_sample_text(step.say, values);
    if (rng.chance(agent.monologue_rate)) agent_line += " " + rng.pick(FILLER_LINES);
    add_line("agent", agent_line);
    // The objection and its answer are slipped in before the client's own line for this step, so a
    // refusal still comes after the agent has replied.
    if (i == last_done && objection) {
      const size_t o = size_t(std::min(*objection, 5));
      add_line("client", OBJECTION_LINES[o]);
      add_line("agent", persona == 3 ? rng.pick(WEAK_ANSWERS) : fill_sample_text(SAMPLE_OBJECTIONS[o].reply, values));
    }
    std::string client_line;
    if (i == last_done && outcome == "callback") {
      client_line = kCallbackLine;
    } else if (i == last_done && outcome == "not_interested") {
      client_line = kRefusalLine;
    } else if (step.kind == "close" && script_index == 0 && outcome == "interested") {
      client_line = kTalkItOverLine;
    } else {
      client_line = fill_sample_text(step.client_says, values);
      // Persona 0 keeps full lines and, as the test stops early, makes no draw here.
      if (persona != 0 && rng.chance(1.0 - agent.full_line_rate)) client_line = first_sentence(client_line);
    }
    add_line("client", client_line);
  }
  if (outcome == "not_interested") add_line("agent", persona == 3 ? kRefusalClosingShort : kRefusalClosing);
  if (outcome == "callback") add_line("agent", persona == 3 ? kCallbackClosingShort : kCallbackClosing);

  rec.notes = call_note(rng, agent, persona, outcome, script_index, objection);

  for (size_t i = 0; i < n; ++i)
    if (done[i]) rec.steps_done.push_back(script.steps[i].id);
  // The whole script is counted, skipped steps included, so steps_done can be measured against it.
  rec.steps_total = int64_t(n);
  // The call ends three seconds after the last line. The calendar code uses this length to space
  // the steps around the call.
  rec.duration_sec = round_half_away(cursor) + 3;
  return rec;
}

}  // namespace crm::seed
