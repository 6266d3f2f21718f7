// What a report card says about an agent, subject by subject, against the team of the period.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "db/lead_view.h"
#include "db/members.h"
#include "db/settings.h"
#include "mentra/agents/agents.h"
#include "mentra/agents/detail/parts.h"
#include "mentra/detail/phrases.h"
#include "mentra/review/review.h"
#include "mentra/scoring/scoring.h"

namespace crm {

using review::round_whole;

// Rounds to one decimal through printf formatting, so 7 becomes "7.0". The buffer size is passed
// to snprintf, so an overlong result is cut and cannot run past the buffer.
std::string one_decimal(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

namespace {

// One figure of the metrics and whether it counts for that agent.
struct Reader {
  // Plain function pointers are enough because the readers below are lambdas without captures.
  int64_t (*figure)(const AgentMetrics&);
  // Must be asked before figure is used: an agent with nothing measured still has a number there,
  // and it would distort a mean or a ranking.
  bool (*counts)(const AgentMetrics&);
};

const Reader kFirstResponse{[](const AgentMetrics& m) { return m.response_minutes; },
                            [](const AgentMetrics& m) { return m.responses_measured > 0; }};
const Reader kScript{[](const AgentMetrics& m) { return m.script_adherence; },
                     [](const AgentMetrics& m) { return m.reviews_read > 0; }};
const Reader kCallScore{[](const AgentMetrics& m) { return m.avg_call_score; },
                        [](const AgentMetrics& m) { return m.reviews_read > 0; }};
// The floor of three leads is repeated in has_leads and in facts_of. Change all three together, or
// the conversion text will quote a mean that was never filled.
const Reader kConversion{[](const AgentMetrics& m) { return m.conversion; },
                         [](const AgentMetrics& m) { return m.leads_handled >= 3; }};
const Reader kCalls{[](const AgentMetrics& m) { return m.calls; }, [](const AgentMetrics&) { return true; }};

// Averages only the members the reader counts, the agent included when present in the team.
// Scripts of 70 and 80 beside a member without reviews give 75, not 50. With nobody to count the
// result is 0, which also avoids dividing by zero.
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

// Takes the middle of the members' own response figures, so each member weighs the same however
// many responses were measured. When nobody has any, the agent's own figure is returned and the
// difference from the median becomes zero.
int64_t team_response_median(const std::vector<AgentMetrics>& team, const AgentMetrics& agent) {
  std::vector<int64_t> values;
  for (const AgentMetrics& m : team)
    if (m.responses_measured > 0) values.push_back(m.response_minutes);
  if (values.empty()) return agent.response_minutes;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // With an even count the two middle values are averaged in whole numbers, dropping the fraction:
  // 4 and 7 give 5.
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// True only when the agent strictly beats every other member who counts, so a tie for first place
// gives false. Members who don't count are passed over, which means an agent can be top as the
// only one measured, provided the team has at least two members.
bool is_top(const AgentMetrics& agent, const std::vector<AgentMetrics>& team, const Reader& reader,
            bool lower_is_better) {
  if (!reader.counts(agent) || team.size() < 2) return false;
  const int64_t id = rounded_member(agent.user, "id"), mine = reader.figure(agent);
  for (const AgentMetrics& other : team) {
    // The agent is recognised in the team by id, not by address, so a copy of the metrics works as
    // well as the element itself.
    if (rounded_member(other.user, "id") == id || !reader.counts(other)) continue;
    const int64_t theirs = reader.figure(other);
    if (lower_is_better ? !(mine < theirs) : !(mine > theirs)) return false;
  }
  return true;
}

double clamp1(double v) { return std::clamp(v, -1.0, 1.0); }

// A rubric mean taken to one decimal; 0 for a key the period's reviews lack.
double mark_of(const AgentMetrics& agent, const std::string& key) {
  // Rounding here rather than at display makes the thresholds judge the same number the reader
  // sees: 4.96 becomes 5.0 and is no longer under 5. A mean of 6.84 goes through 68.4 and 68 to
  // 6.8.
  const auto it = agent.rubric.find(key);
  return it == agent.rubric.end() ? 0.0 : static_cast<double>(round_whole(it->second * 10)) / 10.0;
}

std::string num(int64_t v) { return std::to_string(v); }

// Falls back to 5 minutes when the setting does not yield a whole number. team_report repeats the
// same fallback for its own text.
int64_t first_response_target(Db& db) {
  if (const auto v = as_whole(effective_setting(db, "first_response_minutes"))) return *v;
  return 5;
}

// Shared by the script and discovery subjects, whose titles are equal too.
const char* const kAskDetail =
    "Start every call this week with the two discovery questions (the learner's level, and the goal) before any "
    "price, and tick each script step as you say it.";

// The agent's figures against the team's, as the texts quote them. A subject's figures are
// filled only when its subject applies to the agent.
struct Facts {
  // A reference, not a copy: the metrics must outlive the Facts built from them.
  const AgentMetrics& agent;
  int64_t target = 0;  // the centre's first-response target, minutes
  std::string hours;   // the centre's calling hours
  int64_t response_median = 0;
  bool fastest = false;
  int64_t script_mean = 0, skipped = 0;  // skipped: discovery left out, in 10 calls
  bool most_script = false;
  int64_t score_mean = 0;
  double closing = 0, discovery = 0, objections = 0;  // rubric marks out of 10
  int64_t share = 0;                                  // the agent's part of the words, percent
  int64_t conversion_mean = 0;
  // Kept unrounded, unlike the other means, because the standing of the calls subject divides by
  // it; only the text rounds it.
  double calls_mean = 0;
  bool most_calls = false;
};

// Gathers every figure the subjects quote in one pass, so their functions need neither the
// database nor the team. Each guard here has to match the applies function of the subjects that
// read those fields; otherwise a subject would treat an unfilled 0 as a real result.
Facts facts_of(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team, const std::string& hours) {
  Facts f{agent, 0, hours};
  f.target = first_response_target(db);
  if (agent.responses_measured > 0) {
    f.response_median = team_response_median(team, agent);
    f.fastest = is_top(agent, team, kFirstResponse, true);
  }
  if (agent.reviews_read > 0) {
    f.script_mean = team_mean(team, kScript);
    f.most_script = is_top(agent, team, kScript, false);
    // Scales to a rate per ten calls: 6 skipped in 15 reviews gives 4. The surrounding check on
    // reviews_read keeps the divisor above zero.
    f.skipped =
        round_whole(10.0 * static_cast<double>(agent.discovery_skipped) / static_cast<double>(agent.reviews_read));
    f.score_mean = team_mean(team, kCallScore);
    f.closing = mark_of(agent, "closing");
    f.discovery = mark_of(agent, "discovery");
    f.objections = mark_of(agent, "objections");
  }
  if (agent.agent_words + agent.client_words > 0)
    f.share = round_whole(static_cast<double>(agent.agent_words) /
                          static_cast<double>(agent.agent_words + agent.client_words) * 100.0);
  if (agent.leads_handled >= 3) f.conversion_mean = team_mean(team, kConversion);
  // Every member is included, even one with no calls, which pulls the average down.
  for (const AgentMetrics& m : team) f.calls_mean += static_cast<double>(m.calls);
  if (!team.empty()) f.calls_mean /= static_cast<double>(team.size());
  f.most_calls = is_top(agent, team, kCalls, false);
  return f;
}

using Text = std::string (*)(const Facts&);

// One subject of the report card: when it applies, what is said when it is picked as strong
// and as weak, the coaching item's title and detail, and the standing (-1..1, above 0 the
// agent does well) and weight that pick it.
struct Subject {
  // The entries of SUBJECTS are initialised by position, so a field added or moved here means
  // changing each of them.
  const char* key;
  bool (*applies)(const AgentMetrics&);
  Text strong;
  Text weak;
  const char* title;
  Text detail;
  // Only the sign and size matter to pick_items: above 0.05 the subject can be praised, below 0 it
  // can be coached, and between the two it is left out of both lists.
  double (*standing)(const Facts&);
  double weight;
};

bool has_responses(const AgentMetrics& a) { return a.responses_measured > 0; }
bool has_reviews(const AgentMetrics& a) { return a.reviews_read > 0; }
bool has_words(const AgentMetrics& a) { return a.agent_words + a.client_words > 0; }
bool has_leads(const AgentMetrics& a) { return a.leads_handled >= 3; }
bool always(const AgentMetrics&) { return true; }

std::string mark_text(double m) { return one_decimal(m); }
std::string overdue_text(const Facts& f) { return count_noun(f.agent.tasks_overdue, "follow-up is", "follow-ups are"); }
// Works from the rounded percentage, so the limits of 0.6 and 0.36 agree with the share printed in
// the text.
double talk_part(const Facts& f) { return static_cast<double>(f.share) / 100.0; }

// In the order the card lists them; pick_items keeps it among equals.
const Subject SUBJECTS[] = {
    {"first_response", has_responses,
     [](const Facts& f) {
       const int64_t mine = f.agent.response_minutes;
       return f.fastest ? "Reaches a new lead in " + minutes_text(mine) + ", the fastest on the team"
                        : "Reaches a new lead in " + minutes_text(mine) + " (the team's median is " +
                              minutes_text(f.response_median) + ")";
     },
     [](const Facts& f) {
       return "Takes " + minutes_text(f.agent.response_minutes) + " to reach a new lead; the team's median is " +
              minutes_text(f.response_median) + " and the target is " + num(f.target) + " min";
     },
     "First call within five minutes",
     [](const Facts& f) {
       return "Keep the call queue open and take new leads as they arrive. Your median first response is " +
              minutes_text(f.agent.response_minutes) +
              "; a lead reached in the first five minutes is far more likely to enrol.";
     },
     [](const Facts& f) {
       const int64_t mine = f.agent.response_minutes, median = f.response_median;
       // The gap to the median is taken relative to the median, with a divisor of at least 10 so
       // that small medians don't exaggerate. A median of 4 against 6 minutes gives -0.2 instead
       // of -0.5.
       double standing =
           clamp1(static_cast<double>(median - mine) / static_cast<double>(std::max<int64_t>(median, 10)));
       // Meeting the target counts as a strength even in a team that is faster still.
       if (mine <= f.target) standing = std::max(standing, 0.55);
       // Applied after the target rule, so it wins when both hold: with a target of 45, a figure
       // of 35 minutes ends at -0.55.
       if (mine >= 30) standing = std::min(standing, -0.55);
       return standing;
     },
     0.9},

    {"script", has_reviews,
     [](const Facts& f) {
       const std::string covers = "Covers " + num(f.agent.script_adherence) + "% of the script on calls";
       return f.most_script ? covers + ", the most on the team" : covers;
     },
     [](const Facts& f) {
       const std::string covers = "Covers " + num(f.agent.script_adherence) + "% of the script";
       // The skipped questions are named from 3 in 10 calls upwards; below that the text compares
       // with the team instead.
       return f.skipped > 2
                  ? covers + "; the questions about level and goal are skipped in " + num(f.skipped) + " of 10 calls"
                  : covers + " against the team's " + num(f.script_mean) + "%";
     },
     "Ask before you tell", [](const Facts&) { return std::string(kAskDetail); },
     [](const Facts& f) {
       const int64_t mine = f.agent.script_adherence;
       // A gap of 25 points reaches the end of the scale. The two fixed limits then override the
       // comparison: 90% against a team at 95% rises from -0.2 to 0.4, and 55% against a team at
       // 50% drops from 0.2 to -0.6.
       double standing = clamp1(static_cast<double>(mine - f.script_mean) / 25.0);
       if (mine >= 88) standing = std::max(standing, 0.4);
       if (mine < 61) standing = std::min(standing, -0.6);
       return standing;
     },
     1.0},

    {"call_score", has_reviews,
     [](const Facts& f) {
       const int64_t mine = f.agent.avg_call_score, diff = mine - f.score_mean;
       return diff > 0 ? "Average call score " + num(mine) + ", " + num(diff) + " above the team's average"
                       : "Average call score " + num(mine);
     },
     [](const Facts& f) {
       const int64_t mine = f.agent.avg_call_score, mean = f.score_mean, diff = mine - mean;
       // pick_items takes only negative standings as weak, and here that means a negative diff, so
       // the first wording is built but not picked by it.
       return diff >= 0 ? "Average call score " + num(mine) + "; the team is at " + num(mean)
                        : "Average call score " + num(mine) + ", " + num(-diff) + " below the team's " + num(mean);
     },
     "Listen to your two lowest calls",
     [](const Facts&) {
       return std::string(
           "Open the flagged calls and read Mentra's review of each: note the first step where the script was left, "
           "and say that step aloud ten times.");
     },
     [](const Facts& f) { return clamp1(static_cast<double>(f.agent.avg_call_score - f.score_mean) / 15.0); }, 0.5},

    {"closing", has_reviews,
     [](const Facts& f) { return "Ends calls with an agreed next step (" + mark_text(f.closing) + "/10 on closing)"; },
     [](const Facts& f) {
       return f.closing < 5 ? "Ends most calls without a clear next step (" + mark_text(f.closing) + "/10 on closing)"
                            : "Some calls end without an agreed next step (" + mark_text(f.closing) + "/10 on closing)";
     },
     "End every call with a date",
     [](const Facts&) {
       return std::string(
           "Before hanging up, agree one of two things: a trial lesson date or a time to call back, and put it in "
           "follow-ups while still on the line.");
     },
     [](const Facts& f) { return clamp1((f.closing - 7) / 3); }, 0.75},

    {"discovery", has_reviews,
     [](const Facts& f) {
       return "Finds out the learner's level and goal before presenting (" + mark_text(f.discovery) +
              "/10 on discovery)";
     },
     [](const Facts& f) {
       const AgentMetrics& a = f.agent;
       const std::string mark = mark_text(f.discovery);
       // True from a third of the reviewed calls, such as 4 of 12, compared in whole numbers
       // without division. It is tested first, so the concrete count is preferred to the wording
       // for a low mark.
       if (3 * a.price_first >= a.reviews_read)
         return "Names the price before asking about the learner in " + num(a.price_first) + " of " +
                num(a.reviews_read) + " calls (" + mark + "/10 on discovery)";
       if (f.discovery < 5) return "Presents before asking about the learner (" + mark + "/10 on discovery)";
       return "Leaves out a discovery question on some calls (" + mark + "/10 on discovery)";
     },
     "Ask before you tell", [](const Facts&) { return std::string(kAskDetail); },
     [](const Facts& f) { return clamp1((f.discovery - 7) / 3) * 0.95; }, 0.8},

    {"objections", has_reviews,
     [](const Facts& f) { return "Answers objections with the script's replies (" + mark_text(f.objections) + "/10)"; },
     [](const Facts& f) {
       return f.objections < 5
                  ? "Leaves objections unanswered (" + mark_text(f.objections) + "/10 on objections)"
                  : "Answers some objections and passes over others (" + mark_text(f.objections) + "/10 on objections)";
     },
     "Practise the price objection",
     [](const Facts&) {
       return std::string(
           "Rehearse the script's reply to \u201cIt is expensive\u201d until it is natural: what the family gets "
           "first, then the free trial, then the price.");
     },
     [](const Facts& f) { return clamp1((f.objections - 7.5) / 3) * 0.8; }, 0.4},

    {"talk_share", has_words,
     [](const Facts& f) { return "Keeps calls balanced: clients do " + num(100 - f.share) + "% of the talking"; },
     [](const Facts& f) {
       // Shares from 36% to 60% also reach the second wording, but their standing is positive and
       // pick_items will not choose it as weak.
       return talk_part(f) > 0.6
                  ? "Does " + num(f.share) + "% of the talking on calls; the client should have about half the words"
                  : "Says little on calls (" + num(f.share) +
                        "% of the words): families hear too little about the "
                        "centre";
     },
     "Let the client talk",
     [](const Facts& f) {
       return "After each question, wait. Aim for the client to have half the words: you are at " + num(f.share) +
              "%. Ask an open question, then repeat back what you heard.";
     },
     [](const Facts& f) {
       const double s = talk_part(f);
       // The scale starts at 0.55 though the branch starts above 0.6, so the standing jumps at the
       // limit: 60% is still 0.45, 61% is already about -0.4, and 70% or more is -1.
       if (s > 0.6) return -std::min((s - 0.55) / 0.15, 1.0);
       if (s < 0.36) return -0.3;
       return 0.45;
     },
     0.7},

    {"conversion", has_leads,
     [](const Facts& f) {
       const int64_t mine = f.agent.conversion, diff = mine - f.conversion_mean;
       const std::string enrols = "Enrols " + num(mine) + "% of the leads handled (" +
                                  count_noun(f.agent.enrolled, "enrolment", "enrolments") + ")";
       return diff > 0 ? enrols + ", " + num(diff) + " points above the team" : enrols;
     },
     [](const Facts& f) {
       return "Enrols " + num(f.agent.conversion) + "% of the leads handled; the team is at " + num(f.conversion_mean) +
              "%";
     },
     "Offer the trial on every call",
     [](const Facts&) {
       return std::string(
           "Families who come to a trial lesson enrol most often. Offer a date for the free trial before the call "
           "ends, and send the invitation within the hour.");
     },
     [](const Facts& f) { return clamp1(static_cast<double>(f.agent.conversion - f.conversion_mean) / 12.0); }, 0.85},

    {"follow_ups", always,
     [](const Facts& f) { return "No overdue follow-ups; " + num(f.agent.tasks_done) + " closed in the period"; },
     [](const Facts& f) { return overdue_text(f) + " overdue"; }, "Clear the overdue follow-ups",
     [](const Facts& f) {
       return overdue_text(f) +
              " past due. Close or reschedule them today, then end each day by setting tomorrow's first three calls.";
     },
     [](const Facts& f) {
       const int64_t o = f.agent.tasks_overdue;
       // The power keeps a few overdue tasks mild and lets the penalty grow faster after that: 1
       // gives about -0.07, 3 about -0.35, and 6 or more -1. Only a count of zero is positive,
       // which is what makes the strong text true when picked.
       return o == 0 ? 0.5 : -std::min(std::pow(static_cast<double>(o) / 6.0, 1.5), 1.0);
     },
     0.6},

    {"calls", always,
     [](const Facts& f) {
       const std::string made = "Made " + count_noun(f.agent.calls, "call", "calls") + " (" +
                                num(f.agent.talk_minutes) + " min on the phone)";
       return f.most_calls ? made + ", the most on the team" : made;
     },
     [](const Facts& f) {
       return "Made " + count_noun(f.agent.calls, "call", "calls") + "; the team averages " +
              num(round_whole(f.calls_mean));
     },
     "More conversations a day",
     [](const Facts& f) {
       return "Block two calling hours when families answer best (" + f.hours + ") and work the queue from the top.";
     },
     [](const Facts& f) {
       const double avg = f.calls_mean;
       // Measures the relative distance from the average, at most 0.8 either way: 25 calls against
       // an average of 20 give 0.2. An average of zero yields 0, so the subject is neither strong
       // nor weak.
       return avg > 0 ? clamp1((static_cast<double>(f.agent.calls) - avg) / avg) * 0.8 : 0;
     },
     0.3},
};

}  // namespace

// Looks the best hour up itself. A caller that already holds it should use the other overload and
// spare the lookup.
std::string calling_hours_text(Db& db) { return calling_hours_text(best_hour(db, std::nullopt)); }

std::string calling_hours_text(const std::optional<BestHour>& best) {
  // Without a best hour the text falls back to a fixed evening window, so the coaching detail
  // never has an empty pair of brackets.
  return best ? hour_window_text(static_cast<int>(best->hour)) : "18:00\u201320:00";
}

std::vector<TextItem> agent_texts(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team) {
  return agent_texts(db, agent, team, calling_hours_text(db));
}

std::vector<TextItem> agent_texts(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team,
                                  const std::string& hours) {
  const Facts facts = facts_of(db, agent, team, hours);
  std::vector<TextItem> items;
  for (const Subject& s : SUBJECTS) {
    // Skipping matters beyond the wording: without reviews the closing mark would be 0 and its
    // standing -1, and the agent would be coached on calls nobody reviewed.
    if (!s.applies(agent)) continue;
    TextItem t;
    t.strength = s.strong(facts);
    t.improvement = s.weak(facts);
    t.title = s.title;
    t.detail = s.detail(facts);
    t.standing = s.standing(facts);
    t.weight = s.weight;
    items.push_back(std::move(t));
  }
  return items;
}

// The result points into items, so the vector must stay alive and unchanged while the picks are
// used; passing a temporary would leave the pointers dangling.
PickedItems pick_items(const std::vector<TextItem>& items) {
  std::vector<const TextItem*> order;
  for (const TextItem& t : items) order.push_back(&t);
  PickedItems picked;

  std::vector<const TextItem*> by = order;
  std::stable_sort(by.begin(), by.end(), [](const TextItem* a, const TextItem* b) {
    // Weight nudges the order without ruling it: conversion at 0.44 with weight 0.85 scores 0.525
    // and passes talk_share at 0.45 with weight 0.7, which scores 0.52.
    return a->standing + 0.1 * a->weight > b->standing + 0.1 * b->weight;
  });
  for (const TextItem* t : by)
    if (t->standing > 0.05 && picked.strong.size() < 3) picked.strong.push_back(t);

  by = order;
  // Sorting starts again from the card's order, so equal scores don't inherit the order of the
  // strong sort. Weight counts twice as much here: a standing of -0.3 with weight 0.7 scores 0.44
  // and comes before -0.35 with weight 0.3, which scores 0.41.
  std::stable_sort(by.begin(), by.end(), [](const TextItem* a, const TextItem* b) {
    return 0.2 * a->weight - a->standing > 0.2 * b->weight - b->standing;
  });
  for (const TextItem* t : by)
    if (t->standing < 0 && picked.weak.size() < 3) picked.weak.push_back(t);
  return picked;
}

}  // namespace crm
