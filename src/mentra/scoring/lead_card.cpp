// The lead card: one lead condensed for the assistant's model when a question names it.
// Built on demand from the lead, its fresh insight, its latest timeline and its open promises.
#include <cmath>
#include <ctime>

#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/text.h"
#include "mentra/detail/phrases.h"
#include "mentra/scoring/scoring.h"

namespace crm {

namespace {

// "8 Dec 09:05" at UTC+5, or null when the instant does not read.
json local_due(std::string_view due_at) {
  const auto t = parse_date_time(due_at);
  if (!t) return nullptr;
  // The offset is added to the instant itself, so gmtime_r, which applies no time zone, gives
  // local clock fields whatever zone the machine is set to.
  const std::time_t local = static_cast<std::time_t>(*t + kLocalOffsetSeconds);
  std::tm tm{};
  gmtime_r(&local, &tm);
  // Indexed by tm_mon, which runs from 0 to 11; a fixed table keeps the names English whatever the
  // locale.
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d %s %02d:%02d", tm.tm_mday, months[tm.tm_mon], tm.tm_hour, tm.tm_min);
  return buf;
}

}  // namespace

// Reads the lead first and uses the id from that record for each later read. next_best_action
// loads and scores the same lead again, so one card costs many queries.
json lead_card(Db& db, int64_t lead_id) {
  const json lead = lead_by_id(db, lead_id);
  const int64_t id = rounded_member(lead, "id");
  const json insight = next_best_action(db, id);

  // The six newest activities, with the id settling equal times. The left join keeps an activity
  // that has no user; its "who" is then null instead of the row being dropped.
  json recent = json::array();
  for (const json& a : query_rows(db,
                                  "SELECT a.title AS title, a.body AS body, a.created_at AS created_at, u.full_name AS "
                                  "user_name FROM activities a LEFT JOIN users u ON u.id = a.user_id WHERE a.lead_id = "
                                  "?1 ORDER BY a.created_at DESC, a.id DESC LIMIT 6",
                                  {id}))
    recent.push_back({{"when", relative_day_text(text_or_empty(a, "created_at"))},
                      {"who", member_or_null(a, "user_name")},
                      {"what", std::string(text_or_empty(a, "title"))},
                      {"note", clip_text(std::string(text_or_empty(a, "body")), 160)}});
  // Tasks not yet done, the three with the earliest due_at. A due_at that does not read still
  // leaves the task in the list, with a null "due".
  json promised = json::array();
  for (const json& t : query_rows(
           db, "SELECT title, due_at FROM tasks WHERE lead_id = ?1 AND done_at IS NULL ORDER BY due_at LIMIT 3", {id}))
    promised.push_back(
        {{"what", std::string(text_or_empty(t, "title"))}, {"due", local_due(text_or_empty(t, "due_at"))}});

  // Reading a missing key of a const json object with [] is undefined, so this relies on
  // next_best_action putting that key in its result. The reference points into insight, which must
  // outlive it.
  const json& action = insight["next_best_action"];
  // The score and temperature are the lead record's own; the summary, next step, call time and
  // risk come from the insight.
  return {{"name", std::string(text_or_empty(lead, "full_name"))},
          {"link", "/leads?lead=" + std::to_string(id)},
          {"learner", member_or_null(lead, "student_name")},
          {"learner_age", member_or_null(lead, "student_age")},
          {"stage", member_or_null(lead, "stage_name")},
          {"days_in_stage", days_since(std::string(text_or_empty(lead, "stage_changed_at")))},
          {"course", member_or_null(lead, "course_name")},
          {"monthly_fee", format_som(truncated_int(member_or_null(lead, "value")))},
          {"source", member_or_null(lead, "source_name")},
          {"owner", member_or_null(lead, "owner_name")},
          {"score", member_or_null(lead, "score")},
          {"temperature", member_or_null(lead, "temperature")},
          {"enquired", relative_day_text(text_or_empty(lead, "created_at"))},
          {"rules_summary", member_or_null(insight, "summary")},
          {"next_best_action", member_or_null(action, "label")},
          {"next_best_action_why", member_or_null(action, "detail")},
          {"best_time_to_call", member_or_null(insight, "best_time")},
          {"risk", member_or_null(insight, "risk")},
          {"recent", std::move(recent)},
          {"promised", std::move(promised)}};
}

}  // namespace crm
