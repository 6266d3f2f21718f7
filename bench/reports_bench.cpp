// The reports' cases: reports.today for leadership and reports.overview for 30 and 366
// days, each beside the plain reads of the same rows (the queries the report runs).
#include "cases.h"
#include "insight/reports.h"

namespace crm::bench {

namespace {

// Shifts UTC to local time by a fixed five hours, cuts to the start of the day, steps back the
// days and shifts back to UTC. With days_back 0 at 20:30 UTC it is 01:30 local on the next day, so
// the result is 19:00 UTC of the current UTC day; at 18:00 UTC it is 19:00 UTC of the day before.
std::string local_midnight_days_back(Db& db, int days_back) {
  return query_text(db, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '+5 hours', 'start of day', ?1, '-5 hours')",
                    {"-" + std::to_string(days_back) + " days"})
      .value_or("");
}

// Pairs the request with its plain reads. Today counts as one of the days, so 30 days start at the
// midnight 29 days back.
Case overview_case(Db& db, int days) {
  const std::string start_at = local_midnight_days_back(db, days - 1);
  // start_at is bound to the messages query alone. The other reads take no arguments, so they are
  // the same for 30 and 366 days. The queries written out here, unlike the named constants, must
  // be updated by hand when the report's own change.
  return {"reports.overview " + std::to_string(days),
          "reports.overview",
          {{"days", days}},
          {{"SELECT id, key, name, kind, color, position, probability FROM stages ORDER BY position, id", {}},
           {OVERVIEW_STAGE_MOVES_SQL, {}},
           {OVERVIEW_CALLS_SQL, {}},
           {OVERVIEW_FIRST_TOUCH_SQL[0], {}},
           {OVERVIEW_FIRST_TOUCH_SQL[1], {}},
           {"SELECT id, duration_months FROM courses", {}},
           {OVERVIEW_LEADS_SQL, {}},
           {OVERVIEW_MESSAGES_SQL, {start_at}},
           {"SELECT id, name, kind, monthly_cost, active FROM sources ORDER BY id", {}},
           {"SELECT id, name, active FROM courses ORDER BY id", {}},
           {"SELECT id, full_name FROM users WHERE role = 'agent' AND active = 1 ORDER BY id", {}}}};
}

// The time bounds are worked out once, when the case is built, and stay fixed however often its
// queries run afterwards.
Case today_case(Db& db) {
  const std::string midnight = local_midnight_days_back(db, 0);
  const std::string day_end = local_midnight_days_back(db, -1);
  // Has the same fixed-width UTC form as the midnight value, so comparing such texts in SQL
  // compares the times.
  const std::string now = query_text(db, "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now')").value_or("");
  const std::string leads_from = "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE ";
  return {"reports.today",
          "reports.today",
          json::object(),
          {{"SELECT COUNT(*), COALESCE(SUM(duration_sec), 0) FROM calls WHERE direction = 'out' AND outcome IS NOT "
            "NULL AND started_at >= ?1",
            {midnight}},
           {"SELECT SUM(daily_call_goal), SUM(monthly_enrol_goal) FROM users WHERE active = 1 AND role = 'agent'", {}},
           {"SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at >= ?1 AND due_at < ?2", {midnight, day_end}},
           {"SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1", {now}},
           {leads_from + "s.key = 'new'", {}},
           {TODAY_HOT_LEADS_SQL, {}},
           {"SELECT COUNT(*) FROM messages WHERE direction = 'in' AND seen = 0", {}},
           {"SELECT t.*, l.full_name AS lead_name, l.phone AS lead_phone, COALESCE(u.full_name, '') AS assignee_name "
            "FROM tasks t LEFT JOIN leads l ON l.id = t.lead_id LEFT JOIN users u ON u.id = t.assignee_id WHERE "
            "t.done_at IS NULL AND t.due_at < ?1 ORDER BY t.due_at, t.id LIMIT 30",
            {day_end}},
           {"SELECT a.*, l.full_name AS lead_name, u.full_name AS user_name FROM activities a JOIN leads l ON l.id = "
            "a.lead_id LEFT JOIN users u ON u.id = a.user_id ORDER BY a.created_at DESC, a.id DESC LIMIT 12",
            {}}}};
}

}  // namespace

// Builds the cases without running a report: here the database is asked just for the date values
// bound to the queries.
std::vector<Case> report_cases(Workspace& ws) {
  Db& db = ws.app->db;
  return {today_case(db), overview_case(db, 30), overview_case(db, 366)};
}

}  // namespace crm::bench
