/*
 * Answers the assistant's recurring questions about the desk from leads, calls, messages and
 * settings. The list of waiting leads and their count share one query builder, so both apply the
 * same conditions. The last contact combines stored messages and answered calls with the lead's
 * own column, and the centre's name is the first usable one in a fixed order of settings.
 */
#include "mentra/detail/desk_reads.h"

#include <algorithm>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/rows.h"
#include "db/settings.h"
#include "db/text.h"

namespace crm {

// These five must stay the same as in ANSWERED_OUTCOMES, which last_contact uses in SQL.
bool is_answered_outcome(std::string_view o) {
  return o == "interested" || o == "trial_booked" || o == "enrolled" || o == "callback" || o == "not_interested";
}

// A call with any outcome ends the wait, but an outgoing message does so only if it carries a user
// id. `scope` is pasted after the last condition, so it must be empty or start with " AND", and
// `select` must not have a WHERE of its own.
std::string waiting_new_leads_sql(const std::string& scope, const std::string& select) {
  return select +
         " WHERE s.key = 'new' AND l.do_not_contact = 0 AND NOT EXISTS (SELECT 1 FROM calls c WHERE c.lead_id = l.id) "
         "AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.lead_id = l.id AND m.direction = 'out' AND m.user_id IS NOT "
         "NULL)" +
         scope + " ORDER BY l.created_at";
}

std::vector<json> waiting_new_leads(Db& db, const std::string& scope) {
  return query_rows(db, waiting_new_leads_sql(scope, LEAD_SELECT));
}

WaitingCount count_waiting_new_leads(Db& db, const std::string& scope, int64_t minutes) {
  WaitingCount out;
  const int64_t now = now_seconds();
  RowCursor rows(db,
                 waiting_new_leads_sql(scope, "SELECT l.created_at FROM leads l JOIN stages s ON s.id = l.stage_id"),
                 RowCursor::Unbound{});
  while (rows.next()) {
    ++out.all;
    const auto t = parse_date_time(rows.text(0).value_or(""));
    // Whole minutes, rounded down: with a limit of 15, a wait of 15 min 59 s is not yet late and
    // one of 16 min is. An unreadable or future time counts as 0, so the lead is in `all` but not
    // late for a limit of 0 or more.
    const int64_t age = t ? std::max<int64_t>(0, (now - *t) / 60) : 0;
    if (age > minutes) ++out.late;
  }
  return out;
}

std::optional<std::string> last_contact(Db& db, const json& lead) {
  std::optional<std::string> newest = query_text(
      db,
      std::string("SELECT MAX(x) FROM (SELECT MAX(created_at) AS x FROM messages WHERE lead_id = ?1 UNION ALL SELECT "
                  "MAX(started_at) FROM calls WHERE lead_id = ?1 AND outcome IN ") +
          ANSWERED_OUTCOMES + ")",
      {rounded_member(lead, "id")});
  if (auto it = lead.find("last_contact_at"); it != lead.end() && it->is_string()) {
    const std::string& column = it->get_ref<const std::string&>();
    // The times are compared as text, which follows the clock only while both are written in the
    // same format.
    if (!newest || column > *newest) newest = column;
  }
  return newest;
}

std::string centre_display_name(Db& db) {
  auto named = [](const json& v, const char* key) -> std::optional<std::string> {
    const std::string_view t = text_or_empty(v, key);
    if (t.empty() || trim(std::string(t)).empty()) return std::nullopt;
    return std::string(t);
  };
  // The first key with a usable name wins, and within a key "name" comes before "centre_name" and
  // the nested centre. Blank names are passed over; others are returned untrimmed.
  for (const char* key : {"centre", "centre_link", "workspace"}) {
    const auto stored = get_setting(db, key);
    if (!stored) continue;
    if (auto n = named(*stored, "name")) return *n;
    if (auto n = named(*stored, "centre_name")) return *n;
    if (stored->is_object() && stored->contains("centre"))
      if (auto n = named((*stored)["centre"], "name")) return *n;
  }
  const json settings = effective_settings(db);
  if (auto it = settings.find("centre_name"); it != settings.end() && it->is_string()) return it->get<std::string>();
  return "the centre";
}

}  // namespace crm
