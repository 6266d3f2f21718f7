// The team, one agent's report card and the first response, written from the agents' figures.
#include <algorithm>

#include "db/clock.h"
#include "db/members.h"
#include "db/text.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/detail/phrases.h"
#include "mentra/stories/stories.h"
#include "mentra/viewer.h"

namespace crm {

namespace {

std::string user_name(const AgentMetrics& m) { return std::string(text_or_empty(m.user, "full_name")); }

}  // namespace

std::string team_line(const json& item) {
  // A missing part is replaced by an empty object, so the reads below need no checks of their own.
  // The const reference keeps the temporary alive to the end of the function.
  const json& user = item.contains("user") ? item["user"] : json::object();
  const json& metrics = item.contains("metrics") ? item["metrics"] : json::object();
  std::string strength;
  // Takes the first strength and lowers its first letter, as it ends a line instead of opening a
  // sentence. The tests run left to right: front() is reached only for an array that is not empty.
  if (const auto it = item.find("strengths");
      it != item.end() && it->is_array() && !it->empty() && it->front().is_string())
    strength = lowercase_first(it->front().get<std::string>());
  return int_text(rounded_member(item, "rank")) + ". [" + std::string(text_or_empty(user, "full_name")) + "](/team/" +
         int_text(rounded_member(user, "id")) + ") \u00b7 **" + std::string(text_or_empty(item, "grade")) + "** (" +
         int_text(rounded_member(item, "score")) + ") \u00b7 " + int_text(rounded_member(metrics, "conversion")) +
         "% enrolled \u00b7 first response " + minutes_text(rounded_member(metrics, "response_minutes")) + " \u00b7 " +
         strength;
}

std::string bullet_list(const json& record, const std::string& key) {
  std::string out;
  for (const std::string& v : arg_texts(record, key)) {
    if (!out.empty()) out += "\n";
    out += "- " + v;
  }
  return out;
}

std::string coaching_lines(const json& coaching) {
  std::string out;
  // card_story passes a null value when the card has no coaching; it ends here as an empty text.
  if (!coaching.is_array()) return out;
  for (const json& item : coaching) {
    if (!out.empty()) out += "\n";
    out += "- **" + std::string(text_or_empty(item, "title")) + "**: " + std::string(text_or_empty(item, "detail"));
  }
  return out;
}

std::string story_team(Db& db, int64_t days) { return team_story_text(team_report(db, days), days); }

std::string team_story_text(const json& report, int64_t days) {
  std::string lines;
  // Lines keep the order of the report. The number at the start of a line is the item's own rank,
  // not its position here, so the report must already be in rank order for the list to read
  // correctly.
  if (const auto it = report.find("agents"); it != report.end() && it->is_array())
    for (const json& item : *it) lines += (lines.empty() ? "" : "\n") + team_line(item);
  std::string coach;
  if (const auto it = report.find("insights"); it != report.end() && it->is_array())
    for (const json& item : *it)
      if (text_or_empty(item, "id") == "coach") {
        coach =
            "\n\n**" + std::string(text_or_empty(item, "title")) + ".** " + std::string(text_or_empty(item, "detail"));
        // One coaching paragraph at most: the first insight with the id "coach" is used and later
        // ones are ignored.
        break;
      }
  return "## The team, last " + int_text(days) + " days\n\n" + std::string(text_or_empty(report, "summary")) + "\n\n" +
         lines + coach + "\n\n[Open the team's report cards](/team).";
}

namespace {

// Both story_agent_card overloads end here. The numbers come from `agent` and the wording from
// `card`, so the two must describe the same person and period.
std::string card_story(const AgentMetrics& agent, const json& card, bool own) {
  // Without a measured response there is no real figure in response_minutes, so words take its
  // place.
  const std::string response =
      agent.responses_measured <= 0 ? "no new leads in the period" : minutes_text(agent.response_minutes);
  const json coaching = card.is_object() && card.contains("coaching") ? card["coaching"] : json();
  return "## " + (own ? std::string("Your figures") : user_name(agent)) + "\n\n" +
         std::string(text_or_empty(card, "summary")) + "\n\n" + "- " + count_noun(agent.calls, "call", "calls") +
         " \u00b7 " + minutes_text(agent.talk_minutes) + " on the phone \u00b7 " + int_text(agent.answered_rate) +
         "% answered\n" + "- " + count_noun(agent.leads_handled, "lead", "leads") + " handled, " +
         count_noun(agent.enrolled, "enrolment", "enrolments") + " (" + int_text(agent.conversion) + "%)\n" +
         "- First response: " + response + "\n" + "- Script covered: " + int_text(agent.script_adherence) +
         "% \u00b7 average call score " + int_text(agent.avg_call_score) + "\n\n### What goes well\n\n" +
         bullet_list(card, "strengths") + "\n\n### What to work on\n\n" + bullet_list(card, "improvements") +
         "\n\n### This week\n\n" + coaching_lines(coaching) + "\n\n[Open the full report](/team/" +
         int_text(rounded_member(agent.user, "id")) + ").";
}

}  // namespace

std::string story_agent_card(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team, int64_t days,
                             bool own) {
  return card_story(agent, agent_card(db, agent, team, days, false), own);
}

std::string story_agent_card(Db& db, const AgentMetrics& agent, const TeamAndHours& team, int64_t days, bool own) {
  // The completed metrics must be ready first, because they go both into the card and into the
  // printed numbers. Passing `agent` to one of the two could make the text and the figures
  // disagree.
  const AgentMetrics full = agent_in_full(db, agent, team);
  return card_story(full, agent_card(db, full, team.agents, days, false, team.calling_hours), own);
}

std::string story_first_response(Db& db, const Viewer& viewer, const std::vector<AgentMetrics>& agents) {
  const int64_t target = first_response_target(db);
  // Waiting leads include the unassigned ones under the viewer's filter, while the measured times
  // below are limited to the viewer's own when the viewer is not leadership.
  const int64_t late = count_waiting_new_leads(db, own_or_unassigned_filter(viewer), target).late;
  // Holds pointers into `agents`, so sorting moves no metrics and leaves the caller's order alone.
  // They are valid as long as that vector is not changed.
  std::vector<const AgentMetrics*> measured;
  for (const AgentMetrics& m : agents)
    if (m.responses_measured >= 1 && (viewer.is_leadership || rounded_member(m.user, "id") == viewer.user_id))
      measured.push_back(&m);
  // The median below reads from the middle and needs this ascending order. Agents with equal times
  // stay in the order they were given.
  std::stable_sort(measured.begin(), measured.end(), [](const AgentMetrics* a, const AgentMetrics* b) {
    return a->response_minutes < b->response_minutes;
  });
  std::string lines;
  for (const AgentMetrics* m : measured)
    lines += (lines.empty() ? "" : "\n") +
             ("- " + user_name(*m) + ": " + minutes_text(m->response_minutes) + " to the first call (" +
              int_text(m->responses_measured) + (m->responses_measured == 1 ? " lead" : " leads") + " measured)");
  std::string median = "not measured yet";
  if (measured.empty()) lines = "No new lead was reached in the period.";
  else {
    // Already ascending by median.
    const size_t n = measured.size();
    // An odd count takes the middle value, an even count the mean of the middle two: 4, 8, 12 give
    // 8, and 4, 8, 12, 20 give 10. This is the median of the agents' own figures, so an agent with
    // one measured lead weighs as much as one with fifty. The branch for an empty list keeps n / 2
    // - 1 from being reached with n = 0.
    median = minutes_text(n % 2 ? measured[n / 2]->response_minutes
                                : (measured[n / 2 - 1]->response_minutes + measured[n / 2]->response_minutes) / 2);
  }
  return "## First response\n\nThe target is " + int_text(target) + " minutes. The median over the last 30 days is **" +
         median + "**.\n\n" + lines + "\n\n" + int_text(late) + (late == 1 ? " new lead is" : " new leads are") +
         " waiting longer than the target right now. [Open the call queue](/calls).";
}

}  // namespace crm
