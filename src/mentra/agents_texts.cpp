// What a report card says about an agent, subject by subject, against the team of the period.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "db/lead_view.h"
#include "db/settings.h"
#include "mentra/agents.h"
#include "mentra/agents_parts.h"
#include "mentra/helpers.h"
#include "mentra/review_text.h"
#include "mentra/scoring.h"

namespace crm {

using review::round_whole;

namespace {

// One figure of the metrics and whether it counts for that agent.
struct Reader {
  // Paired with counts so that one averaging function and one ranking function serve every figure.
  int64_t (*figure)(const AgentMetrics&);
  bool (*counts)(const AgentMetrics&);
};

// Lower is better for this reader alone, and is_top has to be told so by its last argument.
const Reader kFirstResponse{[](const AgentMetrics& m) { return m.response_minutes; },
                            [](const AgentMetrics& m) { return m.responses_measured > 0; }};
const Reader kScript{[](const AgentMetrics& m) { return m.script_adherence; },
                     [](const AgentMetrics& m) { return m.reviews_read > 0; }};
const Reader kCallScore{[](const AgentMetrics& m) { return m.avg_call_score; },
                        [](const AgentMetrics& m) { return m.reviews_read > 0; }};
// Below three leads the percentage jumps too much to compare: one enrolment from two leads would
// already read as 50%. agent_texts uses the same floor before it calls team_mean.
const Reader kConversion{[](const AgentMetrics& m) { return m.conversion; },
                         [](const AgentMetrics& m) { return m.leads_handled >= 3; }};
const Reader kCalls{[](const AgentMetrics& m) { return m.calls; }, [](const AgentMetrics&) { return true; }};

// The divisor is the number of members who count, not the size of the team. Call scores of 60 and
// 90 with a third member unreviewed give 75. An empty count gives 0 instead of a division by zero.
int64_t team_mean(const std::vector<AgentMetrics>& team, const Reader& reader) {
  double sum = 0;
  int64_t n = 0;
  for (const AgentMetrics& m : team) {
    if (!reader.counts(m)) continue;
    sum += static_cast<double>(reader.figure(m));
    ++n;
  }
  return n == 0 ? 0 : round_whole(sum / static_cast<double>(n));
}

// The fallback to the agent's own minutes makes the comparison neutral when nobody on the team has
// a measured response.
int64_t team_response_median(const std::vector<AgentMetrics>& team, const AgentMetrics& agent) {
  std::vector<int64_t> values;
  for (const AgentMetrics& m : team)
    if (m.responses_measured > 0) values.push_back(m.response_minutes);
  if (values.empty()) return agent.response_minutes;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // The sort above is what makes these positions the middle. For 3, 8, 9 and 20 the two middle
  // values give 17 / 2, cut to 8.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool is_top(const AgentMetrics& agent, const std::vector<AgentMetrics>& team, const Reader& reader,
            bool lower_is_better) {
  // Being first means little alone, so a team of one never has a top agent.
  if (!reader.counts(agent) || team.size() < 2) return false;
  const int64_t id = rounded_member(agent.user, "id"), mine = reader.figure(agent);
  for (const AgentMetrics& other : team) {
    if (rounded_member(other.user, "id") == id || !reader.counts(other)) continue;
    const int64_t theirs = reader.figure(other);
    // Written as a negated strict comparison so that an equal figure also ends the claim: two
    // agents on 40 calls are both refused "the most on the team".
    if (lower_is_better ? !(mine < theirs) : !(mine > theirs)) return false;
  }
  return true;
}

double clamp1(double v) { return std::clamp(v, -1.0, 1.0); }

// A rubric mean taken to one decimal; 0 for a key the period's reviews lack.
double mark_of(const AgentMetrics& agent, const std::string& key) {
  // Looks the key up with find, which leaves the map untouched, and settles the mark at one
  // decimal before any threshold sees it. A mean of 4.97 is judged and shown as 5.0.
  const auto it = agent.rubric.find(key);
  return it == agent.rubric.end() ? 0.0 : static_cast<double>(round_whole(it->second * 10)) / 10.0;
}

// Always prints one digit after the point, so a whole mark appears as "8.0" before the "/10".
std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

std::string num(int64_t v) { return std::to_string(v); }

int64_t first_response_target(Db& db) {
  // The setting wins whenever it converts to a whole number; no range is checked here, so the
  // value goes into the standing and the text as it is.
  if (const auto v = as_whole(effective_setting(db, "first_response_minutes"))) return *v;
  return 5;
}

const char* const kAskDetail =
    "Start every call this week with the two discovery questions (the learner's level, and the goal) before any "
    "price, and tick each script step as you say it.";

}  // namespace

// Does the lookup and leaves the wording to the overload below, so there is one place for the
// default window.
std::string calling_hours_text(Db& db) { return calling_hours_text(best_hour(db, std::nullopt)); }

std::string calling_hours_text(const std::optional<BestHour>& best) {
  return best ? hour_window_text(static_cast<int>(best->hour)) : "18:00\u201320:00";
}

// For a caller with a single agent to describe. In a loop over the team, pass the hours in instead
// of having them looked up for each agent.
std::vector<TextItem> agent_texts(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team) {
  return agent_texts(db, agent, team, calling_hours_text(db));
}

// Appends one item per subject, in the card's order, each with both texts, its coaching advice and
// its standing. Subjects without enough data are left out altogether, while follow-ups and calls
// are always present. The order matters later, since pick_items keeps it among equal scores.
std::vector<TextItem> agent_texts(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team,
                                  const std::string& hours) {
  std::vector<TextItem> items;
  const int64_t target = first_response_target(db);

  if (agent.responses_measured > 0) {
    const int64_t mine = agent.response_minutes, median = team_response_median(team, agent);
    // With a median of 20, a figure of 15 minutes gives 5 / 20, or 0.25. Below a median of 10 the
    // divisor stays at 10, which also rules out a zero divisor.
    double standing = clamp1(static_cast<double>(median - mine) / static_cast<double>(std::max<int64_t>(median, 10)));
    if (mine <= target) standing = std::max(standing, 0.55);
    // Half an hour or more is a weakness whatever the team does. The line comes after the target
    // rule and so has the last word if a target of 30 or more lets both apply.
    if (mine >= 30) standing = std::min(standing, -0.55);
    TextItem t;
    t.strength =
        is_top(agent, team, kFirstResponse, true)
            ? "Reaches a new lead in " + minutes_text(mine) + ", the fastest on the team"
            : "Reaches a new lead in " + minutes_text(mine) + " (the team's median is " + minutes_text(median) + ")";
    t.improvement = "Takes " + minutes_text(mine) + " to reach a new lead; the team's median is " +
                    minutes_text(median) + " and the target is " + num(target) + " min";
    t.title = "First call within five minutes";
    t.detail = "Keep the call queue open and take new leads as they arrive. Your median first response is " +
               minutes_text(mine) + "; a lead reached in the first five minutes is far more likely to enrol.";
    t.standing = standing;
    t.weight = 0.9;
    items.push_back(std::move(t));
  }

  if (agent.reviews_read > 0) {
    {
      const int64_t mine = agent.script_adherence, mean = team_mean(team, kScript);
      // Compares with the team first, on a scale of 25 points; the two limits that follow then
      // hold a very high or low coverage to its side of zero, even if the whole team is alike.
      double standing = clamp1(static_cast<double>(mine - mean) / 25.0);
      if (mine >= 88) standing = std::max(standing, 0.4);
      if (mine < 61) standing = std::min(standing, -0.6);
      // Turns the count into calls out of ten: 3 skipped in 10 reviews is 3, enough to be
      // mentioned below. The enclosing check guarantees a divisor of at least 1.
      const int64_t skipped =
          round_whole(10.0 * static_cast<double>(agent.discovery_skipped) / static_cast<double>(agent.reviews_read));
      TextItem t;
      t.strength = is_top(agent, team, kScript, false)
                       ? "Covers " + num(mine) + "% of the script on calls, the most on the team"
                       : "Covers " + num(mine) + "% of the script on calls";
      t.improvement = skipped > 2 ? "Covers " + num(mine) +
                                        "% of the script; the questions about level and goal are skipped in " +
                                        num(skipped) + " of 10 calls"
                                  : "Covers " + num(mine) + "% of the script against the team's " + num(mean) + "%";
      t.title = "Ask before you tell";
      t.detail = kAskDetail;
      t.standing = standing;
      t.weight = 1.0;
      items.push_back(std::move(t));
    }
    {
      // diff feeds the strength, the improvement and the standing, so the words "above" and
      // "below" agree with the sign that decides which text is picked.
      const int64_t mine = agent.avg_call_score, mean = team_mean(team, kCallScore), diff = mine - mean;
      TextItem t;
      t.strength = diff > 0 ? "Average call score " + num(mine) + ", " + num(diff) + " above the team's average"
                            : "Average call score " + num(mine);
      t.improvement = diff >= 0
                          ? "Average call score " + num(mine) + "; the team is at " + num(mean)
                          : "Average call score " + num(mine) + ", " + num(-diff) + " below the team's " + num(mean);
      t.title = "Listen to your two lowest calls";
      t.detail =
          "Open the flagged calls and read Mentra's review of each: note the first step where the script was left, "
          "and say that step aloud ten times.";
      // Fifteen points from the mean fill the scale, so 6 points below it give -0.4.
      t.standing = clamp1(static_cast<double>(diff) / 15.0);
      t.weight = 0.5;
      items.push_back(std::move(t));
    }
    {
      // A key missing from the rubric comes back as 0 here, which the standing treats as the
      // lowest possible mark.
      const double m = mark_of(agent, "closing");
      const std::string mark = one_decimal(m);
      TextItem t;
      t.strength = "Ends calls with an agreed next step (" + mark + "/10 on closing)";
      t.improvement = m < 5 ? "Ends most calls without a clear next step (" + mark + "/10 on closing)"
                            : "Some calls end without an agreed next step (" + mark + "/10 on closing)";
      t.title = "End every call with a date";
      t.detail =
          "Before hanging up, agree one of two things: a trial lesson date or a time to call back, and put it in "
          "follow-ups while still on the line.";
      // Seven is the neutral mark: 8.5 gives 0.5, and everything from 4 down is -1.
      t.standing = clamp1((m - 7) / 3);
      t.weight = 0.75;
      items.push_back(std::move(t));
    }
    {
      const double m = mark_of(agent, "discovery");
      const std::string mark = one_decimal(m);
      TextItem t;
      t.strength = "Finds out the learner's level and goal before presenting (" + mark + "/10 on discovery)";
      // Multiplying instead of dividing keeps the test for "at least a third" exact: 3 of 9 passes
      // and 3 of 10 does not. This wording takes priority over the two that depend on the mark.
      if (3 * agent.price_first >= agent.reviews_read)
        t.improvement = "Names the price before asking about the learner in " + num(agent.price_first) + " of " +
                        num(agent.reviews_read) + " calls (" + mark + "/10 on discovery)";
      else if (m < 5) t.improvement = "Presents before asking about the learner (" + mark + "/10 on discovery)";
      else t.improvement = "Leaves out a discovery question on some calls (" + mark + "/10 on discovery)";
      t.title = "Ask before you tell";
      t.detail = kAskDetail;
      // The factor keeps discovery just short of the ends of the scale, so at equal marks it
      // stands slightly nearer to zero than closing.
      t.standing = clamp1((m - 7) / 3) * 0.95;
      t.weight = 0.8;
      items.push_back(std::move(t));
    }
    {
      const double m = mark_of(agent, "objections");
      const std::string mark = one_decimal(m);
      TextItem t;
      t.strength = "Answers objections with the script's replies (" + mark + "/10)";
      t.improvement = m < 5 ? "Leaves objections unanswered (" + mark + "/10 on objections)"
                            : "Answers some objections and passes over others (" + mark + "/10 on objections)";
      t.title = "Practise the price objection";
      t.detail =
          "Rehearse the script's reply to \u201cIt is expensive\u201d until it is natural: what the family gets first, "
          "then the free trial, then the price.";
      // A full 10 reaches only about 0.67, because neutral is 7.5 and the result is scaled by 0.8.
      t.standing = clamp1((m - 7.5) / 3) * 0.8;
      t.weight = 0.4;
      items.push_back(std::move(t));
    }
  }

  // Checked on the sum, since it is the divisor; an agent with words from only one side still gets
  // the item.
  if (agent.agent_words + agent.client_words > 0) {
    const int64_t share = round_whole(static_cast<double>(agent.agent_words) /
                                      static_cast<double>(agent.agent_words + agent.client_words) * 100.0);
    // Taken from the rounded share, so that a share shown as 60% is also judged as 60% and remains
    // balanced.
    const double s = static_cast<double>(share) / 100.0;
    TextItem t;
    // Talking too much is graded from about -0.4 at 61% to -1 at 70%, while talking too little is
    // a flat -0.3 below 36%. Everything between is a steady 0.45, with no reward for getting
    // closer to half.
    if (s > 0.6) t.standing = -std::min((s - 0.55) / 0.15, 1.0);
    else if (s < 0.36) t.standing = -0.3;
    else t.standing = 0.45;
    t.strength = "Keeps calls balanced: clients do " + num(100 - share) + "% of the talking";
    t.improvement =
        s > 0.6 ? "Does " + num(share) + "% of the talking on calls; the client should have about half the words"
                : "Says little on calls (" + num(share) + "% of the words): families hear too little about the centre";
    t.title = "Let the client talk";
    t.detail = "After each question, wait. Aim for the client to have half the words: you are at " + num(share) +
               "%. Ask an open question, then repeat back what you heard.";
    t.weight = 0.7;
    items.push_back(std::move(t));
  }

  // Uses the same floor as kConversion, so the agent's own figure is part of the mean whenever the
  // agent is in the team.
  if (agent.leads_handled >= 3) {
    const int64_t mine = agent.conversion, mean = team_mean(team, kConversion), diff = mine - mean;
    const std::string enrolments = count_noun(agent.enrolled, "enrolment", "enrolments");
    TextItem t;
    t.strength = diff > 0 ? "Enrols " + num(mine) + "% of the leads handled (" + enrolments + "), " + num(diff) +
                                " points above the team"
                          : "Enrols " + num(mine) + "% of the leads handled (" + enrolments + ")";
    t.improvement = "Enrols " + num(mine) + "% of the leads handled; the team is at " + num(mean) + "%";
    t.title = "Offer the trial on every call";
    t.detail =
        "Families who come to a trial lesson enrol most often. Offer a date for the free trial before the call ends, "
        "and send the invitation within the hour.";
    // Twelve percentage points either way fill the scale: 22% against a mean of 25% gives -0.25.
    t.standing = clamp1(static_cast<double>(diff) / 12.0);
    t.weight = 0.85;
    items.push_back(std::move(t));
  }

  {
    const int64_t o = agent.tasks_overdue;
    const std::string overdue = count_noun(o, "follow-up is", "follow-ups are");
    TextItem t;
    // Any overdue task makes this negative, but gently at first: 2 give about -0.19 and 4 about
    // -0.54, with the floor of -1 reached at 6.
    t.standing = o == 0 ? 0.5 : -std::min(std::pow(static_cast<double>(o) / 6.0, 1.5), 1.0);
    t.strength = "No overdue follow-ups; " + num(agent.tasks_done) + " closed in the period";
    t.improvement = overdue + " overdue";
    t.title = "Clear the overdue follow-ups";
    // The detail is written even with nothing overdue; it is of use only once the item is picked
    // as weak, which needs a count above zero.
    t.detail = overdue +
               " past due. Close or reschedule them today, then end each day by setting tomorrow's first three calls.";
    t.weight = 0.6;
    items.push_back(std::move(t));
  }

  {
    double avg = 0;
    for (const AgentMetrics& m : team) avg += static_cast<double>(m.calls);
    // The guard leaves avg at 0 for an empty team, and the standing below then avoids dividing by
    // it.
    if (!team.empty()) avg /= static_cast<double>(team.size());
    const std::string calls = count_noun(agent.calls, "call", "calls");
    TextItem t;
    // Half the average number of calls gives -0.5 * 0.8, or -0.4. No calls at all gives -0.8.
    t.standing = avg > 0 ? clamp1((static_cast<double>(agent.calls) - avg) / avg) * 0.8 : 0;
    t.strength = is_top(agent, team, kCalls, false)
                     ? "Made " + calls + " (" + num(agent.talk_minutes) + " min on the phone), the most on the team"
                     : "Made " + calls + " (" + num(agent.talk_minutes) + " min on the phone)";
    t.improvement = "Made " + calls + "; the team averages " + num(round_whole(avg));
    t.title = "More conversations a day";
    t.detail = "Block two calling hours when families answer best (" + hours + ") and work the queue from the top.";
    t.weight = 0.3;
    items.push_back(std::move(t));
  }
  return items;
}

// Ranks the same items twice, once for praise and once for coaching, and keeps up to three of
// each. It returns pointers into the caller's vector, which therefore has to outlive the result
// and must not grow or be reordered meanwhile.
PickedItems pick_items(const std::vector<TextItem>& items) {
  std::vector<const TextItem*> order;
  for (const TextItem& t : items) order.push_back(&t);
  PickedItems picked;

  std::vector<const TextItem*> by = order;
  std::stable_sort(by.begin(), by.end(), [](const TextItem* a, const TextItem* b) {
    // A tenth of the weight is added, so weight decides only between close standings; a stable
    // sort leaves exact ties in the order of the card.
    return a->standing + 0.1 * a->weight > b->standing + 0.1 * b->weight;
  });
  // The threshold is checked on the bare standing, not on the sorted score, so weight alone cannot
  // turn a neutral subject into a strength.
  for (const TextItem* t : by)
    if (t->standing > 0.05 && picked.strong.size() < 3) picked.strong.push_back(t);

  by = order;
  std::stable_sort(by.begin(), by.end(), [](const TextItem* a, const TextItem* b) {
    // Puts the most serious weakness first, with the weight pulling harder than it does for
    // strengths. A standing of -0.5 with weight 1.0 scores 0.7 and comes before -0.55 with weight
    // 0.6, which scores 0.67.
    return 0.2 * a->weight - a->standing > 0.2 * b->weight - b->standing;
  });
  // A standing of exactly 0 is excluded, so an agent level with the team is not coached for it,
  // and the list may come back empty.
  for (const TextItem* t : by)
    if (t->standing < 0 && picked.weak.size() < 3) picked.weak.push_back(t);
  return picked;
}

}  // namespace crm
