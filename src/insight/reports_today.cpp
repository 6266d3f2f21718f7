// reports.today: a manager's day at a glance (own figures; the whole desk for leadership),
// with the one tip that matters most now. Reads only; a fixed number of small queries.
#include <algorithm>
#include <unordered_set>

#include "core/desk.h"
#include "core/tasks.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/rows.h"
#include "db/settings.h"
#include "insight/insight.h"
#include "insight/reports.h"
#include "insight/reports_parts.h"

namespace crm {

namespace {

// A number of minutes as the queue writes waits: "7 min", "2 h", "1 day", "3 days".
std::string wait_words(int64_t m) {
  if (m < 60) return std::to_string(std::max<int64_t>(m, 1)) + " min";
  if (m < 1440) return std::to_string(m / 60) + " h";
  if (m < 2880) return "1 day";
  return std::to_string(m / 1440) + " days";
}

// The first-response target in minutes: 2 or more as set, 0 and 1 as 1, anything else 5.
int64_t first_response_target(Db& db) {
  const json settings = effective_settings(db);
  const std::optional<int64_t> m =
      settings.contains("first_response_minutes") ? as_whole(settings["first_response_minutes"]) : std::nullopt;
  if (!m || *m < 0) return 5;
  return std::max<int64_t>(*m, 1);
}

// A condition added to a query for an agent's scope, with its parameter appended.
struct Scope {
  std::optional<int64_t> user;  // none for leadership
  std::string where(const std::string& column, Params& params) const {
    if (!user) return "";
    params.emplace_back(*user);
    return " AND " + column + " = ?" + std::to_string(params.size());
  }
  std::string own_or_free(const std::string& column, Params& params) const {
    if (!user) return "";
    params.emplace_back(*user);
    const std::string n = std::to_string(params.size());
    return " AND (" + column + " = ?" + n + " OR " + column + " IS NULL)";
  }
};

int64_t count_of(Db& db, const std::string& sql, Params params, const Scope& scope, const std::string& column) {
  const std::string cond = scope.where(column, params);
  return std::max<int64_t>(0, query_int(db, sql + cond, params));
}

constexpr size_t kWaitingCap = 8;

// The row of one waiting lead as the screens get it, with the lead's newest message.
std::optional<json> waiting_row(Db& db, int64_t lead_id, int64_t last_id, json row) {
  auto last = query_optional_row(
      db, "SELECT m.*, u.full_name AS user_name FROM messages m LEFT JOIN users u ON u.id = m.user_id WHERE m.id = ?1",
      {last_id});
  if (!last) return std::nullopt;
  json channels = json::array();
  const std::string joined = as_text(row["channels"]);
  for (size_t at = 0; !joined.empty() && at <= joined.size();) {
    const size_t comma = std::min(joined.find(',', at), joined.size());
    channels.push_back(joined.substr(at, comma - at));
    at = comma + 1;
  }
  row["channels"] = channels;
  row["last"] = std::move(*last);
  return row;
}

const char* const WAITING_COLUMNS =
    "l.id AS lead_id, l.full_name AS lead_name, l.phone AS lead_phone, s.name AS stage_name, s.color AS stage_color, "
    "l.owner_id, u.full_name AS owner_name, l.app_installed, ";
const char* const WAITING_CHANNELS =
    "(SELECT group_concat(DISTINCT x.channel) FROM messages x WHERE x.lead_id = l.id) AS channels";

// Every lead with unseen messages read at once, for times the walk below cannot order.
json waiting_rows_read_whole(Db& db, const Scope& scope) {
  Params params;
  const std::string cond = scope.where("l.owner_id", params);
  std::vector<json> rows = query_rows(
      db,
      std::string("SELECT ") + WAITING_COLUMNS + "w.unread, " + WAITING_CHANNELS +
          ", (SELECT x.id FROM messages x WHERE x.lead_id = l.id ORDER BY x.created_at DESC, x.id DESC LIMIT 1) AS "
          "last_id, (SELECT x.created_at FROM messages x WHERE x.lead_id = l.id ORDER BY x.created_at DESC, x.id DESC "
          "LIMIT 1) AS last_at FROM (SELECT lead_id, COUNT(*) AS unread FROM messages WHERE direction = 'in' AND seen "
          "= 0 GROUP BY lead_id) w JOIN leads l ON l.id = w.lead_id JOIN stages s ON s.id = l.stage_id LEFT JOIN users "
          "u ON u.id = l.owner_id WHERE 1 = 1" +
          cond + " ORDER BY l.id",
      params);
  // Newest message first; a row without a readable time goes last.
  std::stable_sort(rows.begin(), rows.end(), [](const json& a, const json& b) {
    const json& x = a["last_at"];
    const json& y = b["last_at"];
    if (x.is_string() != y.is_string()) return x.is_string();
    return x.is_string() && x.get_ref<const std::string&>() > y.get_ref<const std::string&>();
  });
  json kept = json::array();
  for (json& r : rows) {
    if (kept.size() == kWaitingCap) break;
    const std::optional<int64_t> last_id = as_whole(r["last_id"]);
    r.erase("last_id");
    r.erase("last_at");
    if (!last_id) continue;
    const int64_t lead_id = as_whole(r["lead_id"]).value_or(0);
    if (auto row = waiting_row(db, lead_id, *last_id, std::move(r))) kept.push_back(std::move(*row));
  }
  return kept;
}

// Leads with unseen family messages, the one with the newest message (any direction) first,
// ties by the lower lead id. The desk's messages are walked newest first (the messages_created
// index), so that only the leads near the top are looked at: a lead's first message met is its
// newest. A time stored as anything but text sends the whole read instead.
json waiting_rows(Db& db, const Scope& scope) {
  struct Candidate {
    int64_t lead_id, last_id;
    std::string last_at;
  };
  std::vector<Candidate> found;
  {
    Params params;
    const std::string cond = scope.where("l.owner_id", params);
    const std::string waiting_sql =
        "SELECT 1 FROM leads l JOIN stages s ON s.id = l.stage_id WHERE l.id = ?" + std::to_string(params.size() + 1) +
        " AND EXISTS (SELECT 1 FROM messages m WHERE m.lead_id = l.id AND m.direction = 'in' AND m.seen = 0)" + cond;
    RowCursor walk(db, "SELECT lead_id, id, created_at FROM messages ORDER BY created_at DESC, lead_id DESC, id DESC");
    std::unordered_set<int64_t> seen;
    while (walk.next()) {
      const std::optional<std::string_view> at = walk.text(2);
      if (!at) return waiting_rows_read_whole(db, scope);
      if (found.size() >= kWaitingCap && *at < found[kWaitingCap - 1].last_at) break;
      const std::optional<int64_t> lead = walk.integer(0);
      if (!lead || !seen.insert(*lead).second) continue;
      Params with_lead = params;
      with_lead.emplace_back(*lead);
      if (query_optional_row(db, waiting_sql, with_lead))
        found.push_back({*lead, walk.integer(1).value_or(0), std::string(*at)});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return a.last_at != b.last_at ? a.last_at > b.last_at : a.lead_id < b.lead_id;
  });
  json kept = json::array();
  for (const Candidate& c : found) {
    if (kept.size() == kWaitingCap) break;
    auto row = query_optional_row(
        db,
        std::string("SELECT ") + WAITING_COLUMNS +
            "(SELECT COUNT(*) FROM messages m WHERE m.lead_id = l.id AND m.direction = 'in' AND m.seen = 0) AS "
            "unread, " +
            WAITING_CHANNELS +
            " FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN users u ON u.id = l.owner_id WHERE l.id = ?1",
        {c.lead_id});
    if (!row) continue;
    if (auto full = waiting_row(db, c.lead_id, c.last_id, std::move(*row))) kept.push_back(std::move(*full));
  }
  return kept;
}

json tip(const std::string& id, const std::string& tone, const std::string& title, const std::string& detail,
         const std::string& metric, const std::string& label, const std::string& route) {
  return {{"id", id},         {"tone", tone},     {"title", title},
          {"detail", detail}, {"metric", metric}, {"action", {{"label", label}, {"route", route}}}};
}

json pick_tip(Db& db, const std::vector<QueueItem>& queue_items, const Scope& scope, int64_t overdue,
              const std::string& now_text, int64_t now) {
  const int64_t target = first_response_target(db);
  int64_t waiting = 0, longest = 0;
  for (const QueueItem& item : queue_items) {
    if (item.kind != "new") continue;
    const int64_t w = item.wait_minutes;
    if (w <= target) continue;
    ++waiting;
    longest = std::max(longest, w);
  }
  if (waiting >= 1)
    return tip("waiting-new", "danger",
               waiting == 1 ? "1 new lead is waiting for a first call"
                            : std::to_string(waiting) + " new leads are waiting for a first call",
               "The longest has waited " + wait_words(longest) + ". Families rung within " + std::to_string(target) +
                   " minutes of asking enrol far more often.",
               waiting == 1 ? "1 lead" : std::to_string(waiting) + " leads", "Open the call queue", "/calls");

  if (overdue > 0) {
    Params params{now_text};
    const std::string cond = scope.where("assignee_id", params);
    const std::optional<std::string> oldest =
        query_text(db, "SELECT MIN(due_at) FROM tasks WHERE done_at IS NULL AND due_at < ?1" + cond, params);
    const std::optional<int64_t> due = oldest ? parse_instant(*oldest) : std::nullopt;
    const int64_t late = due ? std::max<int64_t>(0, (now - *due) / 60) : 0;
    return tip(
        "overdue-follow-ups", "warning",
        overdue == 1 ? "1 follow-up is overdue" : std::to_string(overdue) + " follow-ups are overdue",
        "The oldest is " + wait_words(late) + " late. A promise kept late still beats a new call: clear these first.",
        overdue == 1 ? "1 follow-up" : std::to_string(overdue) + " follow-ups", "Open follow-ups", "/tasks");
  }

  Params params;
  const std::string cond = scope.own_or_free("l.owner_id", params);
  auto lead = query_optional_row(db,
                                 std::string(LEAD_SELECT) +
                                     " WHERE s.kind = 'open' AND l.temperature = 'hot' AND COALESCE(l.do_not_contact, "
                                     "0) = 0" +
                                     cond + " ORDER BY l.score DESC, l.id LIMIT 1",
                                 params);
  if (!lead) return nullptr;
  std::string about;
  for (const char* k : {"stage_name", "course_name"}) {
    const std::string part = as_text((*lead)[k]);
    if (part.empty()) continue;
    if (!about.empty()) about += " · ";
    about += part;
  }
  const std::optional<int64_t> contact = (*lead)["last_contact_at"].is_string()
                                             ? parse_instant((*lead)["last_contact_at"].get<std::string>())
                                             : std::nullopt;
  const std::string contact_text =
      contact ? "Last contact " + wait_words(std::max<int64_t>(0, (now - *contact) / 60)) + " ago."
              : "Nobody has spoken to them yet.";
  return tip("call-first", "primary", "Call " + as_text((*lead)["full_name"]) + " first",
             "The warmest lead you have: " + about + ". " + contact_text,
             std::to_string(clamped_int(*lead, "score", 0, INT64_MAX, 0)), "Open lead",
             "/leads?lead=" + std::to_string(as_whole((*lead)["id"]).value_or(0)));
}

}  // namespace

// The open stages first, then each one's hot leads from the index by temperature and stage:
// joined to the stages, the count read every hot lead there is, the many won ones too.
const char* const TODAY_HOT_LEADS_SQL =
    "SELECT COUNT(*) FROM leads l WHERE l.temperature = 'hot' AND l.stage_id IN (SELECT id FROM stages WHERE kind = "
    "'open')";

namespace {

// The instants the home screen counts from: now, the working day's bounds and the month's start.
struct TodayWindow {
  std::string now, day_start, day_end, month_start;
};

TodayWindow today_window(int64_t now) {
  const int64_t midnight = local_midnight(now);
  const LocalDate today = civil_from_days((midnight + kLocalOffsetSeconds) / 86400);
  const int64_t month_start = days_from_civil(today.year, today.month, 1) * 86400 - kLocalOffsetSeconds;
  return {iso_from_epoch(now), iso_from_epoch(midnight), iso_from_epoch(midnight + 86400), iso_from_epoch(month_start)};
}

// The day's figures: calls and talk time since midnight, the goals, the follow-ups due and
// overdue, the new, hot and enrolled leads and the unread messages, for the scope's person.
json today_stats(Db& db, const json& user, const Scope& scope, const TodayWindow& w) {
  const bool leadership = !scope.user;
  json stats = json::object();
  {
    Params params{w.day_start};
    const std::string cond = scope.where("user_id", params);
    const json row = query_row(db,
                               "SELECT COUNT(*) AS n, COALESCE(SUM(duration_sec), 0) AS seconds FROM calls WHERE "
                               "direction = 'out' AND outcome IS NOT NULL AND started_at >= ?1" +
                                   cond,
                               params);
    stats["calls_today"] = clamped_int(row, "n", 0, INT64_MAX, 0);
    stats["talk_minutes"] =
        std::max<int64_t>(0, reports::round_whole(static_cast<double>(json_to_int(row["seconds"])) / 60.0));
  }
  if (leadership) {
    const json sums = query_row(db,
                                "SELECT SUM(daily_call_goal) AS calls, SUM(monthly_enrol_goal) AS enrol FROM users "
                                "WHERE active = 1 AND role = 'agent'");
    stats["call_goal"] = clamped_int(sums, "calls", 0, INT64_MAX, 0);
    stats["enrol_goal"] = clamped_int(sums, "enrol", 0, INT64_MAX, 0);
  } else {
    auto goal = [&](const char* k) {
      const std::optional<int64_t> g = user.contains(k) ? as_whole(user[k]) : std::nullopt;
      return g && *g >= 1 ? *g : 0;
    };
    stats["call_goal"] = goal("daily_call_goal");
    stats["enrol_goal"] = goal("monthly_enrol_goal");
  }
  stats["tasks_due"] = count_of(db, "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at >= ?1 AND due_at < ?2",
                                {w.day_start, w.day_end}, scope, "assignee_id");
  stats["tasks_overdue"] =
      count_of(db, "SELECT COUNT(*) FROM tasks WHERE done_at IS NULL AND due_at < ?1", {w.now}, scope, "assignee_id");
  const std::string leads_from = "SELECT COUNT(*) FROM leads l JOIN stages s ON s.id = l.stage_id WHERE ";
  stats["new_leads"] = count_of(db, leads_from + "s.key = 'new'", {}, scope, "l.owner_id");
  stats["hot_leads"] = count_of(db, TODAY_HOT_LEADS_SQL, {}, scope, "l.owner_id");
  stats["enrolled_month"] =
      count_of(db, leads_from + "s.kind = 'won' AND l.stage_changed_at >= ?1", {w.month_start}, scope, "l.owner_id");
  stats["unread"] =
      leadership ? count_of(db, "SELECT COUNT(*) FROM messages WHERE direction = 'in' AND seen = 0", {}, scope, "")
                 : count_of(db,
                            "SELECT COUNT(*) FROM messages m JOIN leads l ON l.id = m.lead_id WHERE "
                            "m.direction = 'in' AND m.seen = 0",
                            {}, scope, "l.owner_id");
  return stats;
}

}  // namespace

Answer today_report(OpContext& ctx) {
  const std::optional<int64_t> user_id = signed_in_user_id(ctx);
  if (!user_id) throw unauthorized();
  Db& db = ctx.db;
  const json& user = *ctx.user;
  const bool leadership = as_text(user.value("role", json())) == "admin";
  const Scope scope{leadership ? std::nullopt : user_id};

  const int64_t now = now_seconds();
  const TodayWindow window = today_window(now);
  const std::string &now_text = window.now, &day_end = window.day_end;
  const json stats = today_stats(db, user, scope, window);
  const int64_t overdue = stats.at("tasks_overdue").get<int64_t>();

  const std::vector<QueueItem> queue_items = call_queue(db, scope.user);
  JsonWriter queue;
  write_queue(
      queue, db,
      std::vector<QueueItem>(queue_items.begin(), queue_items.begin() + std::min<size_t>(queue_items.size(), 8)));

  JsonWriter tasks;
  {
    Params params{day_end};
    const std::string cond = scope.where("t.assignee_id", params);
    write_rows(tasks, db,
               std::string(TASK_SELECT) + " WHERE t.done_at IS NULL AND t.due_at < ?1" + cond +
                   " ORDER BY t.due_at, t.id LIMIT 30",
               params);
  }
  JsonWriter new_leads;
  {
    Params params;
    const std::string cond = scope.own_or_free("l.owner_id", params);
    write_rows(
        new_leads, db,
        std::string(LEAD_SELECT) + " WHERE s.key = 'new'" + cond + " ORDER BY l.created_at DESC, l.id DESC LIMIT 8",
        params);
  }
  JsonWriter recent;
  {
    Params params;
    const std::string cond = scope.where("a.user_id", params);
    write_rows(recent, db,
               "SELECT a.*, l.full_name AS lead_name, u.full_name AS user_name FROM activities a JOIN leads l "
               "ON l.id = a.lead_id LEFT JOIN users u ON u.id = a.user_id WHERE 1 = 1" +
                   cond + " ORDER BY a.created_at DESC, a.id DESC LIMIT 12",
               params);
  }
  const json waiting = waiting_rows(db, scope);
  const json tip = pick_tip(db, queue_items, scope, overdue, now_text, now);

  // The members in the order of their keys.
  JsonWriter reply;
  reply.open('{');
  reply.key("new_leads").raw(new_leads.out);
  reply.key("queue").raw(queue.out);
  reply.key("recent").raw(recent.out);
  reply.key("stats").value(stats);
  reply.key("tasks").raw(tasks.out);
  reply.key("tip").value(tip);
  reply.key("user").value(user);
  reply.key("waiting").value(waiting);
  reply.close('}');
  return Answer::written(std::move(reply.out));
}

// The reports hold the writing connection's lock although they only read: their large reads
// then run side by side on read connections that see exactly what it sees (run_reads).
const OpTable& reports_operations() {
  static const OpTable arms = {
      {"reports.today", {[](OpContext& c, const json&) { return today_report(c); }}},
      {"reports.overview", {overview_report}},
  };
  return arms;
}

json reports_op(OpContext& ctx, const std::string& op, const json& args) {
  return run_op(reports_operations(), ctx, op, args).value();
}

}  // namespace crm
