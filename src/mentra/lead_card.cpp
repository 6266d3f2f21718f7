// The lead card: one lead condensed for the assistant's model when a question names it.
// Built on demand from the lead, its fresh insight, its latest timeline and its open promises.
#include <cmath>
#include <ctime>

#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "mentra/helpers.h"
#include "mentra/scoring.h"

namespace crm {

namespace {

// A key the record lacks becomes null, so the card has the same members for each lead. A value
// that is no object has no keys to find, so a null next best action also gives a null label and
// detail.
json copied(const json& record, const char* key) {
  auto it = record.find(key);
  return it == record.end() ? json(nullptr) : *it;
}

// A number truncated toward zero; 0 for anything that is not a number.
int64_t truncated(const json& v) {
  // Integers skip the double step, which would lose exact values above 2^53.
  if (v.is_number_integer()) return json_number_int(v);
  if (v.is_number_float()) return json_number_int(json(std::trunc(v.get<double>())));
  return 0;
}

// "8 Dec 09:05" at UTC+5, or null when the instant does not read.
json local_due(std::string_view due_at) {
  // The offset is added before the UTC breakdown, so the result is local wall time whatever zone
  // the computer is set to. At UTC+5 an instant of 8 Dec 20:30 UTC prints as "9 Dec 01:30", with
  // the date moved on too.
  const auto t = parse_date_time(due_at);
  if (!t) return nullptr;
  const std::time_t local = static_cast<std::time_t>(*t + kLocalOffsetSeconds);
  std::tm tm{};
  gmtime_r(&local, &tm);
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%d %s %02d:%02d", tm.tm_mday, months[tm.tm_mon], tm.tm_hour, tm.tm_min);
  return buf;
}

}  // namespace

// The id is taken back from the lead that was read, and the insight, the timeline, the promises
// and the link all use it.
json lead_card(Db& db, int64_t lead_id) {
  const json lead = lead_by_id(db, lead_id);
  const int64_t id = json_id(lead);
  const json insight = next_best_action(db, id);

  // The id breaks ties between activities of the same instant, so the six kept are stable. The
  // left join keeps activities without a user, whose "who" is then null.
  json recent = json::array();
  for (const json& a : query_rows(db,
                                  "SELECT a.title AS title, a.body AS body, a.created_at AS created_at, u.full_name AS "
                                  "user_name FROM activities a LEFT JOIN users u ON u.id = a.user_id WHERE a.lead_id = "
                                  "?1 ORDER BY a.created_at DESC, a.id DESC LIMIT 6",
                                  {id}))
    recent.push_back({{"when", relative_day_text(json_str(a, "created_at"))},
                      {"who", copied(a, "user_name")},
                      {"what", std::string(json_str(a, "title"))},
                      {"note", clip_text(std::string(json_str(a, "body")), 160)}});
  // Open tasks only, earliest due first. A due time that does not read leaves "due" null and the
  // promise stays listed.
  json promised = json::array();
  for (const json& t : query_rows(
           db, "SELECT title, due_at FROM tasks WHERE lead_id = ?1 AND done_at IS NULL ORDER BY due_at LIMIT 3", {id}))
    promised.push_back({{"what", std::string(json_str(t, "title"))}, {"due", local_due(json_str(t, "due_at"))}});

  // The insight is const, so this lookup cannot add a missing member: the insight has to carry the
  // key, though its value may be null.
  const json& action = insight["next_best_action"];
  return {{"name", std::string(json_str(lead, "full_name"))},
          {"link", "/leads?lead=" + std::to_string(id)},
          {"learner", copied(lead, "student_name")},
          {"learner_age", copied(lead, "student_age")},
          {"stage", copied(lead, "stage_name")},
          {"days_in_stage", days_since(std::string(json_str(lead, "stage_changed_at")))},
          {"course", copied(lead, "course_name")},
          {"monthly_fee", format_som(truncated(copied(lead, "value")))},
          {"source", copied(lead, "source_name")},
          {"owner", copied(lead, "owner_name")},
          {"score", copied(lead, "score")},
          {"temperature", copied(lead, "temperature")},
          {"enquired", relative_day_text(json_str(lead, "created_at"))},
          {"rules_summary", copied(insight, "summary")},
          {"next_best_action", copied(action, "label")},
          {"next_best_action_why", copied(action, "detail")},
          {"best_time_to_call", copied(insight, "best_time")},
          {"risk", copied(insight, "risk")},
          {"recent", std::move(recent)},
          {"promised", std::move(promised)}};
}

}  // namespace crm
