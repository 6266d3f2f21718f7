// Two answers written from the tables: who to call first, and why leads are lost.
#include <cmath>
#include <cstdio>
#include <set>

#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/rows.h"
#include "db/text.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/detail/phrases.h"
#include "mentra/stories/stories.h"
#include "mentra/viewer.h"

namespace crm {

namespace {

// The four sources of who_to_call_first share this one cap, so a long queue of waiting leads can
// fill the list by itself and the later queries are then not run. The LIMIT of the last two
// queries is worked out from it and follows when it changes.
constexpr size_t kCallLines = 8;
// Caps only the printed reasons. The total and the fees are still summed over every reason, so the
// printed shares can add up to less than 100%.
constexpr size_t kLostLines = 6;

// Whole units between an instant and now; unreadable or in the future: 0.
int64_t units_since(std::string_view instant, int64_t unit) {
  const auto t = parse_date_time(instant);
  if (!t) return 0;
  // Division drops the fraction, so 47 hours in days is 1, not 2. An instant less than one unit
  // ahead already gives 0, and one further ahead goes negative and is raised to 0 below.
  const int64_t d = (now_seconds() - *t) / unit;
  return d < 0 ? 0 : d;
}

// "HH:MM" at UTC+5, or none when the instant does not read.
std::optional<std::string> local_clock(std::string_view instant) {
  const auto t = parse_date_time(instant);
  if (!t) return std::nullopt;
  // The second modulo keeps the result in 0..86399 even for instants before 1970, where % alone
  // would be negative. Example: 20:30 UTC is 73800 seconds into its day; plus 18000 makes 91800,
  // which wraps to 5400, or 01:30 the next local day.
  const int64_t s = ((*t + kLocalOffsetSeconds) % 86400 + 86400) % 86400;
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
  return std::string(buf);
}

// The numbered list while it is being built. `listed` and `lines` grow together, so a lead appears
// once, under the first source that reaches it, and later sources pass over it.
struct CallList {
  std::set<int64_t> listed;
  std::vector<std::string> lines;
  bool full() const { return lines.size() >= kCallLines; }
  bool takes(const json& row) const { return !full() && !listed.count(rounded_member(row, "id")); }
};

// Does not test for a full list or a repeated lead: the caller asks takes() first. The number is
// read before the line is pushed, so the first line is 1.
void add_call_line(CallList& list, const json& row, const std::string& reason) {
  list.listed.insert(rounded_member(row, "id"));
  const std::string line = lead_line(row);
  list.lines.push_back(int_text(static_cast<int64_t>(list.lines.size() + 1)) + ". " + lead_link(row) +
                       (line.empty() ? "" : " \u00b7 " + line) + ": " + reason);
}

// Lists the rows the list takes, with the reason `why` gives, until it is full: the rest of
// the rows, and the queries after a full list, are never read.
template <class Why>
void list_rows(Db& db, CallList& list, const std::string& sql, const Params& params, Why why) {
  // Leaves before the cursor is made, so a source that comes after a full list costs no query.
  if (list.full()) return;
  RowCursor rows(db, sql, params);
  // full() is tested before next(), so no row is stepped to once the last line is filled.
  while (!list.full() && rows.next()) {
    const json row = rows.record();
    // `why` runs only for a row that is taken. This matters for the quiet hot leads, whose reason
    // makes a read of its own through last_contact.
    if (list.takes(row)) add_call_line(list, row, why(row));
  }
}

// Expects promises due no later than the end of the local day, as its query selects them; that is
// why one still ahead is given by its clock time alone, with no date. The two instants are
// compared as text, which orders them by time only while due_at is written in the same form as
// now_iso().
std::string promise_reason(std::string_view due_at, const std::string& now) {
  if (due_at >= std::string_view(now)) return "a call promised for " + local_clock(due_at).value_or("");
  const int64_t days = units_since(due_at, 86400);
  if (days == 1) return "a promised call, overdue since yesterday";
  if (days >= 2) return "a promised call, " + int_text(days) + " days overdue";
  const auto at = local_clock(due_at);
  return "a promised call, overdue since " + (at ? *at + " today" : std::string("earlier today"));
}

// Plain substring search: "phone" is also found inside "telephone". Case counts, so the caller
// passes text already in lower case together with lower-case words.
bool contains_any(const std::string& text, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (text.find(w) != std::string::npos) return true;
  return false;
}

}  // namespace

// The sentence starts with a space because it is appended straight after another one. The fallback
// is returned as given, so an empty one adds nothing and leaves no trailing space.
std::string best_hour_sentence(const std::optional<BestHour>& best, const std::string& fallback) {
  if (!best) return fallback;
  return " Families answer best at " + hour_window_text(static_cast<int>(best->hour)) + " (" +
         int_text(best->rate_percent) + "% of calls).";
}

// The order of the four list_rows calls is the order of urgency: waiting new leads, promised
// calls, unread messages, then quiet hot leads. A lead that fits several keeps the place and the
// reason of the earliest, so moving a call changes both who is listed and what is said.
std::string who_to_call_first(Db& db, const Viewer& viewer) {
  CallList list;
  list_rows(db, list, waiting_new_leads_sql(own_or_unassigned_filter(viewer), LEAD_SELECT), {}, [](const json& row) {
    std::string reason = "a new lead";
    // A lead may have no source, and then the name is not a string; reading it as one would throw,
    // so the phrase is left out.
    if (const auto it = row.find("source_name"); it != row.end() && it->is_string())
      reason += " from " + it->get<std::string>();
    return reason + ", waiting " + minutes_text(units_since(text_or_empty(row, "created_at"), 60));
  });

  // With 86399 seconds added this is the last second of the local day, so a promise for later
  // today is listed and one for tomorrow is not.
  const int64_t local_day = local_midnight(now_seconds());
  // Taken once, so every promise is judged against the same instant.
  const std::string now = now_iso();
  // No LIMIT here, unlike the next two queries: one lead can have several open tasks, so a number
  // of rows says nothing about the number of leads. With the earliest due first, a lead with two
  // promises is listed for the older one.
  list_rows(db, list,
            "SELECT l.id AS id, l.full_name AS full_name, s.name AS stage_name, c.name AS course_name, t.due_at AS "
            "due_at FROM tasks t JOIN leads l ON l.id = t.lead_id JOIN stages s ON s.id = l.stage_id LEFT JOIN "
            "courses c ON c.id = l.course_id WHERE t.done_at IS NULL AND t.kind IN ('call','follow_up') AND "
            "t.due_at <= ?1" +
                (viewer.is_leadership ? std::string() : " AND t.assignee_id = " + int_text(viewer.user_id)) +
                " ORDER BY t.due_at",
            {iso_from_epoch(local_day + 86399)},
            [&](const json& row) { return promise_reason(text_or_empty(row, "due_at"), now); });

  // Rows past the first 2 × 8 of a source with one row per lead can never be listed: at most
  // eight of them are listed already and the next eight fill the list.
  const std::string enough = " LIMIT " + int_text(2 * kCallLines);
  // With a single MAX(), SQLite takes the bare column m.body from the row that holds the maximum,
  // so the quote is the lead's newest unread message. Adding another aggregate such as MIN() would
  // break that link.
  list_rows(db, list,
            "SELECT l.id AS id, l.full_name AS full_name, s.name AS stage_name, c.name AS "
            "course_name, m.body AS body, MAX(m.created_at) AS created_at FROM messages m JOIN "
            "leads l ON l.id = m.lead_id JOIN stages s ON s.id = l.stage_id LEFT JOIN courses c "
            "ON c.id = l.course_id WHERE m.direction = 'in' AND m.seen = 0" +
                own_leads_filter(viewer) + " GROUP BY l.id ORDER BY created_at DESC" + enough,
            {}, [](const json& row) {
              return "wrote " + relative_day_text(text_or_empty(row, "created_at")) + " and has no answer yet: \u201c" +
                     clip_text(std::string(text_or_empty(row, "body")), 70) + "\u201d";
            });

  // ?1 is used twice: the last contact must be older than three days, and no message, in either
  // direction, may have been written since. A lead never contacted is measured from its creation.
  list_rows(db, list,
            std::string(LEAD_SELECT) +
                " WHERE s.kind = 'open' AND l.temperature = 'hot' AND l.do_not_contact = 0 AND "
                "COALESCE(l.last_contact_at, l.created_at) < ?1 AND NOT EXISTS (SELECT 1 FROM "
                "messages m WHERE m.lead_id = l.id AND m.created_at >= ?1)" +
                own_leads_filter(viewer) + " ORDER BY l.score DESC" + enough,
            {days_ago(3)}, [&](const json& row) {
              // The same fallback as the COALESCE in the query: without a contact the days are
              // counted from created_at.
              const std::optional<std::string> last = last_contact(db, row);
              const std::string since = last ? *last : std::string(text_or_empty(row, "created_at"));
              return "hot (score " + int_text(rounded_member(row, "score")) + "), but no contact for " +
                     int_text(units_since(since, 86400)) + " days";
            });

  if (list.lines.empty())
    return "## Who to call first\n\nNothing is urgent right now: no new lead is waiting, no call is promised for today "
           "and nobody is waiting for an answer.\n\nA good moment to work the pipeline: [open the hot leads](/leads).";
  std::string out = "## Who to call first\n\n";
  for (size_t i = 0; i < list.lines.size(); ++i) out += (i ? "\n" : "") + list.lines[i];
  // The best hour is the whole centre's, also for a viewer who sees only their own leads.
  return out + "\n\nStart at the top: [open the call queue](/calls)." +
         best_hour_sentence(best_hour(db, std::nullopt), "");
}

// The first group of words that matches decides the advice, so the order of the tests matters:
// "another centre has a better price" gets the price advice, not the one about competitors. The
// text the query writes for a missing reason, "No reason written", matches none of the earlier
// groups and so reaches its own.
std::string lost_reason_line(const json& row, const std::string& best_hour_text, int64_t total) {
  const std::string reason(text_or_empty(row, "reason"));
  const std::string lower = lower_text(reason);
  std::string advice;
  if (contains_any(lower, {"expensive", "price", "cost", "afford"}))
    advice =
        "say what the family gets and offer the free trial before the price; mention the discount for a second child.";
  else if (contains_any(lower, {"another", "other centre", "competitor"}))
    advice = "call within five minutes and book the trial on the first call, before another centre does.";
  else if (contains_any(lower, {"schedule", "time", "busy"}))
    advice = "offer the evening and the weekend groups, and the online group, before closing the lead.";
  else if (contains_any(lower, {"answer", "reach", "phone"}))
    advice = "write in the Orrinvale app or by SMS before the second call, and call at " + best_hour_text + ".";
  else if (contains_any(lower, {"far", "distance", "location"}))
    advice = "name the nearest branch and the online group.";
  else if (contains_any(lower, {"no reason"}))
    advice = "ask for the reason when closing a lead: without it nothing can be fixed.";
  else advice = "ask what would have changed the decision, and write it on the lead.";
  const int64_t count = rounded_member(row, "leads");
  // Each share is rounded alone, so three equal reasons show 33% each and add up to 99. The test
  // on total prevents a division by zero.
  const int64_t share = total > 0 ? std::llround(static_cast<double>(count) / static_cast<double>(total) * 100.0) : 0;
  return "- **" + reason + "**: " + int_text(count) + (count == 1 ? " lead" : " leads") + " (" + int_text(share) +
         "%). To change it: " + advice;
}

std::string lost_answer(Db& db, const Viewer& viewer) {
  // A NULL and an empty lost_reason become the same text before grouping, so they are counted as
  // one reason. The 90 days run from the last change of stage, not from when the lead was created.
  const std::vector<json> rows =
      query_rows(db,
                 "SELECT COALESCE(NULLIF(l.lost_reason, ''), 'No reason written') AS reason, COUNT(*) AS leads, "
                 "COALESCE(SUM(" +
                     clamped_money_sql("l.value") +
                     "), 0) AS fees FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = "
                     "'lost' AND l.stage_changed_at >= ?1" +
                     own_leads_filter(viewer) + " GROUP BY reason ORDER BY leads DESC",
                 {days_ago(90)});
  int64_t total = 0, fees = 0;
  // Sums every reason, not only the printed ones, so that the headline and the shares rest on all
  // the lost leads.
  for (const json& r : rows) total += rounded_member(r, "leads"), fees += rounded_member(r, "fees");
  if (total == 0)
    return std::string("## Lost leads\n\nNo lead was lost among ") + (viewer.is_leadership ? "" : "your ") +
           "leads in the last 90 days.";
  // Read after the early return, so it costs nothing when no lead was lost, and once for all the
  // lines.
  const std::optional<BestHour> best = best_hour(db, std::nullopt);
  const std::string hour_text = best ? hour_window_text(static_cast<int>(best->hour)) : "the evening";
  std::string lines;
  for (size_t i = 0; i < rows.size() && i < kLostLines; ++i)
    lines += (i ? "\n" : "") + lost_reason_line(rows[i], hour_text, total);
  return "## Why leads are lost, last 90 days\n\n" + int_text(total) + (total == 1 ? " lead was" : " leads were") +
         " lost, worth " + format_som(fees) + " a month.\n\n" + lines + "\n\n[Open the lost leads](/leads).";
}

}  // namespace crm
