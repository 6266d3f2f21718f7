// The facts document of a question through the centre, and its five tables of rows.
#include <algorithm>
#include <ctime>
#include <mutex>

#include "db/clock.h"
#include "db/error.h"
#include "db/members.h"
#include "db/settings.h"
#include "db/text.h"
#include "mentra/ask_centre.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/detail/phrases.h"
#include "mentra/review/review.h"
#include "mentra/scoring/scoring.h"
#include "mentra/stories/stories.h"
#include "mentra/viewer.h"

namespace crm {

namespace {

// Guards the slot behind desk_call_slot(), which takes no lock itself. Both the setter and
// desk_call hold this mutex while they touch the slot.
std::mutex desk_call_mutex;
// The static is built on first use, so the dispatcher can be registered at any point of start-up
// without depending on the order in which globals are initialised. Use the returned reference only
// while holding desk_call_mutex.
DeskCall& desk_call_slot() {
  static DeskCall call;
  return call;
}

// Copies the dispatcher under the mutex and runs the copy after releasing it. A slow operation
// therefore does not block registration, and a dispatcher that reached this mutex again would not
// deadlock.
json desk_call(OpContext& ctx, const std::string& op, const json& args) {
  DeskCall call;
  {
    std::lock_guard<std::mutex> lock(desk_call_mutex);
    call = desk_call_slot();
  }
  // Invoking an empty std::function would throw std::bad_function_call, which the ApiError
  // handlers in ask_facts do not catch.
  if (!call) throw internal_error("the call desk is not registered");
  return call(ctx, op, args);
}

// A record that is not an object yields id 0, so the link is still well formed: id 42 gives
// "/leads?lead=42", a null record "/leads?lead=0".
std::string link_to(const char* prefix, const json& record) {
  return prefix + std::to_string(record.is_object() ? rounded_member(record, "id") : 0);
}

// "%A %-d %B %Y, %H:%M" at the centre's UTC+5, in English whatever the locale.
std::string centre_now_text() {
  // Indexed directly by tm_wday and tm_mon, which both count from 0 with Sunday and January first,
  // so the order of these names must not change.
  static const char* const kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  // The offset is added before the UTC breakdown, so the server's own time zone plays no part:
  // 20:30 UTC on a Sunday comes out as 01:30 on Monday.
  const std::time_t t = static_cast<std::time_t>(now_seconds() + kLocalOffsetSeconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char clock[8];
  std::snprintf(clock, sizeof clock, "%02d:%02d", tm.tm_hour, tm.tm_min);
  // tm_year counts from 1900, and to_string writes the day of the month without a leading zero.
  return std::string(kDays[tm.tm_wday]) + " " + std::to_string(tm.tm_mday) + " " + kMonths[tm.tm_mon] + " " +
         std::to_string(tm.tm_year + 1900) + ", " + clock;
}

json waiting_lead_row(const json& lead) {
  // A creation time that is missing or cannot be parsed leaves the wait at 0, and one in the
  // future is raised to 0. Whole minutes are kept, so 119 seconds count as 1.
  int64_t minutes = 0;
  if (const auto created = parse_date_time(text_or_empty(lead, "created_at")))
    minutes = std::max<int64_t>(0, (now_seconds() - *created) / 60);
  return {{"course", member_or_null(lead, "course_name")},
          {"lead", std::string(text_or_empty(lead, "full_name"))},
          {"link", link_to("/leads?lead=", lead)},
          {"source", member_or_null(lead, "source_name")},
          {"waiting", minutes_text(minutes)}};
}

// Takes one KPI of the overview report with its value for the period before. The key names hold
// only because ask_facts requests the report for 30 days; change both together.
json figure_pair(const json& kpis, const char* key) {
  const json figure = member_or_null(kpis, key);
  return {{"last_30_days", member_or_null(figure, "value")},
          {"the_30_days_before", member_or_null(figure, "previous")}};
}

// The viewer's filter is glued on as raw SQL after an existing condition, so each query it joins
// has to name the leads table "l" and already have a WHERE clause.
json now_facts(Db& db, const Viewer& viewer) {
  const std::string own = own_leads_filter(viewer);
  json now = json::object();
  now["open_leads"] =
      query_int(db, "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'open'" + own);
  now["hot_leads"] = query_int(db,
                               "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = "
                               "'open' AND l.temperature = 'hot'" +
                                   own);
  // Counts leads rather than messages: three unseen incoming messages on one lead add 1.
  now["families_waiting_for_an_answer"] =
      query_int(db,
                "SELECT COUNT(DISTINCT m.lead_id) FROM messages m JOIN leads l ON l.id = m.lead_id WHERE "
                "m.direction = 'in' AND m.seen = 0" +
                    own);
  // This query has no leads table for the shared filter to refer to, so anyone outside leadership
  // is limited by assignee instead. The id is an integer, so joining it into the text needs no
  // quoting.
  std::string overdue = "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1";
  if (!viewer.is_leadership) overdue += " AND assignee_id = " + std::to_string(viewer.user_id);
  now["follow_ups_overdue"] = query_int(db, overdue, {now_iso()});
  json waiting = json::array();
  // The list uses the own-or-unassigned filter, while the counts above use the own-leads one, so
  // the two need not cover the same leads. At most 8 rows go in.
  for (const json& lead : waiting_new_leads(db, own_or_unassigned_filter(viewer))) {
    if (waiting.size() == 8) break;
    waiting.push_back(waiting_lead_row(lead));
  }
  now["new_leads_not_contacted_yet"] = waiting;
  const json target = member_or_null(effective_settings(db), "first_response_minutes");
  // A setting that is absent or not a whole number falls back to 5 minutes.
  now["first_response_target_minutes"] = target.is_number_integer() ? target : json(5);
  return now;
}

// The leads the question names: the best two matches over full and student names.
std::optional<json> named_lead_cards(Db& db, const Viewer& viewer, const std::vector<std::string>& words) {
  // "WHERE 1 = 1" gives the appended filter a condition to follow. Only the 5000 most recently
  // updated leads are compared, so a name on an older one is not found.
  const std::vector<json> rows =
      query_rows(db,
                 "SELECT l.id AS id, l.full_name AS full_name, l.student_name AS "
                 "student_name FROM leads l WHERE 1 = 1" +
                     own_or_unassigned_filter(viewer) + " ORDER BY l.updated_at DESC LIMIT 5000");
  std::vector<std::pair<int64_t, int64_t>> matches;  // (score, lead id), in query order
  for (const json& row : rows) {
    // Hits in both names add up: for the word "karimova", a lead whose own name and student's name
    // both contain it scores 2 and goes ahead of a lead with one hit.
    const int64_t score = name_word_hits(words, member_or_null(row, "full_name")) +
                          name_word_hits(words, member_or_null(row, "student_name"));
    if (score > 0) matches.emplace_back(score, rounded_member(row, "id"));
  }
  // The sort has to be stable: equal scores keep the query's order, so the most recently updated
  // lead wins a tie.
  std::stable_sort(matches.begin(), matches.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  json cards = json::array();
  for (size_t i = 0; i < matches.size() && i < 2; ++i) {
    try {
      cards.push_back(lead_card(db, matches[i].second));
    } catch (const ApiError&) {
      // A card that cannot be built leaves its lead out; the third match is not taken.
    }
  }
  if (cards.empty()) return std::nullopt;
  return cards;
}

// Returns the first agent, in the order of the list, whose name shares a word with the question;
// outside leadership only the viewer can match. The full list still goes to agent_card. Unlike the
// lead cards, a failure here is not caught and ends ask_facts.
std::optional<json> named_person(Db& db, const Viewer& viewer, const std::vector<AgentMetrics>& agents,
                                 const std::vector<std::string>& words) {
  for (const AgentMetrics& agent : agents) {
    const int64_t id = agent.user.is_object() ? rounded_member(agent.user, "id") : 0;
    if (!viewer.is_leadership && id != viewer.user_id) continue;
    if (name_word_hits(words, member_or_null(agent.user, "full_name")) == 0) continue;
    const json card = agent_card(db, agent, agents, 30, false);
    return json{{"call_marks_out_of_10", member_or_null(card, "rubric")},
                {"coaching", member_or_null(card, "coaching")},
                {"improvements", member_or_null(card, "improvements")},
                {"link", "/team/" + std::to_string(id)},
                {"name", std::string(text_or_empty(agent.user, "full_name"))},
                {"strengths", member_or_null(card, "strengths")},
                {"summary", member_or_null(card, "summary")}};
  }
  return std::nullopt;
}

// Lower-cased words of a name split at white space.
std::vector<std::string> white_space_words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (size_t i = 0; i < text.size();) {
    // space_len gives the byte length of the white space at this position, or 0 if there is none,
    // so a multi-byte space is skipped whole. Runs of spaces produce no empty words.
    if (const size_t n = space_len(text, i)) {
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
      i += n;
    } else {
      word += text[i++];
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

// Replaces any earlier dispatcher. A desk_call that has already taken its copy finishes with the
// old one.
void set_ask_desk_call(DeskCall call) {
  std::lock_guard<std::mutex> lock(desk_call_mutex);
  desk_call_slot() = std::move(call);
}

// Keeps the queue's own order and stops at 10 rows; anything but an array gives an empty table.
std::vector<json> lead_facts(const json& queue) {
  std::vector<json> rows;
  if (!queue.is_array()) return rows;
  for (const json& entry : queue) {
    if (rows.size() == 10) break;
    const json lead = member_or_null(entry, "lead");
    rows.push_back({{"course", member_or_null(lead, "course_name")},
                    {"lead", member_or_null(lead, "full_name")},
                    {"link", link_to("/leads?lead=", lead)},
                    {"owner", member_or_null(lead, "owner_name")},
                    {"score", member_or_null(lead, "score")},
                    {"stage", member_or_null(lead, "stage_name")},
                    {"why", member_or_null(entry, "reason")}});
  }
  return rows;
}

// A source with no leads is dropped even if it has a cost, so such spending does not appear in the
// table.
std::vector<json> source_cost_facts(const json& sources) {
  std::vector<json> rows;
  if (!sources.is_array()) return rows;
  for (const json& s : sources) {
    if (rounded_int(member_or_null(s, "leads")) <= 0) continue;
    rows.push_back({{"conversion_percent", member_or_null(s, "conversion")},
                    {"cost_per_enrolment_som", member_or_null(s, "cost_per_enrolment")},
                    {"cost_som", member_or_null(s, "cost")},
                    {"enrolled", member_or_null(s, "enrolled")},
                    {"leads", member_or_null(s, "leads")},
                    {"source", member_or_null(s, "name")}});
  }
  return rows;
}

// Rank is the position in the full list, taken before the viewer filter: someone third of five who
// sees only their own row still reads rank 3. The list must therefore arrive already in ranking
// order.
std::vector<json> team_facts(const std::vector<AgentMetrics>& agents, const Viewer& viewer) {
  std::vector<json> rows;
  for (size_t i = 0; i < agents.size(); ++i) {
    const AgentMetrics& a = agents[i];
    const int64_t id = a.user.is_object() ? rounded_member(a.user, "id") : 0;
    if (!viewer.is_leadership && id != viewer.user_id) continue;
    const json name = member_or_null(a.user, "full_name");
    // The median response is null when nothing was measured, so that a 0 is not read as an instant
    // reply. The change is a difference in points: 78 now and 71 before gives 7.
    rows.push_back({{"answered_percent", a.answered_rate},
                    {"average_call_score", a.avg_call_score},
                    {"calls", a.calls},
                    {"change_points", a.score - a.previous_score},
                    {"conversion_percent", a.conversion},
                    {"enrolled", a.enrolled},
                    {"follow_ups_overdue", a.tasks_overdue},
                    {"grade", grade_letter(static_cast<double>(a.score))},
                    {"leads_handled", a.leads_handled},
                    {"link", "/team/" + std::to_string(id)},
                    {"median_first_response_minutes", a.responses_measured > 0 ? json(a.response_minutes) : json()},
                    {"messages_sent", a.messages},
                    {"name", name.is_string() ? name.get<std::string>() : ""},
                    {"rank", static_cast<int64_t>(i + 1)},
                    {"score", a.score},
                    {"script_covered_percent", a.script_adherence}});
  }
  return rows;
}

std::vector<json> funnel_facts(const json& funnel) {
  std::vector<json> rows;
  if (!funnel.is_array()) return rows;
  for (const json& f : funnel)
    rows.push_back({{"average_days", member_or_null(f, "avg_days")},
                    {"kind", member_or_null(f, "kind")},
                    {"leads_there_now", member_or_null(f, "count")},
                    {"percent_from_the_stage_before", member_or_null(f, "conversion")},
                    {"reached_in_30_days", member_or_null(f, "reached")},
                    {"stage", member_or_null(f, "name")}});
  return rows;
}

// Only the title and detail of each card are passed on; its other members stay out of the
// document.
std::vector<json> attention_facts(const json& cards) {
  std::vector<json> rows;
  if (!cards.is_array()) return rows;
  for (const json& c : cards)
    rows.push_back({{"detail", member_or_null(c, "detail")}, {"title", member_or_null(c, "title")}});
  return rows;
}

// Length is counted in decoded characters, not bytes: "Анна" has 4 characters in 8 bytes and is
// kept, while "Али" has 3 in 6 bytes and is dropped.
std::vector<std::string> ask_name_words(const std::string& question) {
  const std::string lower = lower_text(question);
  std::vector<std::string> words;
  std::string word;
  size_t chars = 0;
  // Ends the current word, keeping it only if it is long enough. It runs at each separator and
  // once more after the loop, without which a name at the very end of the question would be lost.
  const auto close = [&] {
    if (chars >= 4) words.push_back(word);
    word.clear();
    chars = 0;
  };
  for (size_t i = 0; i < lower.size();) {
    uint32_t cp = 0;
    size_t n = decode_char(lower, i, cp);
    // Bytes that decode to length 0 still move the index by one; otherwise the loop would never
    // end.
    if (n == 0) n = 1;
    if (cp == 0x27 || cp == 0x2018 || cp == 0x2BB || is_letter_or_digit(cp)) {
      word.append(lower, i, n);
      ++chars;
    } else {
      close();
    }
    i += n;
  }
  close();
  return words;
}

// Words must be equal in full, so "karim" does not hit "Karimov". The count runs over the pieces
// of the name, so repeating a name in the question adds nothing: "Ali Karimov" against "karimov"
// twice gives 1.
int64_t name_word_hits(const std::vector<std::string>& words, const json& name) {
  if (!name.is_string()) return 0;
  int64_t hits = 0;
  for (const std::string& piece : white_space_words(lower_text(name.get<std::string>())))
    if (std::find(words.begin(), words.end(), piece) != words.end()) ++hits;
  return hits;
}

// Only the two desk calls may fail without ending the document. An ApiError from the other reads
// here reaches the caller, except for a lead card that named_lead_cards leaves out.
json ask_facts(OpContext& ctx, const Viewer& viewer, const std::string& question, const std::string& local) {
  Db& db = ctx.db;
  json facts = json::object();
  facts["today"] = centre_now_text();
  facts["asker_sees"] = viewer.is_leadership ? "the whole centre" : "their own leads, and unassigned new leads";
  facts["now"] = now_facts(db, viewer);

  // The queue and the overview have separate handlers, so losing one does not cost the other.
  try {
    const json queue = desk_call(ctx, "calls.queue", json::object());
    facts["call_queue"] = lead_facts(queue);
  } catch (const ApiError&) {
    // The document goes out without the queue.
  }
  try {
    // A null owner asks for the whole centre; anyone outside leadership gets the report for their
    // own id. The call comes before any assignment, so if it fails none of its members is written.
    const json overview = desk_call(ctx, "reports.overview",
                                    {{"days", 30}, {"owner_id", viewer.is_leadership ? json() : json(viewer.user_id)}});
    const json kpis = member_or_null(overview, "kpis");
    facts["figures"] = {{"contacted", figure_pair(kpis, "contacted")},
                        {"conversion_percent", figure_pair(kpis, "conversion")},
                        {"enrolled", figure_pair(kpis, "enrolled")},
                        {"median_first_response_minutes", figure_pair(kpis, "response_minutes")},
                        {"new_leads", figure_pair(kpis, "new_leads")},
                        {"open_pipeline_value_som", figure_pair(kpis, "pipeline_value")},
                        {"revenue_som", figure_pair(kpis, "revenue")},
                        {"trial_lessons", figure_pair(kpis, "trials")}};
    facts["pipeline"] = funnel_facts(member_or_null(overview, "funnel"));
    facts["sources_30_days"] = source_cost_facts(member_or_null(overview, "sources"));
    facts["why_leads_were_lost_30_days"] = member_or_null(overview, "lost_reasons");
    facts["forecast"] = member_or_null(overview, "forecast");
  } catch (const ApiError&) {
    // The document goes out without the overview's five members.
  }

  // Without a best hour the key is left out rather than set to null.
  if (const std::optional<BestHour> best = best_hour(db, std::nullopt))
    facts["best_time_to_call"] = {{"across_the_day_percent", best->overall_percent},
                                  {"answered_percent", best->rate_percent},
                                  {"window", hour_window_text(static_cast<int>(best->hour))}};

  // Loaded once and shared by the team table and the named-person lookup, so both show the same
  // figures. The key tells the model whether the rows are the team or just the asker.
  const std::vector<AgentMetrics> agents = active_agents(db, 30);
  facts[viewer.is_leadership ? "team_last_30_days" : "your_figures_last_30_days"] = team_facts(agents, viewer);
  if (viewer.is_leadership) facts["what_needs_attention"] = attention_facts(insight_cards(db));

  const std::vector<std::string> words = ask_name_words(question);
  // Without a word of four characters or more nothing could match, so the scan of leads is
  // skipped.
  if (!words.empty()) {
    if (auto cards = named_lead_cards(db, viewer, words)) facts["leads_the_question_names"] = std::move(*cards);
    if (auto person = named_person(db, viewer, agents, words)) facts["person_the_question_names"] = std::move(*person);
  }
  // The local analyst's answer is cut to 4000 characters, which limits how much of the prompt it
  // can take up.
  facts["rules_answer"] = clip_chars(local, 4000);
  return facts;
}

}  // namespace crm
