// The desk now, today so far, the hot leads and the funnel, for leadership or one agent.
#include <cmath>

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

constexpr int64_t kDay = 86400;
// Three days are 259200 seconds. The test in story_hot_leads is "at least this long", so a contact
// exactly three days old already counts as quiet.
constexpr int64_t kQuietSeconds = 3 * kDay;
constexpr size_t kHotLines = 8;

// won / (won + lost) in percent, to the nearest whole number; 0 when nothing was decided.
int64_t went_our_way(int64_t won, int64_t lost) {
  if (won + lost == 0) return 0;
  // The division runs in double, since whole-number division would cut nearly every ratio to 0.
  // One won and two lost give 33.33, so 33; one won and seven lost give 12.5, and llround takes
  // the half up to 13.
  return std::llround(static_cast<double>(won) / static_cast<double>(won + lost) * 100.0);
}

// The fragment opens with " AND", so it can only follow an existing WHERE condition. It names
// user_id without an alias and so suits queries on a single table, as the ones on calls and
// messages in story_today. For leadership it is empty and the query covers everyone.
std::string caller_filter(const Viewer& v) {
  return v.is_leadership ? "" : " AND user_id = " + std::to_string(v.user_id);
}

// The same pattern for tasks, where the person is held in assignee_id; it goes after the
// conditions of kOverdue and of the "due later" query.
std::string assignee_filter(const Viewer& v) {
  return v.is_leadership ? "" : " AND assignee_id = " + std::to_string(v.user_id);
}

// DISTINCT makes a lead with three unseen messages count as one family. The join supplies the
// alias l, which the lead filter appended by the callers needs.
const char* kWaitingFamilies =
    "SELECT COUNT(DISTINCT m.lead_id) FROM messages m JOIN leads l ON l.id = m.lead_id WHERE m.direction = 'in' AND "
    "m.seen = 0";
// A task without a due date is not counted, because comparing NULL with ?1 is not true in SQL.
const char* kOverdue = "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1";
// This goes by the stage a lead stands in now and the time stored for its last stage change. A
// lead that was won and has since moved to another kind of stage is no longer counted.
const char* kWonSince =
    "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'won' AND l.stage_changed_at >= ?1";
const char* kLostSince =
    "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'lost' AND l.stage_changed_at >= "
    "?1";

// Takes `all`, the count without regard to a waiting limit, so the limit passed is 0.
// story_first_response calls the same helper with the real target and takes `late` instead.
int64_t waiting_count(Db& db, const Viewer& v) {
  return count_waiting_new_leads(db, own_or_unassigned_filter(v), 0).all;
}

}  // namespace

std::string story_desk_now(Db& db, const Viewer& viewer) {
  // This filter is glued to the end of the lead queries, so each of them must already have a WHERE
  // and must name the leads table l.
  const std::string own = own_leads_filter(viewer);
  const std::string since = days_ago(30);
  const int64_t open =
      query_int(db, "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'open'" + own);
  const int64_t hot = query_int(db,
                                "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE s.kind = 'open' "
                                "AND l.temperature = 'hot'" +
                                    own);
  const int64_t won = query_int(db, kWonSince + own, {since});
  const int64_t lost = query_int(db, kLostSince + own, {since});
  const int64_t families = query_int(db, kWaitingFamilies + own);
  const int64_t overdue = query_int(db, kOverdue + assignee_filter(viewer), {now_iso()});
  // Counted with the own-or-unassigned filter, while `open` above uses the own-leads filter. The
  // two numbers may cover different sets, so don't subtract one from the other.
  const int64_t not_called = waiting_count(db, viewer);

  std::string out = "## The desk now\n\n";
  out += "- " + count_noun(open, "lead is", "leads are") + " open, " + int_text(hot) + " of them hot\n";
  out += "- " + count_noun(not_called, "new lead is", "new leads are") + " not called yet\n";
  out += "- " + int_text(won) + " enrolled and " + int_text(lost) + " lost in the last 30 days (" +
         int_text(went_our_way(won, lost)) + "% went our way)\n";
  out += "- " + count_noun(families, "family is", "families are") + " waiting for an answer\n";
  out += "- " + count_noun(overdue, "follow-up is", "follow-ups are") + " overdue\n";
  out +=
      "\n### You can ask me\n\n"
      "- Who should I call first today?\n"
      "- Which source brings the families who enrol?\n"
      "- How is the team doing this month?\n"
      "- Why are we losing leads?\n"
      "- What is the forecast for this month?\n"
      "- Write a follow-up message for a lead by name";
  return out;
}

std::string story_today(Db& db, const Viewer& viewer) {
  const int64_t start_at = local_midnight(now_seconds());
  // Both ends of the day are turned into text because the queries compare timestamps as strings.
  // `end` is exclusive: a task due at the next midnight belongs to tomorrow.
  const std::string start = iso_from_epoch(start_at), end = iso_from_epoch(start_at + kDay);
  const std::string own = own_leads_filter(viewer), own_or_free = own_or_unassigned_filter(viewer);
  const std::string caller = caller_filter(viewer), assignee = assignee_filter(viewer);

  const int64_t came_in = query_int(db, "SELECT COUNT(*) FROM leads l WHERE l.created_at >= ?1" + own_or_free, {start});
  // Calls whose outcome is still NULL are left out of all three figures. SUM over no rows is NULL
  // in SQL, so COALESCE turns a day without calls into zeros. ANSWERED_OUTCOMES is pasted in as
  // SQL text and has to be a complete list in brackets.
  const json call_row =
      query_row(db,
                std::string("SELECT COUNT(*) AS calls, COALESCE(SUM(CASE WHEN outcome IN ") + ANSWERED_OUTCOMES +
                    " THEN 1 ELSE 0 END), 0) AS answered, COALESCE(SUM(duration_sec), 0) AS seconds "
                    "FROM calls WHERE outcome IS NOT NULL AND started_at >= ?1" +
                    caller,
                {start});
  const int64_t sent =
      query_int(db, "SELECT COUNT(*) FROM messages WHERE direction = 'out' AND created_at >= ?1" + caller, {start});
  const int64_t enrolled = query_int(db, kWonSince + own, {start});
  const int64_t families = query_int(db, kWaitingFamilies + own);
  // Read once and used for both task counts. Overdue takes due_at < now and "due later" takes
  // due_at >= now, so with one shared instant no task falls into both counts or slips between
  // them.
  const std::string now = now_iso();
  const int64_t overdue = query_int(db, kOverdue + assignee, {now});
  const int64_t due_later = query_int(
      db, "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at >= ?1 AND due_at < ?2" + assignee, {now, end});
  const int64_t not_called = waiting_count(db, viewer);

  const int64_t calls = rounded_member(call_row, "calls"), answered = rounded_member(call_row, "answered");
  // Whole-number division drops the unfinished minute: 119 seconds show as 1 minute.
  const std::string phone_time = minutes_text(rounded_member(call_row, "seconds") / 60);

  std::string closing;
  // The order of the tests is the order of urgency: new leads, then unanswered messages, then
  // overdue follow-ups. With no new leads, 2 families and 5 overdue tasks, the last branch sends
  // the reader to the inbox; with 0 families and 5 overdue, to the follow-ups. The third branch
  // relies on the second having ruled out overdue == 0.
  if (not_called > 0) closing = "First: the new leads. [Open the call queue](/calls).";
  else if (families == 0 && overdue == 0)
    closing = "Nothing is waiting: a good moment to work the pipeline. [Open the pipeline](/pipeline).";
  else if (families == 0) closing = "First: the overdue follow-ups. [Open follow-ups](/tasks).";
  else closing = "First: the unanswered messages. [Open the inbox](/inbox).";

  std::string out = "## Today so far\n\n";
  out +=
      "- " + count_noun(came_in, "new lead", "new leads") + " came in; " + int_text(not_called) + " not called yet\n";
  out += "- " + count_noun(calls, "call", "calls") + ", " + int_text(answered) + " answered, " + phone_time +
         " on the phone\n";
  out += "- " + count_noun(sent, "message", "messages") + " sent\n";
  out += "- " + count_noun(enrolled, "enrolment", "enrolments") + " today\n";
  out += "- " + count_noun(families, "family is", "families are") + " waiting for an answer\n";
  out += "- " + count_noun(due_later, "follow-up is", "follow-ups are") + " still due today, " + int_text(overdue) +
         " overdue\n\n";
  out += closing;
  return out;
}

std::string story_hot_leads(Db& db, const Viewer& viewer) {
  const std::string own = own_leads_filter(viewer);
  // Both queries below share this text, so the total and the listed lines describe the same leads.
  // The id breaks ties in score and keeps the order the same from one call to the next.
  const std::string where = " WHERE s.kind = 'open' AND l.temperature = 'hot'" + own + " ORDER BY l.score DESC, l.id";
  const std::string yours = viewer.is_leadership ? "" : "your ";

  // Every hot lead counts toward the quiet ones, but only the first lines need a full view:
  // the last contact of each is read here, as last_contact reads it, in one pass.
  RowCursor all(db,
                std::string("SELECT l.id, l.created_at, l.last_contact_at, (SELECT MAX(x) FROM (SELECT "
                            "MAX(m.created_at) AS x FROM messages m WHERE m.lead_id = l.id UNION ALL SELECT "
                            "MAX(c.started_at) FROM calls c WHERE c.lead_id = l.id AND c.outcome IN ") +
                    ANSWERED_OUTCOMES + ")) FROM leads l JOIN stages s ON s.id = l.stage_id" + where,
                RowCursor::Unbound{});
  const int64_t now = now_seconds();
  int64_t rows = 0, quiet = 0;
  while (all.next()) {
    ++rows;
    // Column 3 is the newest message or answered call, and is NULL when the lead has neither. The
    // next line takes the stored last_contact_at instead when that is later; comparing as text
    // works as long as both use the same ISO form.
    std::optional<std::string_view> last = all.text(3);
    if (const auto contact = all.text(2); contact && (!last || *contact > *last)) last = contact;
    // A lead never contacted is measured from its creation, so one that arrived an hour ago is not
    // quiet, while one that has sat untouched for four days is. If the date can't be parsed, the
    // lead still counts in `rows` but not in `quiet`.
    const auto t = parse_date_time(last ? *last : all.text(1).value_or(""));
    if (t && now - *t >= kQuietSeconds) ++quiet;
  }
  if (rows == 0)
    return "## Hot leads\n\nThere are no hot leads among " + yours +
           "open leads now. The warmest are worth a call: [open leads](/leads).";

  std::string lines;
  // last_contact is called once per listed lead, so the limit also bounds those calls to eight.
  // The heading keeps the full count: with 20 hot leads it says 20 above eight lines.
  for (const json& row : query_rows(db, std::string(LEAD_SELECT) + where + " LIMIT " + std::to_string(kHotLines))) {
    const std::optional<std::string> last = last_contact(db, row);
    if (!lines.empty()) lines += "\n";
    lines += "- " + lead_link(row) + " \u00b7 score " + int_text(rounded_member(row, "score")) + " \u00b7 " +
             lead_line(row) + " \u00b7 " +
             (last ? "last contact " + relative_day_text(*last) : std::string("not contacted yet"));
  }
  return "## Hot leads\n\n" + count_noun(rows, "lead is", "leads are") + " hot among " + yours + "open leads; " +
         int_text(quiet) + " had no contact for three days or more.\n\n" + lines +
         "\n\nCall the quiet ones first: a hot lead cools within a week.";
}

std::string story_funnel(Db& db, const Viewer& viewer) {
  const std::string own = own_leads_filter(viewer);
  // The allowance is measured against the one clock of the core, not the database's own.
  const std::vector<json> stages = query_rows(
      db,
      "SELECT s.name AS name, s.kind AS kind, s.sla_hours AS sla_hours, COUNT(l.id) AS leads, COALESCE(SUM(" +
          clamped_money_sql("l.value") +
          "), 0) AS fees, COALESCE(SUM(CASE WHEN s.sla_hours IS NOT NULL AND l.stage_changed_at < "
          "strftime('%Y-%m-%dT%H:%M:%SZ', ?1, '-' || s.sla_hours || ' hours') THEN 1 ELSE 0 END), 0) AS late FROM "
          "stages "
          "s LEFT JOIN leads l ON l.stage_id = s.id" +
          own + " GROUP BY s.id ORDER BY s.position",
      {now_iso()});
  std::string lines;
  // Points into `stages`, which must stay unchanged and in scope until the closing sentence has
  // been built.
  const json* narrow = nullptr;
  int64_t narrow_late = 0;
  for (const json& st : stages) {
    const int64_t leads = rounded_member(st, "leads"), late = rounded_member(st, "late");
    std::string line = "- **" + std::string(text_or_empty(st, "name")) + "**: " + count_noun(leads, "lead", "leads");
    if (text_or_empty(st, "kind") == "open") {
      line += ", " + format_som(rounded_member(st, "fees")) + " a month";
      if (late >= 1) line += " \u00b7 " + int_text(late) + " past the time allowed";
      // The strict comparison keeps the earlier stage on a tie: late counts of 2, 5 and 5 pick the
      // second stage. The comma joins two assignments under one `if`, so the pointer and its count
      // change together.
      if (late >= 1 && late > narrow_late) narrow = &st, narrow_late = late;
    }
    if (!lines.empty()) lines += "\n";
    lines += line;
  }
  const std::string since = days_ago(30);
  // Arrivals go by created_at, the won and lost below by the stage change. A lead enrolled this
  // month may have come in long before, so won plus lost can exceed the arrivals.
  const int64_t came_in = query_int(db, "SELECT COUNT(*) FROM leads l WHERE l.created_at >= ?1" + own, {since});
  const int64_t won = query_int(db, kWonSince + own, {since});
  const int64_t lost = query_int(db, kLostSince + own, {since});

  std::string out = "## The funnel now\n\n" + lines + "\n\nIn the last 30 days " +
                    count_noun(came_in, "lead", "leads") + " came in, " + int_text(won) + " enrolled and " +
                    int_text(lost) + " were lost: " + int_text(went_our_way(won, lost)) +
                    "% of what was decided went our way.";
  // Stays null when no open stage has a late lead, and the advice is then left out. A stage chosen
  // here has sla_hours set, since the query marks leads late only in such stages.
  if (narrow)
    out += "\n\nThe narrow place is **" + std::string(text_or_empty(*narrow, "name")) +
           "**: " + count_noun(narrow_late, "lead has", "leads have") + " been there longer than the " +
           int_text(rounded_member(*narrow, "sla_hours")) +
           " hours allowed. [Open the pipeline](/pipeline) and move them or close them.";
  return out;
}

}  // namespace crm
