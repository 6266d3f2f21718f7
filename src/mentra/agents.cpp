/*
 * Turns the calls, messages, leads and tasks of a time window into figures per person, and those
 * into a score from 0 to 100. kpis_by_user gathers the figures with grouped statements, for one
 * user or for the active agents as Who says, and agent_score_formula weighs them against the call
 * goal and the top call count. The metrics functions also read the window before and the call
 * reviews, which metrics_of joins into rubric means, a daily trend and a previous score. A window
 * includes its start and excludes its end.
 */
#include "mentra/agents.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "db/clock.h"
#include "db/schema.h"
#include "mentra/helpers.h"
#include "mentra/review.h"
#include "mentra/review_text.h"
#include "mentra/rows.h"

namespace crm {

using review::round_whole;

namespace {

// Sorts its own copy. An even count gives the mean of the middle two, cut to a whole number: 3 and
// 6 give 4.
int64_t median_floor(std::vector<int64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A column of an aggregate read as a whole number: reals rounded half away from zero.
int64_t column_int(const json& row, const std::string& key) { return json_int(row, key); }

// Keeps the window between one day and a year for agent_score and agent_scores.
int64_t clamp_days(int64_t days) { return std::clamp<int64_t>(days, 1, 365); }

// As many rubric entries as ours has are read one member at a time, from the index.
constexpr int64_t kRubricEntries = static_cast<int64_t>(review::kRubric.size());
// review_sums reads this many key and score pairs from fixed columns, so a rubric that changes
// size without review_figures stops the build.
static_assert(kRubricEntries == review_figures::kRubricEntries);

// Kept as a sum and a count, so that metrics_of divides only once, when all of the day's calls are
// in.
struct DayMean {
  int64_t sum = 0;
  int64_t count = 0;
};

// What one person's reviewed calls of a period add up to.
struct ReviewSums {
  int64_t read = 0;
  int64_t discovery_skipped = 0;
  int64_t price_first = 0;
  int64_t agent_words = 0;
  int64_t client_words = 0;
  std::vector<std::pair<std::string, double>> rubric;  // by key, in the order first seen
  std::map<int64_t, DayMean> days;                     // by local day number

  // Adds up marks by key with a linear search, which suits a handful of keys. metrics_of later
  // divides the sums by the number of reviews.
  void add_mark(std::string_view key, double mark) {
    for (auto& [k, sum] : rubric)
      if (k == key) {
        sum += mark;
        return;
      }
    rubric.emplace_back(std::string(key), mark);
  }
};

}  // namespace

namespace {

// Whose figures a pass reads: the one user bound to ?1, or every active agent at once, each
// statement grouped by person so that a team costs one statement per figure, not one per agent.
// The window is ?2 and ?3 either way (?1 then stands unused).
struct Who {
  std::optional<int64_t> user;

  // The column name goes into the SQL text itself, so it must be a literal from this code and
  // never input.
  std::string in(const char* column) const {
    return std::string(column) + (user ? " = ?1" : " IN (SELECT id FROM users WHERE role = 'agent' AND active = 1)");
  }
  // Binding 0 for a team keeps ?2 and ?3 in their places. SQLite numbers parameters up to the
  // highest one used, so ?1 can be bound even when the text does not mention it.
  Params params(const std::string& from, const std::string& to) const { return {user.value_or(0), from, to}; }
};

using KpisByUser = std::map<int64_t, AgentKpis>;

// Each row's `id` column names the person whose figures it carries.
template <typename Fn>
void each_user_row(Db& db, const std::string& sql, const Params& params, KpisByUser& out, Fn fn) {
  // The first row for a person creates their entry, and each statement fills only its own fields.
  // Someone with no row in any statement is missing from the map, which the callers must allow
  // for.
  for (const json& row : query_rows(db, sql, params)) fn(out[json_int(row, "id")], row);
}

// Fills one map from a series of statements, each grouped by person. Times are compared as text,
// so `from` and `to` must be written in the same format as the stored ones.
KpisByUser kpis_by_user(Db& db, const Who& who, const std::string& from, const std::string& to) {
  const Params window = who.params(from, to);
  KpisByUser out;
  // A lead counts once for its owner when the owner touched it in the window in any of the
  // three ways; each way is one seek in its index, so no touches are gathered and sorted.
  each_user_row(db,
                "SELECT l.owner_id AS id, COUNT(*) AS n FROM leads l INDEXED BY leads_owner WHERE " +
                    who.in("l.owner_id") +
                    " AND (EXISTS (SELECT 1 FROM activities a INDEXED BY activities_lead_user WHERE a.lead_id = l.id"
                    " AND a.user_id = l.owner_id AND a.created_at >= ?2 AND a.created_at < ?3)"
                    " OR EXISTS (SELECT 1 FROM calls c INDEXED BY calls_lead_user WHERE c.lead_id = l.id"
                    " AND c.user_id = l.owner_id AND c.started_at >= ?2 AND c.started_at < ?3)"
                    " OR EXISTS (SELECT 1 FROM messages m INDEXED BY messages_lead_user_out WHERE m.lead_id = l.id"
                    " AND m.user_id = l.owner_id AND m.direction = 'out' AND m.created_at >= ?2 AND m.created_at < ?3))"
                    " GROUP BY l.owner_id",
                window, out, [](AgentKpis& k, const json& row) { k.leads_handled = column_int(row, "n"); });

  const std::string answered = ANSWERED_OUTCOMES;
  // The review's figures come from the index that holds them (see review_figures).
  const std::string reviewed = review_figures::reviewed();
  // Only calls with an outcome count. A CASE without ELSE gives NULL, which AVG skips, so
  // unanswered or zero-length calls do not pull down the average length, nor unreviewed ones the
  // quality. Adherence is the mean of each call's own percentage: 3 of 4 steps and 1 of 2 give
  // 62.5, stored as 63.
  each_user_row(
      db,
      "SELECT user_id AS id, COUNT(*) AS calls, COALESCE(SUM(duration_sec), 0) AS seconds,"
      " COALESCE(SUM(CASE WHEN outcome IN " +
          answered +
          " THEN 1 ELSE 0 END), 0) AS answered,"
          " COALESCE(AVG(CASE WHEN outcome IN " +
          answered +
          " AND duration_sec > 0 THEN duration_sec END), 0) AS average,"
          " COALESCE(SUM(" +
          reviewed +
          "), 0) AS reviewed,"
          " COALESCE(AVG(CASE WHEN " +
          reviewed + " = 1 THEN " + review_figures::value("$.score") +
          " END), 0) AS quality,"
          " COALESCE(AVG(CASE WHEN " +
          reviewed +
          " = 1 AND steps_total > 0"
          " THEN 100.0 * " +
          review_figures::steps_done() +
          " / steps_total END), 0) AS adherence"
          " FROM calls INDEXED BY calls_review_figures WHERE " +
          who.in("user_id") + " AND outcome IS NOT NULL AND started_at >= ?2 AND started_at < ?3 GROUP BY user_id",
      window, out, [](AgentKpis& k, const json& calls) {
        k.calls = column_int(calls, "calls");
        k.reviewed = column_int(calls, "reviewed");
        k.avg_call_sec = column_int(calls, "average");
        k.avg_call_score = column_int(calls, "quality");
        k.script_adherence = column_int(calls, "adherence");
        k.talk_minutes = round_whole(static_cast<double>(column_int(calls, "seconds")) / 60.0);
        // Guards the division; 7 answered of 9 calls give 78.
        if (k.calls >= 1)
          k.answered_rate =
              round_whole(static_cast<double>(column_int(calls, "answered")) / static_cast<double>(k.calls) * 100.0);
      });

  each_user_row(db,
                "SELECT user_id AS id, COUNT(*) AS n FROM messages WHERE " + who.in("user_id") +
                    " AND direction = 'out' AND created_at >= ?2 AND created_at < ?3 GROUP BY user_id",
                window, out, [](AgentKpis& k, const json& row) { k.messages = column_int(row, "n"); });

  // Each new lead's first touch by its owner: a seek by lead and owner in each kind's index,
  // which reads no rows (the per-person indexes would walk all of the person's rows per lead).
  // The leads are visited in id order, so that the seeks walk each index forwards.
  std::map<int64_t, std::vector<int64_t>> samples;
  // SQLite's MIN of several arguments is NULL as soon as one of them is, so a kind without a touch
  // stands as '9999', which sorts after real timestamps. NULLIF turns it back to NULL when all
  // three kinds lack one. The window limits when the lead was created, not when it was touched.
  for (const json& row :
       query_rows(db,
                  "WITH l AS MATERIALIZED (SELECT id, owner_id, created_at FROM leads INDEXED BY leads_owner_created"
                  " WHERE " +
                      who.in("owner_id") +
                      " AND created_at >= ?2 AND created_at < ?3 ORDER BY id)"
                      " SELECT l.owner_id AS id, l.created_at AS created_at, NULLIF(MIN(COALESCE((SELECT"
                      " MIN(started_at) FROM calls c INDEXED BY calls_lead_user WHERE c.lead_id = l.id"
                      " AND c.user_id = l.owner_id), '9999'), COALESCE((SELECT MIN(created_at) FROM messages m"
                      " INDEXED BY messages_lead_user_out WHERE m.lead_id = l.id AND m.user_id = l.owner_id"
                      " AND m.direction = 'out'), '9999'), COALESCE((SELECT MIN(created_at) FROM activities a"
                      " INDEXED BY activities_lead_user WHERE a.lead_id = l.id AND a.user_id = l.owner_id"
                      " AND a.kind IN ('call','sms','email','app')), '9999')), '9999') AS first_at FROM l",
                  window)) {
    const auto first = row.find("first_at");
    // A lead its owner has not touched yet is no sample, so it neither lengthens the median nor
    // counts as measured.
    if (first == row.end() || !first->is_string()) continue;
    const auto created = rfc3339_seconds(json_str(row, "created_at"));
    const auto touched = rfc3339_seconds(first->get_ref<const std::string&>());
    // Stays 0 when either time cannot be parsed, and the lead still counts as a sample.
    int64_t minutes = 0;
    // Whole minutes, rounded down: 119 seconds count as 1. A touch dated before the lead was
    // created counts as 0.
    if (created && touched) minutes = std::max<int64_t>((*touched - *created) / 60, 0);
    samples[json_int(row, "id")].push_back(minutes);
  }
  for (auto& [id, values] : samples) {
    AgentKpis& k = out[id];
    // The size is read before the next line moves the vector away.
    k.responses_measured = static_cast<int64_t>(values.size());
    k.response_minutes = median_floor(std::move(values));
  }

  // Counts leads that stand in a won stage now and entered it within the window. Revenue is the
  // value times the course's months, or times 1 without a course: 200 over 6 months adds 1200. The
  // LEFT JOIN keeps leads that have no course.
  each_user_row(
      db,
      "SELECT l.owner_id AS id, COUNT(*) AS enrolled, COALESCE(SUM(l.value * COALESCE(c.duration_months, 1)),"
      " 0) AS revenue FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN courses c ON c.id = l.course_id"
      " WHERE " +
          who.in("l.owner_id") +
          " AND s.kind = 'won' AND l.stage_changed_at >= ?2 AND l.stage_changed_at < ?3 GROUP BY l.owner_id",
      window, out, [](AgentKpis& k, const json& won) {
        k.enrolled = column_int(won, "enrolled");
        k.revenue = column_int(won, "revenue");
      });
  // Needs both leads_handled and enrolled, so it runs after their statements. Taking the larger as
  // the base keeps the rate at 100 or below: 2 enrolled of 8 handled give 25, while 3 enrolled
  // with 1 handled give 100 rather than 300.
  for (auto& [id, k] : out) {
    const int64_t base = std::max(k.leads_handled, k.enrolled);
    if (base >= 1) k.conversion = round_whole(static_cast<double>(k.enrolled) / static_cast<double>(base) * 100.0);
  }

  each_user_row(db,
                "SELECT assignee_id AS id, COUNT(*) AS n FROM tasks WHERE " + who.in("assignee_id") +
                    " AND done_at >= ?2 AND done_at < ?3 GROUP BY assignee_id",
                window, out, [](AgentKpis& k, const json& row) { k.tasks_done = column_int(row, "n"); });
  // Open and past due now, whatever the window: ?2 is the current instant.
  const Params overdue = {who.user.value_or(0), now_iso()};
  // Since the window plays no part, the current and the earlier figures of a person carry the same
  // overdue count, and it does not move one score against the other.
  each_user_row(db,
                "SELECT assignee_id AS id, COUNT(*) AS n FROM tasks WHERE " + who.in("assignee_id") +
                    " AND done_at IS NULL AND due_at < ?2 GROUP BY assignee_id",
                overdue, out, [](AgentKpis& k, const json& row) { k.tasks_overdue = column_int(row, "n"); });
  return out;
}

}  // namespace

// Looks up the one user whatever their role or active flag, unlike the team form. Someone without
// rows gets default figures.
AgentKpis agent_kpis(Db& db, int64_t user_id, const std::string& from, const std::string& to) {
  const KpisByUser all = kpis_by_user(db, Who{user_id}, from, to);
  const auto it = all.find(user_id);
  return it == all.end() ? AgentKpis{} : it->second;
}

// The largest number of finished calls by any one user, with no filter on role or active flag. A
// window without calls gives 0, which switches off the team part of agent_score_formula.
int64_t top_call_count(Db& db, const std::string& from, const std::string& to) {
  return query_int(db,
                   "SELECT COALESCE(MAX(n), 0) FROM (SELECT COUNT(*) AS n FROM calls WHERE outcome IS NOT NULL"
                   " AND started_at >= ?1 AND started_at < ?2 GROUP BY user_id)",
                   {from, to});
}

int64_t agent_score_formula(const AgentKpis& k, int64_t daily_goal, int64_t days, int64_t top_calls) {
  // Without a measured response the part stands at 0.09 of its 0.15, so having no new leads
  // neither earns full marks nor costs them all.
  double r = 0.09;
  if (k.responses_measured != 0) {
    const double m = static_cast<double>(k.response_minutes);
    // Full marks up to 5 minutes, then a straight fall: 16 minutes give 0.15 * (1 - 11/55) = 0.12,
    // and from 60 minutes on nothing is left.
    if (m <= 5) r = 0.15;
    else if (m > 59) r = 0;
    else r = 0.15 * (1 + (m - 5) / -55.0);
  }
  // Full at a conversion of 30 percent; 15 percent gives 0.125.
  const double s = 0.25 * std::min(1.0, static_cast<double>(k.conversion) / 30.0);
  // Without reviews the part is 0.2, the same as an average review of 50.
  const double q = k.reviewed > 0 ? 0.4 * (static_cast<double>(k.avg_call_score) / 100.0) : 0.2;
  // Each overdue task takes an eighth of this part, so 2 leave 0.075 and 8 or more leave nothing.
  const double f = 0.1 * (1 - std::min(1.0, 0.125 * static_cast<double>(k.tasks_overdue)));
  const double calls = static_cast<double>(k.calls);
  double a_goal = 0, a_team = 0;
  // The goal is per day, on six days of seven. 30 calls in 7 days against a goal of 10 are 30 / 6
  // / 10 = 0.5. The inner max keeps a one-day window from counting as less than one day. A goal of
  // 0 leaves this part out.
  if (daily_goal > 0)
    a_goal =
        std::min(1.0, calls / std::max(1.0, 6.0 * static_cast<double>(days) / 7.0) / static_cast<double>(daily_goal));
  // Matching the top caller is worth at most 0.9, so only reaching one's own goal fills the
  // activity part. With 30 calls against a top of 40 this gives 0.675, which beats the 0.5 above.
  if (top_calls > 0) a_team = 0.9 * std::min(1.0, calls / static_cast<double>(top_calls));
  const double a = 0.1 * std::max(a_goal, a_team);
  // Floating-point sums depend on their order, so rearranging these additions could tip a total
  // near a half to another whole score.
  double sum = s + q;
  sum += r;
  sum += f;
  sum += a;
  return std::clamp<int64_t>(round_whole(sum * 100), 0, 100);
}

// Scores one user. The figures and the top call count must come from the same window, or the share
// of the top caller means nothing.
AgentScore agent_score(Db& db, int64_t user_id, int64_t days) {
  days = clamp_days(days);
  const std::string from = days_ago(days), to = now_iso();
  const int64_t goal = query_int(db, "SELECT daily_call_goal FROM users WHERE id = ?1", {user_id});
  const AgentKpis k = agent_kpis(db, user_id, from, to);
  const int64_t score = agent_score_formula(k, goal, days, top_call_count(db, from, to));
  return {score, grade_letter(static_cast<double>(score))};
}

// Gives the scores of all active agents from one pass of kpis_by_user and one top count, instead
// of repeating both for each agent.
std::map<int64_t, AgentScore> agent_scores(Db& db, int64_t days) {
  days = clamp_days(days);
  const std::string from = days_ago(days), to = now_iso();
  const KpisByUser all = kpis_by_user(db, Who{}, from, to);
  const int64_t top = top_call_count(db, from, to);
  std::map<int64_t, AgentScore> out;
  for (const json& row :
       query_rows(db, "SELECT id, daily_call_goal FROM users WHERE role = 'agent' AND active = 1 ORDER BY id")) {
    const int64_t id = json_int(row, "id");
    const auto it = all.find(id);
    // An agent absent from the map is still scored: with all figures at zero the formula gives 9 +
    // 20 + 10 = 39, not 0.
    const int64_t score = agent_score_formula(it == all.end() ? AgentKpis{} : it->second,
                                              json_to_int(row.at("daily_call_goal")), days, top);
    out[id] = {score, grade_letter(static_cast<double>(score))};
  }
  return out;
}

namespace {

// A period of `days` days ending now and the one before it, with the team's top call count of each.
struct Period {
  int64_t days = 0;
  std::string from, to, before;
  int64_t top_now = 0, top_before = 0;

  // With d = 7 the current window is the last seven days and the earlier one the seven before.
  // They meet at `from`, which belongs to the current one only, so nothing is counted twice. Built
  // once, so that all agents of a list are measured over the same instants.
  Period(Db& db, int64_t d) : days(d), from(days_ago(d)), to(now_iso()), before(days_ago(2 * d)) {
    top_now = top_call_count(db, from, to);
    top_before = top_call_count(db, before, from);
  }
};

// A JSON number read from the index as json_number_int reads it; 0 for anything else.
int64_t number_int(const RowReader& rows, int col) {
  if (rows.type(col) == SQLITE_INTEGER) return rows.integer(col);
  if (rows.type(col) == SQLITE_FLOAT) return json_number_int(json(rows.real(col)));
  return 0;
}

// Checks the type first, so a mark stored as text counts as 0, as it does where review_sums parses
// the rubric itself.
double number_real(const RowReader& rows, int col) {
  const int type = rows.type(col);
  return type == SQLITE_INTEGER || type == SQLITE_FLOAT ? rows.real(col) : 0.0;
}

using SumsByUser = std::map<int64_t, ReviewSums>;

// Every reviewed call of the window (finished or not), in one pass for everyone `who` names;
// only the members the figures use are read, from the index that holds them.
SumsByUser review_sums(Db& db, const Who& who, const std::string& from, const std::string& to) {
  using namespace review_figures;
  // The loop below reads by position: user_id and started_at come first and marks() supplies
  // column 2 onwards. A change to the order in marks() must be followed in every column number
  // here.
  const std::string cols = "user_id, started_at, " + marks();
  constexpr int kEntries = 10;  // the first rubric entry's column
  RowReader rows(db, "SELECT " + cols + " FROM calls INDEXED BY calls_review_figures WHERE " + who.in("user_id") +
                         " AND " + reviewed() +
                         " = 1 AND started_at >= ?2 AND started_at < ?3 ORDER BY user_id, started_at, id");
  rows.bind(1, who.user.value_or(0));
  rows.bind(2, from);
  rows.bind(3, to);
  SumsByUser out;
  ReviewSums* sums = nullptr;
  int64_t current = 0;
  while (rows.step()) {
    const int64_t id = rows.integer(0);
    // Rows come sorted by user, so the map is searched only when the person changes. The pointer
    // stays good because std::map does not move its entries when others are added.
    if (!sums || id != current) {
      sums = &out[id];
      current = id;
    }
    ++sums->read;
    // Strictly less, so a review that lacks both figures reads as 0 and 0 and is not counted as
    // skipped.
    if (number_int(rows, 3) < number_int(rows, 4)) ++sums->discovery_skipped;
    sums->agent_words += number_int(rows, 5);
    sums->client_words += number_int(rows, 6);
    if (rows.integer(7) == 1) ++sums->price_first;
    // An entry that is not an object, or lacks its key or score, adds 0 to the empty key's sum.
    const int64_t entries = rows.integer(8);
    // The index has columns for kRubricEntries entries only, so a longer rubric is parsed from its
    // full text. The parse does not throw: broken text gives a value that is no array, and that
    // review then adds no marks.
    if (entries > kRubricEntries) {
      const json rubric = json::parse(rows.text(9), nullptr, false);
      if (rubric.is_array())
        for (const json& entry : rubric) {
          const json none;
          const json& key = entry.is_object() && entry.contains("key") ? entry["key"] : none;
          const json& mark = entry.is_object() && entry.contains("score") ? entry["score"] : none;
          sums->add_mark(key.is_string() ? key.get_ref<const std::string&>() : std::string(),
                         mark.is_number() ? mark.get<double>() : 0);
        }
    } else {
      for (int64_t i = 0; i < entries; ++i) {
        // Each entry takes two columns, key then score: entry 2 is read from columns 14 and 15.
        const int col = kEntries + 2 * static_cast<int>(i);
        sums->add_mark(rows.text(col), number_real(rows, col + 1));
      }
    }
    // A start time that cannot be parsed leaves the call out of the daily trend only; its other
    // sums are already added.
    if (const auto at = rfc3339_seconds(rows.text(1))) {
      DayMean& day = sums->days[local_day_of(*at)];
      day.sum += number_int(rows, 2);
      ++day.count;
    }
  }
  return out;
}

// Joins one person's figures, those of the window before and their review sums into the final
// metrics. It reads no tables itself, so a whole list costs no further statements per agent.
AgentMetrics metrics_of(const json& user, const Period& p, const AgentKpis& current, const AgentKpis& earlier,
                        const ReviewSums& reviews) {
  const int64_t goal = json_int(user, "daily_call_goal");
  const int64_t days = p.days;

  AgentMetrics m;
  // Copies the figures into the base part of the result. It must come before the score, which is
  // worked out from m.
  static_cast<AgentKpis&>(m) = current;
  m.user = user;
  m.score = agent_score_formula(m, goal, days, p.top_now);
  // The earlier window is measured against its own top caller but against today's goal, as only
  // the current goal is known here.
  const int64_t computed_previous = agent_score_formula(earlier, goal, days, p.top_before);

  m.reviews_read = reviews.read;
  m.discovery_skipped = reviews.discovery_skipped;
  m.price_first = reviews.price_first;
  m.agent_words = reviews.agent_words;
  m.client_words = reviews.client_words;
  const auto& day_table = reviews.days;
  // Divides by all reviews read, not by those that hold the key: a mark of 80 in one review of
  // four gives 20.
  for (const auto& [key, sum] : reviews.rubric)
    m.rubric[key] = sum / static_cast<double>(std::max<int64_t>(m.reviews_read, 1));

  const int64_t today = now_seconds();
  std::vector<std::optional<int64_t>> days_seen;
  days_seen.reserve(static_cast<size_t>(days));
  // Runs from the oldest day to today, one entry a day. A day without reviewed calls stays empty
  // rather than 0, for the carry below to fill.
  for (int64_t i = days - 1; i >= 0; --i) {
    const auto it = day_table.find(local_day_of(today - i * 86400));
    if (it == day_table.end()) days_seen.push_back(std::nullopt);
    else days_seen.push_back(it->second.sum / std::max<int64_t>(it->second.count, 1));
  }
  // Days before the first reviewed one take that day's mean, and later gaps repeat the day before
  // them: none, 60, none, 80 becomes 60, 60, 60, 80. With no reviewed day at all the trend is flat
  // at the average call score.
  int64_t carry = std::max<int64_t>(m.avg_call_score, 0);
  for (const auto& v : days_seen)
    if (v) {
      carry = *v;
      break;
    }
  m.trend.reserve(days_seen.size());
  for (const auto& v : days_seen) {
    if (v) carry = *v;
    m.trend.push_back(carry);
  }

  m.previous_score = computed_previous;
  // An idle earlier window would give a score made of the formula's neutral parts, which is no
  // fair comparison. Without reviews the previous score then equals the current one and shows no
  // change; otherwise it is estimated from the trend.
  if (earlier.calls == 0 && earlier.leads_handled == 0 && earlier.messages == 0) {
    if (m.reviews_read == 0) {
      m.previous_score = m.score;
    } else {
      // Compares the first and last third of the trend. Seven days give k = 2: if the first two
      // days average 60 and the last two 76, the rise is 16, and a score of 70 gets a previous
      // score of 54.
      const size_t k = static_cast<size_t>(std::max<int64_t>(days / 3, 1));
      double first = 0, last = 0;
      for (size_t i = 0; i < k && i < m.trend.size(); ++i) {
        first += static_cast<double>(m.trend[i]);
        last += static_cast<double>(m.trend[m.trend.size() - 1 - i]);
      }
      const int64_t rise = round_whole(last / static_cast<double>(k) - first / static_cast<double>(k));
      m.previous_score = std::clamp<int64_t>(m.score - rise, 0, 100);
    }
  }
  return m;
}

// Returns a reference into the map or to a shared empty value, so the map must outlive its use.
const AgentKpis& kpis_or_none(const KpisByUser& all, int64_t id) {
  static const AgentKpis none;
  const auto it = all.find(id);
  return it == all.end() ? none : it->second;
}

// With the empty sums metrics_of produces no rubric means and a flat trend.
const ReviewSums& sums_or_none(const SumsByUser& all, int64_t id) {
  static const ReviewSums none;
  const auto it = all.find(id);
  return it == all.end() ? none : it->second;
}

}  // namespace

// The single-person form of active_agents. `user` must carry id and daily_call_goal, and it goes
// into the result as given.
AgentMetrics agent_metrics(Db& db, const json& user, int64_t days) {
  const Period p(db, days);
  const Who who{json_int(user, "id")};
  const KpisByUser current = kpis_by_user(db, who, p.from, p.to);
  const KpisByUser earlier = kpis_by_user(db, who, p.before, p.from);
  const SumsByUser reviews = review_sums(db, who, p.from, p.to);
  return metrics_of(user, p, kpis_or_none(current, *who.user), kpis_or_none(earlier, *who.user),
                    sums_or_none(reviews, *who.user));
}

// Reads the figures of the whole team in three passes, then builds each agent's metrics from the
// maps. Agents without any activity are listed too, since the list comes from users.
std::vector<AgentMetrics> active_agents(Db& db, int64_t days) {
  const Period p(db, days);
  const KpisByUser current = kpis_by_user(db, Who{}, p.from, p.to);
  const KpisByUser earlier = kpis_by_user(db, Who{}, p.before, p.from);
  const SumsByUser reviews = review_sums(db, Who{}, p.from, p.to);
  std::vector<AgentMetrics> agents;
  for (json& row : query_rows(db, "SELECT * FROM users WHERE role = 'agent' AND active = 1 ORDER BY id")) {
    // metrics_of copies the row into the result, so the hash has to go before that.
    if (row.is_object()) row.erase("password_hash");
    const int64_t id = json_int(row, "id");
    agents.push_back(
        metrics_of(row, p, kpis_or_none(current, id), kpis_or_none(earlier, id), sums_or_none(reviews, id)));
  }
  std::stable_sort(agents.begin(), agents.end(), [](const AgentMetrics& a, const AgentMetrics& b) {
    // Best score first; equal scores go by the lower id, so the order is the same on each read.
    if (a.score != b.score) return a.score > b.score;
    return json_id(a.user) < json_id(b.user);
  });
  return agents;
}

}  // namespace crm
