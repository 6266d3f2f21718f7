// The rule-based review: a pure function of the call row and its script, no table read or written.
// What the call shows is measured once (Measures); then each rubric key's rule marks it and says
// why, in the order of the rubric (RULES), and the review's other texts follow from the marks.
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <vector>

#include "db/json_scan.h"
#include "db/text.h"
#include "mentra/review/detail/rules.h"
#include "mentra/review/detail/score_parts.h"
#include "mentra/review/review.h"

namespace crm {

using namespace review;

namespace {

// Zero takes the plural: "0 questions", "1 question", "2 questions".
std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Marks are ratios of small counts; snapping keeps 0.5 × 10 from landing a hair under a boundary.
double snap(double mark) { return std::round(mark * 1e9) / 1e9; }

// What the rules read of one call and its script.
struct Measures {
  // Keeps a reference to the call, and `skipped` points into the script, so both must outlive the
  // measures.
  explicit Measures(const CallFacts& c) : call(c) {}
  const CallFacts& call;
  // The script: its steps said, by kind, and the first one skipped.
  bool has_script = false;
  // Taken from the script's own steps when there are any, else from the counts in the call record.
  int64_t steps_total = 0, steps_done = 0;
  double covered = 0.5;  // steps_done of steps_total; a half without steps
  // A total of 0 means the script has no step of that kind; the rules then fall back on another
  // measure, such as `covered`, instead of dividing by zero.
  int64_t ask_total = 0, ask_done = 0, say_total = 0, say_done = 0, close_total = 0, close_done = 0;
  bool opening_covered = false;
  const Step* skipped = nullptr;
  // The transcript.
  bool heard = false;
  // `questions` counts the agent's lines that hold a question mark, so two questions in one line
  // count once.
  int64_t agent_words = 0, client_words = 0, questions = 0;
  double talk = 0.5;  // the agent's part of the words; a half without words
  // The first two compare where things first came up in the agent's lines; `value_before_price` is
  // also true when no price was mentioned.
  bool price_first = false, value_before_price = false, name_used = false;
  int64_t raised = 0, answered = 0;  // objections
  Tone tone;
};

// Works in one of two ways: with the script's steps at hand, the done ids are matched against
// them; with just a step count in the record, the different ids are counted. The per-kind counts,
// the opening and the skipped step are known only in the first case.
void measure_script(const CallFacts& call, const ScriptFacts& script, Measures& m) {
  std::vector<std::string> ids = call.steps_done;
  // Sorted for the binary search, and without repeats so that a step recorded twice counts once in
  // the branch that counts ids.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto said = [&](const std::string& id) { return std::binary_search(ids.begin(), ids.end(), id); };
  const std::vector<Step>& steps = script.steps;
  m.has_script = !steps.empty() || call.steps_total > 0;
  if (!steps.empty()) {
    m.steps_total = int64_t(steps.size());
    // Ids that match no step of the script add nothing, so steps_done cannot exceed the ids that
    // the script knows unless steps share an id.
    for (const Step& s : steps) m.steps_done += said(s.id);
  } else {
    m.steps_total = call.steps_total;
    // Capped at the total and kept from going negative: five ids with a total of 4 give 4, and a
    // total of -1 gives 0.
    m.steps_done = std::max<int64_t>(0, std::min<int64_t>(int64_t(ids.size()), m.steps_total));
  }
  m.covered = m.steps_total < 1 ? 0.5 : double(m.steps_done) / double(m.steps_total);
  // Steps of other kinds, such as "listen", count towards the coverage but have no count of their
  // own.
  for (const Step& s : steps) {
    const int64_t done = said(s.id);
    if (s.kind == "ask") m.ask_total += 1, m.ask_done += done;
    else if (s.kind == "say") m.say_total += 1, m.say_done += done;
    else if (s.kind == "close") m.close_total += 1, m.close_done += done;
    if (!done && !m.skipped) m.skipped = &s;
  }
  // The opening is the first step of the script, whatever its kind.
  m.opening_covered = !steps.empty() && said(steps.front().id);
}

// Each client line that raises an objection, answered when the agent's next line uses the
// script's reply or says ten words or more without brushing it off.
void measure_objections(const std::vector<Line>& lines, const ScriptFacts& script, Measures& m) {
  // Client lines in a row are judged one by one against the same following agent line, so two
  // objections followed by one good answer count as two raised and two answered. An objection with
  // no agent line after it stays unanswered.
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].agent) continue;
    const std::string& said_text = lines[i].text;
    // The script's triggers add to the built-in phrases; either one is enough, and a line counts
    // once however many it holds.
    if (!sounds_like_objection(said_text) && !contains_any(said_text, script.triggers)) continue;
    ++m.raised;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (!lines[j].agent) continue;
      const std::string& answer = lines[j].text;
      bool ok = contains_any(answer, script.replies);
      // The length and brush-off tests apply only when no reply of the script was used, so a short
      // answer with a script phrase still counts.
      if (!ok && word_count(answer) >= 10) ok = !starts_with_brush_off(trim(answer));
      m.answered += ok;
      // Only the agent's next line is judged; a better answer later does not change the result.
      break;
    }
  }
}

// One walk over the lines gathers the word counts and the first places of price, value and
// question; the objections and the client's tone are measured afterwards.
void measure_transcript(const CallFacts& call, const ScriptFacts& script, Measures& m) {
  const std::vector<Line>& lines = call.lines;
  m.heard = !lines.empty();
  // Positions among the agent's lines, not among all lines, so what the client said in between
  // does not shift them.
  std::optional<size_t> first_price, first_question, first_value;
  std::vector<const Line*> agent_lines;
  std::string client_text;
  bool any_client = false;
  for (const Line& l : lines) {
    if (!l.agent) {
      m.client_words += int64_t(word_count(l.text));
      // The space keeps the last word of one line from running into the first of the next.
      if (any_client) client_text += " ";
      client_text += l.text;
      any_client = true;
      continue;
    }
    const size_t k = agent_lines.size();
    agent_lines.push_back(&l);
    m.agent_words += int64_t(word_count(l.text));
    if (contains(l.text, "?")) {
      ++m.questions;
      if (!first_question) first_question = k;
    }
    // Asks just for the lists not found yet, and skips the search altogether once both have been,
    // because only the first place of each matters.
    if (const unsigned wanted = (first_price ? 0 : kPrice) | (first_value ? 0 : kValue)) {
      const unsigned found = price_or_value_in(l.text, wanted);
      if (found & kPrice) first_price = k;
      if (found & kValue) first_value = k;
    }
  }
  const int64_t words = m.agent_words + m.client_words;
  m.talk = words == 0 ? 0.5 : double(m.agent_words) / double(words);
  // Strictly earlier: a price and a question in the same line do not count as price first. A price
  // with no question anywhere does.
  m.price_first = first_price && (!first_question || *first_price < *first_question);
  // The same line is early enough here, so a line that gives both the value and the price counts
  // as value first.
  m.value_before_price = !first_price || (first_value && *first_value <= *first_price);
  // Only the first word of the lead's name is looked for, and only in the agent's first two lines.
  // Without a name the search is skipped and the name counts as not used.
  const std::string name = lower_text(first_word(call.lead_name));
  for (size_t k = 0; k < agent_lines.size() && k < 2 && !name.empty(); ++k)
    if (contains(agent_lines[k]->text, name)) m.name_used = true;
  measure_objections(lines, script, m);
  // The client's lines are judged as one text, so a word repeated in several lines counts once for
  // the whole call.
  m.tone = tone_of(client_text);
}

Measures measure(const CallFacts& call, const ScriptFacts& script) {
  Measures m(call);
  measure_script(call, script, m);
  measure_transcript(call, script, m);
  return m;
}

// One key's mark out of 10 and the sentence that explains it.
struct Mark {
  // Not rounded yet: the score is built from this value, and mark_call rounds it for display.
  double mark = 0;
  std::string comment;
};

// The name is worth 3, or 2 when there is no transcript to tell by, and the opening step 7, or 3
// when skipped. A covered opening thus gives 10 with the name, 7 without it and 9 with no
// transcript. Without a script the opening is not held against the agent.
Mark greeting(const Measures& m) {
  if (!m.has_script && !m.heard) return {6, "Nothing was recorded about how the call opened."};
  const bool skipped_opening = m.has_script && !m.opening_covered;
  const double mark = (m.name_used ? 3 : m.heard ? 0 : 2) + (skipped_opening ? 3 : 7);
  if (skipped_opening) return {mark, "Skipped the opening: say who you are and why you are calling first."};
  if (m.heard && !m.name_used) return {mark, "Opened with the greeting but never used the client's name."};
  return {mark, "Opened with who is calling and why, and used the client's name."};
}

// Seven tenths come from the discovery steps and three from the number of questions. With 3 of 4
// ask steps done and two questions heard, 0.3 × 0.5 + 0.7 × 0.75 = 0.675, a mark of 6.75.
Mark discovery(const Measures& m) {
  // Without ask steps, three questions in the transcript count as full discovery; without a
  // transcript either, the script's coverage stands in.
  const double a = m.ask_total >= 1 ? double(m.ask_done) / double(m.ask_total)
                   : m.heard        ? std::min(double(m.questions) / 3.0, 1.0)
                                    : m.covered;
  // Four questions reach the full share. Without a transcript this part repeats the first one, so
  // the mark is simply 10 × a.
  const double q = m.heard ? std::min(0.25 * double(m.questions), 1.0) : a;
  const double mark = snap((0.3 * q + 0.7 * a) * 10);
  const std::string of = std::to_string(m.ask_done) + " of " + std::to_string(m.ask_total);
  if (mark >= 7.5)
    return {mark, m.heard ? "Asked " + counted(m.questions, "question", "questions") +
                                " before presenting, and covered the discovery steps."
                          : "Covered the discovery questions before presenting."};
  if (mark >= 5)
    return {mark, m.ask_total == 0
                      ? "Asked a little about the learner, but not the level and the goal."
                      : "Covered " + of + " discovery questions; the learner's level or goal was left out."};
  return {mark, m.ask_total == 0
                    ? "Went to the offer without asking about the learner."
                    : "Went to the offer without asking about the learner: " + of + " discovery questions were asked."};
}

// Six tenths come from the say steps and four from the order. With 3 of 4 say steps done, value
// before price gives (0.45 + 0.4) × 10 = 8.5, and value after it, but with a question asked first,
// gives 6.9.
Mark value(const Measures& m) {
  const double w = m.say_total >= 1 ? double(m.say_done) / double(m.say_total) : m.covered;
  // Capped at 4: even with all say steps done, 6.8 comes down to 4.
  if (m.heard && m.price_first)
    return {snap(std::min((0.6 * w + 0.08) * 10, 4.0)),
            "The price came before any question or benefit: say what the family gets first."};
  // Without a transcript the order is unknown, so the steps decide alone and the mark is 10 × w.
  const double e = !m.heard ? 0.4 * w : m.value_before_price ? 0.4 : 0.24;
  const double mark = snap((0.6 * w + e) * 10);
  if (mark >= 7.5) return {mark, "Explained what the centre offers before the price came up."};
  if (m.say_total == 0) return {mark, "Said little about what makes the centre worth choosing."};
  return {mark, "Said little about what the family gets: " + std::to_string(m.say_done) + " of " +
                    std::to_string(m.say_total) + " points about the centre were made."};
}

// A call without objections gets a fixed 8, which also avoids dividing by zero. Otherwise the mark
// runs from 3 with none answered to 10 with all answered; one of two gives 6.5.
Mark objections(const Measures& m) {
  if (m.raised == 0) return {8, "No objection came up on this call."};
  const std::string raised = counted(m.raised, "objection", "objections");
  return {snap(3 + 7 * double(m.answered) / double(m.raised)),
          m.answered == m.raised ? "Answered " + raised + " calmly and kept the conversation going."
                                 : std::to_string(m.raised - m.answered) + " of " + raised +
                                       " went unanswered: use the script's replies."};
}

// The outcome sets the range and the closing steps place the mark inside it: 7 to 10 for an
// enrolment or a trial, 3.5 to 8.5 for a callback, 2.5 to 7.5 for an interested client, 1.75 to
// 6.75 otherwise. A callback with one of two closing steps done gets (0.25 + 0.35) × 10 = 6.
Mark closing(const Measures& m) {
  const double s = m.close_total >= 1 ? double(m.close_done) / double(m.close_total) : m.covered;
  const bool closed = s >= 0.5;
  const std::string& outcome = m.call.outcome;
  if (outcome == "enrolled")
    return {snap((0.3 * s + 0.7) * 10), closed ? "Closed with an enrolment."
                                               : "The family enrolled, though the script's closing step was not "
                                                 "covered."};
  if (outcome == "trial_booked")
    return {snap((0.3 * s + 0.7) * 10),
            closed ? "Closed with a booked trial lesson."
                   : "A trial lesson was booked, though the script's closing step was not covered."};
  if (outcome == "callback")
    return {snap((0.5 * s + 0.35) * 10),
            closed ? "Agreed a time to call back."
                   : "Left it at \u201ccall back later\u201d without offering the trial or a time."};
  if (outcome == "interested")
    return {snap((0.5 * s + 0.25) * 10),
            "The client was interested, but the call ended without a date: always offer the trial lesson."};
  return {snap((0.5 * s + 0.175) * 10), closed ? "Asked for the decision and took the no politely."
                                               : "Ended without asking what would change their mind."};
}

std::string skipped_title(const Measures& m) { return m.skipped ? m.skipped->title : ""; }

// The mark is the coverage times ten: 7 of 10 steps give 7. `skipped` is null when only step
// counts are known, and the comment then names no step.
Mark script(const Measures& m) {
  if (!m.has_script) return {5, "The call ran without a script."};
  const double mark = snap(10 * m.covered);
  // Snapped like the marks, so that a coverage meant to be exactly 0.6 or 0.85 falls on the right
  // side of the limit.
  const double cs = snap(m.covered);
  const std::string of = std::to_string(m.steps_done) + " of " + std::to_string(m.steps_total);
  if (cs >= 0.85) return {mark, "Followed the script: " + of + " steps."};
  if (cs >= 0.6)
    return {mark, m.skipped ? of + " script steps covered; \u201c" + skipped_title(m) + "\u201d was skipped."
                            : of + " script steps covered."};
  return {mark, m.skipped ? "Only " + of + " script steps covered, starting with \u201c" + skipped_title(m) + "\u201d."
                          : "Only " + of + " script steps covered."};
}

// Full marks while the agent has 40 to 55 percent of the words; each further percentage point
// outside costs 0.35. A share of 0.70 is 0.15 over, so the mark is 10 - 5.25 = 4.75. The max keeps
// a very one-sided call at 0.
Mark tone(const Measures& m) {
  if (!m.heard) return {7, "No transcript for this call, so the balance could not be measured."};
  const double t = m.talk;
  const double d = t < 0.40 ? 0.40 - t : t > 0.55 ? t - 0.55 : 0;
  const double mark = snap(std::max(10 - 35 * d, 0.0));
  const int64_t p = round_whole(100 * t);
  if (t > 0.65) return {mark, "Talked over the client: " + std::to_string(p) + "% of the words were the agent's."};
  if (t > 0.55) return {mark, "Spoke a little more than the client (" + std::to_string(p) + "% of the words)."};
  // The comment's limit is looser than the mark's: from 0.35 to 0.40 the call is still called
  // balanced though the mark has begun to drop.
  if (t >= 0.35)
    return {mark, "A balanced conversation: the client had " + std::to_string(100 - p) + "% of the words."};
  return {mark, "Said little about the centre: the client did " + std::to_string(100 - p) + "% of the talking."};
}

// What to work on when a key's mark rounds below 7.
std::string greeting_advice(const Measures&) {
  return "Open with your name, the centre and the reason for the call, and use the client's name.";
}
std::string discovery_advice(const Measures&) {
  return "Ask about the learner's level and goal before you present anything.";
}
std::string value_advice(const Measures&) {
  return "Say what the family gets (small groups, the free trial lesson) before the price.";
}
std::string objections_advice(const Measures&) {
  return "Answer an objection with the script's reply instead of moving on.";
}
std::string closing_advice(const Measures&) {
  return "End with a concrete next step: a trial lesson date or a time to call back.";
}
std::string script_advice(const Measures& m) {
  // The step is named when known; a call with just step counts gets the general advice.
  return m.skipped ? "Keep the script open and cover every step; \u201c" + skipped_title(m) + "\u201d was skipped."
                   : std::string("Keep the script open and cover every step.");
}
std::string tone_advice(const Measures& m) {
  // Asked for only when the tone mark rounds below 7, so the share lies clearly on one side; a
  // call without a transcript has a mark of 7 and never gets here.
  return m.talk > 0.55 ? "Pause after each question and let the client finish: aim for half the words each."
                       : "Say more about the centre: the client should hear what makes it different.";
}

// One rubric key: its mark and comment, and its advice.
struct Rule {
  // Ties a rubric key to its functions. The key serves the compile-time check below; weights and
  // labels are taken from kRubric by the same index.
  std::string_view key;
  Mark (*mark)(const Measures&);
  std::string (*advice)(const Measures&);
};

// In the rubric's order, which is the order the review lists them in.
constexpr std::array<Rule, 7> RULES = {{{"greeting", greeting, greeting_advice},
                                        {"discovery", discovery, discovery_advice},
                                        {"value", value, value_advice},
                                        {"objections", objections, objections_advice},
                                        {"closing", closing, closing_advice},
                                        {"script", script, script_advice},
                                        {"tone", tone, tone_advice}}};

// Marks meet their weights and labels by index alone, so a rule out of place would be weighted and
// labelled as another key. Run at compile time, this turns such a slip into a build error.
constexpr bool rules_follow_the_rubric() {
  for (size_t i = 0; i < RULES.size(); ++i)
    if (RULES[i].key != kRubric[i].key) return false;
  return RULES.size() == kRubric.size();
}
static_assert(rules_follow_the_rubric(), "one rule per rubric key, in the rubric's order");

// The index of "objections" in RULES and kRubric. The check above does not cover it, so it must be
// changed by hand if the order changes.
constexpr size_t kObjectionsKey = 3;

// The marks of one call, with what the review's texts take from them.
struct Marked {
  // `marks` and `rounded` are indexed in rubric order; `order` holds indexes into them.
  std::array<Mark, 7> marks;
  std::array<int64_t, 7> rounded{};  // 0..10
  std::array<size_t, 7> order{};     // best mark first; equal marks in rubric order
  int64_t score = 0;
};

// The score adds up the unrounded marks, while the review lists the rounded ones, so call_score on
// the stored rubric can come to a slightly different number.
Marked mark_call(const Measures& m) {
  Marked out;
  double points = 0;
  for (size_t i = 0; i < RULES.size(); ++i) {
    out.marks[i] = RULES[i].mark(m);
    points += kRubric[i].weight * out.marks[i].mark;
    out.rounded[i] = std::clamp<int64_t>(round_whole(out.marks[i].mark), 0, 10);
    out.order[i] = i;
  }
  out.score = clamp_score(points / 10 + outcome_bonus(m.call.outcome) - short_call_penalty(m.call.duration_sec));
  // Sorted by the unrounded marks, so 8.4 comes before 7.6 though both show as 8. The stable sort
  // is what keeps equal marks in rubric order.
  std::stable_sort(out.order.begin(), out.order.end(),
                   [&](size_t a, size_t b) { return out.marks[a].mark > out.marks[b].mark; });
  return out;
}

std::string label_lower(size_t i) { return lower_text(kRubric[i].label); }

// Up to three comments of keys marked 8 or more, best first (no objection raised is no
// highlight); else the best key's.
std::vector<std::string> highlights(const Measures& m, const Marked& k) {
  // A mark of 7.5 rounds to 8 and qualifies. The fallback below keeps the list from ever being
  // empty.
  std::vector<std::string> out;
  for (size_t i : k.order) {
    if (out.size() == 3) break;
    if (k.rounded[i] < 8 || (i == kObjectionsKey && m.raised == 0)) continue;
    out.push_back(k.marks[i].comment);
  }
  // The fallback takes the best key whatever its mark, so it may name the objections even when
  // none was raised.
  const size_t best = k.order.front();
  if (out.empty())
    out.push_back("Best on " + label_lower(best) + " (" + std::to_string(k.rounded[best]) +
                  "/10): " + lowercase_first(k.marks[best].comment));
  return out;
}

// Up to three pieces of advice, weakest key first.
std::vector<std::string> improvements(const Measures& m, const Marked& k) {
  // Walks the order backwards, so of two equal marks the later rubric key comes first. The list is
  // empty when no mark rounds below 7.
  std::vector<std::string> out;
  for (auto it = k.order.rbegin(); it != k.order.rend() && out.size() < 3; ++it)
    if (k.rounded[*it] < 7) out.push_back(RULES[*it].advice(m));
  return out;
}

// Builds two sentences: who spoke, for how long and with what result, then the strongest and
// weakest keys. 125 seconds read as 2:05, and a negative length as 0:00.
std::string summary(const Measures& m, const Marked& k) {
  const std::string& outcome = m.call.outcome;
  std::string agent = first_word(m.call.user_name);
  if (agent.empty()) agent = "The agent";
  const int64_t secs = std::max<int64_t>(m.call.duration_sec, 0);
  std::string ss = std::to_string(secs % 60);
  if (ss.size() < 2) ss = "0" + ss;
  const char* phrase = outcome == "enrolled"       ? "enrolled them"
                       : outcome == "callback"     ? "agreed to call back"
                       : outcome == "trial_booked" ? "booked a trial lesson"
                       : outcome == "interested"   ? "left them interested"
                                                   : "heard a no";
  const size_t best = k.order.front(), weakest = k.order.back();
  // Below a rounded 8 the weakest key is named; from 8 upwards the lowest mark is given as the
  // floor for the whole call.
  const std::string closing_line = k.rounded[weakest] < 8
                                       ? "Strongest on " + label_lower(best) + " (" + std::to_string(k.rounded[best]) +
                                             "/10), weakest on " + label_lower(weakest) + " (" +
                                             std::to_string(k.rounded[weakest]) + "/10)."
                                       : "Nothing was weak: every part of the call was marked " +
                                             std::to_string(k.rounded[weakest]) + " out of 10 or higher.";
  return agent + " spoke with " + m.call.lead_name + " for " + std::to_string(secs / 60) + ":" + ss + " and " + phrase +
         ". " + closing_line;
}

// The outcome decides when it is clear. For the rest, a callback among them, the client's words
// do, and a tie is neutral.
const char* sentiment(const Measures& m) {
  const std::string& outcome = m.call.outcome;
  if (outcome == "enrolled" || outcome == "interested" || outcome == "trial_booked") return "positive";
  if (outcome == "not_interested") return "negative";
  return m.tone.negative < m.tone.positive ? "positive" : "neutral";
}

// The last text serves a refusal and also any outcome not named above.
const char* next_step(const std::string& outcome) {
  if (outcome == "enrolled") return "Send the welcome message and the payment details.";
  if (outcome == "callback") return "Call back at the agreed time: put it in follow-ups now.";
  if (outcome == "interested") return "Send the trial invitation today and call back within two days.";
  if (outcome == "trial_booked") return "Send the trial reminder the day before and confirm the time.";
  return "Note the reason, and offer a win-back message when a new group opens.";
}

// The review of one call written member by member into `doc` (JsonWriter or JsonDocument), in
// key order, as the document's dump() writes them.
template <typename Doc>
void write_review(const CallFacts& call, const ScriptFacts& script, Doc& doc) {
  // The members are written out in alphabetical order by hand, so a new one must go in its sorted
  // place to keep the stored text in key order. Everything is measured and marked first, because
  // the texts near the top already need the final marks.
  const Measures m = measure(call, script);
  const Marked k = mark_call(m);
  const std::string& outcome = call.outcome;
  doc.open('{');
  doc.key("facts").open('{');
  doc.key("agent_words").whole(m.agent_words);
  doc.key("ask_done").whole(m.ask_done);
  doc.key("ask_total").whole(m.ask_total);
  doc.key("client_words").whole(m.client_words);
  doc.key("heard").truth(m.heard);
  // Taken from the outcome, not the transcript; an interested client without a date does not count
  // as agreed.
  doc.key("next_step_agreed").truth(outcome == "enrolled" || outcome == "callback" || outcome == "trial_booked");
  doc.key("objections_answered").whole(m.answered);
  doc.key("objections_raised").whole(m.raised);
  doc.key("price_first").truth(m.price_first);
  doc.key("questions").whole(m.questions);
  doc.key("steps_done").whole(m.steps_done);
  doc.key("steps_total").whole(m.steps_total);
  doc.close('}');
  doc.key("grade").text(grade_letter(double(k.score)));
  doc.key("highlights").open('[');
  for (const std::string& h : highlights(m, k)) doc.text(h);
  doc.close(']');
  doc.key("improvements").open('[');
  for (const std::string& h : improvements(m, k)) doc.text(h);
  doc.close(']');
  doc.key("next_step").text(next_step(outcome));
  doc.key("rubric").open('[');
  for (size_t i = 0; i < RULES.size(); ++i) {
    doc.open('{');
    doc.key("comment").text(k.marks[i].comment);
    doc.key("key").text(kRubric[i].key);
    doc.key("label").text(kRubric[i].label);
    doc.key("score").whole(k.rounded[i]);
    doc.close('}');
  }
  doc.close(']');
  doc.key("score").whole(k.score);
  doc.key("sentiment").text(sentiment(m));
  doc.key("source").text("local");
  doc.key("summary").text(summary(m, k));
  // Kept to two decimals: 0.6667 is written as 0.67.
  doc.key("talk_ratio").real(std::round(m.talk * 100) / 100);
  doc.close('}');
}

// The same members built as a document.
class JsonDocument {
 public:
  json root;
  // Puts the empty container in its place first and then fills it there through the pointer, so
  // nothing is copied when it closes.
  void open(char c) { open_.push_back(&place(c == '{' ? json::object() : json::array())); }
  void close(char) { open_.pop_back(); }
  JsonDocument& key(std::string_view k) {
    // Held until the next value is placed, so in an object each value needs its key set just
    // before it; in an array the key is ignored.
    key_ = k;
    return *this;
  }
  void text(std::string_view v) { place(std::string(v)); }
  void whole(int64_t v) { place(v); }
  void truth(bool v) { place(v); }
  void real(double v) { place(v); }

 private:
  // Where a value goes: the root, the next member of the open object or the end of the open array.
  json& place(json v) {
    // With nothing open the value becomes the whole document, which is how the outermost object
    // gets in.
    if (open_.empty()) return root = std::move(v);
    json& in = *open_.back();
    if (in.is_object()) return in[key_] = std::move(v);
    in.push_back(std::move(v));
    return in.back();
  }
  // The open containers, innermost last. The pointers stay valid because only the innermost one
  // grows, and that does not move the container itself or those around it.
  std::vector<json*> open_;
  std::string key_;
};

}  // namespace

namespace review {

// Writes the text directly, without building a document. The pass runs this on several threads at
// once, so the rules must not come to share any state that changes.
std::string review_text(const CallFacts& call, const ScriptFacts& script) {
  JsonWriter doc;
  doc.out.reserve(4096);  // a review with its texts, without growing on the way
  write_review(call, script, doc);
  // The explicit move is needed because a member of a local is not moved on return by itself.
  return std::move(doc.out);
}

}  // namespace review

// Goes through the same write_review as review_text, so a change to the rules reaches both the
// document and the text.
json rule_review(const json& call, const std::optional<json>& script) {
  JsonDocument doc;
  write_review(call_facts(call), script_facts(script), doc);
  return std::move(doc.root);
}

}  // namespace crm
