#include "flow/timed_scan.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/settings.h"
#include "flow/automations.h"
#include "flow/jobs.h"

namespace crm {

namespace {

// Touched only by the tick thread, under the database lock; 0 until the first sample scan.
int64_t g_next_timed_pass_at = 0;

constexpr int64_t kDay = 86400;

const std::string& trigger_type(const json& automation) {
  return text_or_empty(member_or_null(automation, "trigger"), "type");
}

// The trigger's number under the key in whole seconds: at least `least` units, the default
// when it is not a number, divided by the speed, and never longer than `longest` seconds, so
// that an absurd stored value cannot reach past what the clock can write.
int64_t window_seconds(const json& automation, const char* key, double fallback, double least, double unit,
                       double speed, int64_t longest) {
  double units = fallback;
  const json& trigger = automation["trigger"];
  auto v = trigger.find(key);
  if (v != trigger.end() && v->is_number()) {
    units = v->get<double>();
    if (std::isnan(units)) units = fallback;
    units = std::max(units, least);
  }
  const double w = units * unit / speed;
  if (!(w < static_cast<double>(longest))) return longest;
  return static_cast<int64_t>(w);
}

const char* const kOpenLead = "l.stage_id IN (SELECT id FROM stages WHERE kind = 'open')";
// The same test written so that it cannot pick the stage index: the walk by score decides.
const char* const kOpenLeadByScore = "+l.stage_id IN (SELECT id FROM stages WHERE kind = 'open')";
const char* const kNoRecentRun =
    "NOT EXISTS (SELECT 1 FROM automation_runs r WHERE r.automation_id = ?1 AND r.lead_id = l.id AND r.started_at >= "
    "?2)";
const char* const kFewerThanTwoRuns =
    "(SELECT COUNT(*) FROM automation_runs r WHERE r.automation_id = ?1 AND r.lead_id = l.id) < 2";
const char* const kContactable = "COALESCE(l.do_not_contact, 0) = 0";

// The leads of follow-ups not done (no done_at, or an empty one) due between ?3 and ?4, each
// half read from the open follow-ups' index by its due time.
std::string open_tasks_due(const std::string& also) {
  const std::string half = also + " AND t.due_at BETWEEN ?3 AND ?4";
  return "SELECT t.lead_id FROM tasks t WHERE t.done_at IS NULL" + half +
         " UNION ALL SELECT t.lead_id FROM tasks t WHERE t.done_at = ''" + half;
}

// The leads that qualify for the automation now, at most `cap`, in the order they run.
std::vector<int64_t> qualifying_leads(Db& db, const json& automation, const std::string& type, int64_t cap,
                                      double speed, const std::string& day_guard) {
  const int64_t automation_id = as_whole(automation.value("id", json())).value_or(0);
  const std::string open = kOpenLead, no_recent = kNoRecentRun;
  std::string sql;
  Params params = {automation_id};
  if (type == "task_overdue") {
    const int64_t w = window_seconds(automation, "hours", 1, 0, 3600, speed, 14 * kDay);
    params.insert(params.end(), {day_guard, days_ago(14), seconds_ago(w), cap});
    sql = "SELECT l.id FROM leads l WHERE l.id IN (" + open_tasks_due("") + ") AND " + open + " AND " + no_recent +
          " ORDER BY l.score DESC, l.id LIMIT ?5";
  } else if (type == "no_reply") {
    const int64_t w = window_seconds(automation, "hours", 72, 0.1, 3600, speed, 14 * kDay);
    params.insert(params.end(), {day_guard, days_ago(14), seconds_ago(w), cap});
    sql = std::string("SELECT l.id FROM leads l WHERE ") + kOpenLeadByScore + " AND " + kContactable + " AND " +
          no_recent + " AND " + kFewerThanTwoRuns +
          " AND (SELECT n.direction = 'out' AND n.created_at BETWEEN ?3 AND ?4 FROM messages n WHERE n.lead_id = l.id "
          "ORDER BY n.created_at DESC, n.id DESC LIMIT 1) AND NOT EXISTS (SELECT 1 FROM messages q WHERE q.lead_id = "
          "l.id AND q.status = 'queued') ORDER BY l.score DESC, l.id LIMIT ?5";
  } else if (type == "inactive") {
    const int64_t w = window_seconds(automation, "days", 14, 0.1, kDay, speed, 90 * kDay);
    params.insert(params.end(), {days_ago(7), days_ago(90), seconds_ago(w), cap});
    sql = std::string("SELECT l.id FROM leads l WHERE ") + kOpenLeadByScore + " AND " + kContactable +
          " AND +l.last_contact_at BETWEEN ?3 AND ?4 AND " + no_recent + " AND " + kFewerThanTwoRuns +
          " ORDER BY l.score DESC, l.id LIMIT ?5";
  } else {
    // The look-ahead of a reminder is real time, however fast the sample runs.
    const int64_t w = window_seconds(automation, "hours", 24, 0.5, 3600, 1, 90 * kDay);
    params.insert(params.end(), {seconds_ago(172800), now_iso(), seconds_from_now(w), cap});
    sql = "SELECT l.id FROM leads l WHERE l.id IN (" + open_tasks_due(" AND t.kind = 'trial'") + ") AND " + open +
          " AND " + kContactable + " AND " + no_recent + " ORDER BY l.id LIMIT ?5";
  }
  std::vector<int64_t> ids;
  for (const json& row : query_rows(db, sql, params))
    if (auto id = as_whole(row.value("id", json()))) ids.push_back(*id);
  return ids;
}

}  // namespace

bool is_timed_trigger(const json& automation) {
  const std::string type = trigger_type(automation);
  return type == "trial_reminder" || type == "task_overdue" || type == "no_reply" || type == "inactive";
}

void reset_timed_scan_pacing() { g_next_timed_pass_at = 0; }

void scan_timed_automations(Db& db, bool is_demo) {
  std::vector<json> timed;
  try {
    for (json& a : query_rows(db, "SELECT * FROM automations WHERE enabled = 1 ORDER BY id"))
      if (is_timed_trigger(a)) timed.push_back(std::move(a));
  } catch (const std::exception& e) {
    std::cerr << "[crm] timed automations: " << e.what() << std::endl;
    return;
  }
  if (timed.empty()) return;
  const int64_t clock = now_seconds();
  if (is_demo) {
    if (g_next_timed_pass_at == 0) {
      g_next_timed_pass_at = clock + 75;
      return;
    }
    if (clock < g_next_timed_pass_at) return;
  }
  const int64_t cap = is_demo ? 1 : 25;
  try {
    const double speed = static_cast<double>(demo_speed_factor(db));
    const std::string day_guard = days_ago(1);
    for (const json& a : timed) {
      const auto ids = qualifying_leads(db, a, trigger_type(a), cap, speed, day_guard);
      bool ran = false;
      for (int64_t lead_id : ids) {
        try {
          run_automation(db, a, lead_id, std::nullopt);
          ran = true;
        } catch (const std::exception& e) {
          const auto name = a.find("name");
          std::cerr << "[crm] automation " << (name != a.end() && name->is_string() ? name->get<std::string>() : "")
                    << ": " << e.what() << std::endl;
        }
      }
      if (is_demo && ran) {
        g_next_timed_pass_at = clock + engine_uniform(240, 360);
        return;
      }
    }
  } catch (const std::exception& e) {
    std::cerr << "[crm] timed automations: " << e.what() << std::endl;
  }
}

}  // namespace crm
