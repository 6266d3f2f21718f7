#include "mentra/agents/agents.h"
#include "mentra/agents/detail/parts.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "db/clock.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/rows.h"
#include "db/schema.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/review/review.h"

namespace crm {

using review::round_whole;

namespace {

int64_t median_floor(std::vector<int64_t> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return values[n / 2];
  return (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A column of an aggregate read as a whole number: reals rounded half away from zero.
int64_t column_int(const json& row, const std::string& key) { return rounded_member(row, key); }

int64_t clamp_days(int64_t days) { return std::clamp<int64_t>(days, 1, 365); }

// As many rubric entries as ours has are read one member at a time, from the index.
constexpr int64_t kRubricEntries = static_cast<int64_t>(review::kRubric.size());
static_assert(kRubricEntries == review_figures::kRubricEntries);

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

  // `at` is where the key usually stands (the entry's place in its rubric), looked at first.
  void add_mark(std::string_view key, double mark, size_t at = 0) {
    if (at < rubric.size() && rubric[at].first == key) {
      rubric[at].second += mark;
      return;
    }
    for (auto& [k, sum] : rubric)
      if (k == key) {
        sum += mark;
        return;
      }
    rubric.emplace_back(std::string(key), mark);
  }
};

using SumsByUser = std::map<int64_t, ReviewSums>;

}  // namespace

namespace {

// A JSON number read from the index as json_number_int reads it; 0 for anything else.
int64_t number_int(const RowCursor& rows, int col) {
  const RowCursor::Number n = rows.number(col);
  if (n.type == RowCursor::Type::Integer) return n.whole;
  if (n.type == RowCursor::Type::Real) return rounded_int(json(n.real));
  return 0;
}

double number_real(const RowCursor& rows, int col) {
  const RowCursor::Number n = rows.number(col);
  return n.type == RowCursor::Type::Integer || n.type == RowCursor::Type::Real ? n.real : 0.0;
}

// Whose figures a pass reads: the one user bound to ?1, or every active agent at once, each
// statement grouped by person so that a team costs one statement per figure, not one per agent.
// The window is ?2 and ?3 either way (?1 then stands unused).
struct Who {
  std::optional<int64_t> user;

  std::string in(const char* column) const {
    return std::string(column) + (user ? " = ?1" : " IN (SELECT id FROM users WHERE role = 'agent' AND active = 1)");
  }
  Params params(const std::string& from, const std::string& to) const { return {user.value_or(0), from, to}; }
};

// A window [from, to) of instants. The texts compare byte by byte, as the columns do in SQL.
struct Window {
  std::string from, to;
  bool holds(std::string_view at) const { return at >= std::string_view(from) && at < std::string_view(to); }
};

using KpisByUser = std::map<int64_t, AgentKpis>;

// The figures of several windows, read together: one per window, in the order asked.
struct WindowFigures {
  std::vector<KpisByUser> kpis;
  std::vector<int64_t> top_calls;  // the most finished calls any one user made in the window
  SumsByUser reviews;              // of the first window, when read (see PassReads)
};

// Each row's `id` column names the person whose figures it carries.
template <typename Fn>
void each_user_row(Db& db, const std::string& sql, const Params& params, KpisByUser& out, Fn fn) {
  for (const json& row : query_rows(db, sql, params)) fn(out[rounded_member(row, "id")], row);
}

// A text kept in place when it is as short as an instant's, else on the heap. The parts keep
// two per lead, and at 100,000 leads a heap block each cost more to make and free than the
// reads that fill them.
class ShortText {
 public:
  explicit ShortText(std::string_view text = {}) { assign(text); }
  void assign(std::string_view text) {
    on_heap_ = text.size() > sizeof(in_place_);
    if (on_heap_) {
      heap_.assign(text.data(), text.size());
      return;
    }
    if (!text.empty()) std::memcpy(in_place_, text.data(), text.size());
    size_ = static_cast<uint8_t>(text.size());
  }
  std::string_view view() const { return on_heap_ ? std::string_view(heap_) : std::string_view(in_place_, size_); }

 private:
  char in_place_[32];
  uint8_t size_ = 0;
  bool on_heap_ = false;
  std::string heap_;
};

// One lead of the owners a pass names.
struct OwnedLead {
  int64_t id = 0;
  int64_t owner = 0;
  ShortText created;
};

// What one lead's owner's touches tell of it.
struct Touches {
  uint32_t in_window = 0;        // bit k: the owner touched the lead in window k
  ShortText first{"9999"};       // the owner's first contact; "9999" stands for none
  int64_t minutes_to_first = 0;  // from the lead's creation, for a lead created in a window
  bool touched() const { return first.view() != "9999"; }
};

// One owner's leads in a span of ids, in id order (the order of their touch_days rows), and
// what the owner's own touches tell of each.
struct LeadPart {
  int64_t owner = 0;
  int64_t lo = 0, hi = -1;
  std::vector<OwnedLead> leads;
  std::vector<Touches> touches;  // one per lead
};

// The part's leads, from the owner index alone.
void read_leads(Db& db, LeadPart& part) {
  RowCursor rows(db,
                 "SELECT id, created_at FROM leads INDEXED BY leads_owner_created"
                 " WHERE owner_id = ?1 AND id >= ?2 AND id <= ?3",
                 RowCursor::Unbound{});
  rows.bind(1, part.owner);
  rows.bind(2, part.lo);
  rows.bind(3, part.hi);
  while (rows.next())
    part.leads.push_back({rows.integer(0).value_or(0), part.owner, ShortText(rows.text(1).value_or(""))});
  std::sort(part.leads.begin(), part.leads.end(), [](const OwnedLead& a, const OwnedLead& b) { return a.id < b.id; });
}

// Whether the person touched the lead in [from, to) on a day of theirs whose touches the
// window does not tell apart by the day's first and last alone: read from the three tables.
bool touched_between(Db& db, int64_t lead, int64_t user, const Window& w) {
  return query_int(db,
                   "SELECT EXISTS (SELECT 1 FROM activities WHERE lead_id = ?1 AND +user_id = ?2 AND created_at >= ?3"
                   " AND created_at < ?4) OR EXISTS (SELECT 1 FROM calls WHERE lead_id = ?1 AND +user_id = ?2 AND"
                   " started_at >= ?3 AND started_at < ?4) OR EXISTS (SELECT 1 FROM messages WHERE lead_id = ?1 AND"
                   " +user_id = ?2 AND direction = 'out' AND created_at >= ?3 AND created_at < ?4)",
                   {lead, user, w.from, w.to}) != 0;
}

// The touches' day rows are read in lead order over the part's ids, in step with its leads: a
// team's leads would cost a seek per lead, several times the rows the table holds. Each row
// gives a day's first and last touch of one person and its first contact. A window holds one
// of the day's touches when it ends after the first and starts at or before the last, unless
// it could fall between two of them: only when it starts and ends within that day (in the
// instants' first ten characters), which a window of whole days never does.
void read_touches(Db& db, const std::vector<Window>& windows, LeadPart& part) {
  read_leads(db, part);
  const std::vector<OwnedLead>& leads = part.leads;
  part.touches.resize(leads.size());
  if (leads.empty()) return;
  std::vector<std::pair<std::string, std::string>> days;  // per window: the first ten characters of its ends
  for (const Window& w : windows) days.emplace_back(w.from.substr(0, 10), w.to.substr(0, 10));
  RowCursor rows(db,
                 "SELECT lead_id, day, first_at, last_at, first_contact FROM touch_days WHERE user_id = ?1 AND "
                 "lead_id >= ?2 AND lead_id <= ?3",
                 RowCursor::Unbound{});
  rows.bind(1, part.owner);
  rows.bind(2, leads.front().id);
  rows.bind(3, leads.back().id);
  size_t at = 0;
  while (rows.next()) {
    const int64_t lead = rows.integer(0).value_or(0);
    while (at < leads.size() && leads[at].id < lead) ++at;
    if (at == leads.size()) break;
    if (leads[at].id != lead) continue;
    Touches& t = part.touches[at];
    const std::string_view day = rows.text(1).value_or(""), first = rows.text(2).value_or(""),
                           last = rows.text(3).value_or("");
    for (size_t k = 0; k < windows.size(); ++k) {
      const Window& w = windows[k];
      if (t.in_window >> k & 1u || !(last >= std::string_view(w.from) && first < std::string_view(w.to))) continue;
      const bool between = std::string_view(days[k].second) <= day && day <= std::string_view(days[k].first);
      if (!between || touched_between(db, lead, part.owner, w)) t.in_window |= 1u << k;
    }
    // "9999" stands for none, so a contact at or after it is none either.
    if (rows.is_text(4) && rows.text(4).value_or("") < t.first.view()) t.first.assign(rows.text(4).value_or(""));
  }
  // How long each new lead waited, worked out here beside the other parts.
  for (size_t i = 0; i < leads.size(); ++i) {
    Touches& t = part.touches[i];
    const std::string_view created = leads[i].created.view();
    if (!t.touched() || std::none_of(windows.begin(), windows.end(), [&](const Window& w) { return w.holds(created); }))
      continue;
    const auto at = parse_date_time(created);
    const auto touched = parse_date_time(t.first.view());
    if (at && touched) t.minutes_to_first = std::max<int64_t>((*touched - *at) / 60, 0);
  }
}

// Which of its leads each owner touched in each window, and how long each new lead waited for
// its owner's first contact.
void owner_touches(const std::vector<LeadPart>& parts, const std::vector<Window>& windows, WindowFigures& out) {
  for (size_t k = 0; k < windows.size(); ++k) {
    KpisByUser& kpis = out.kpis[k];
    std::map<int64_t, std::vector<int64_t>> samples;
    for (const LeadPart& part : parts)
      for (size_t i = 0; i < part.leads.size(); ++i) {
        const OwnedLead& l = part.leads[i];
        const Touches& t = part.touches[i];
        if (t.in_window >> k & 1u) ++kpis[l.owner].leads_handled;
        if (!windows[k].holds(l.created.view()) || !t.touched()) continue;
        samples[l.owner].push_back(t.minutes_to_first);
      }
    for (auto& [id, values] : samples) {
      AgentKpis& a = kpis[id];
      a.responses_measured = static_cast<int64_t>(values.size());
      a.response_minutes = median_floor(std::move(values));
    }
  }
}

// SUM and AVG as SQLite works them out (a running real sum beside an exact whole one), so that
// figures added up here equal those of an aggregate statement over the same rows in the same order.
struct SqlSum {
  double real = 0;
  int64_t whole = 0;
  int64_t count = 0;
  bool approx = false;

  void add(const RowCursor& rows, int col) {
    const RowCursor::Number n = rows.number(col);
    if (n.type == RowCursor::Type::Null) return;
    if (n.type == RowCursor::Type::Integer) {
      add_whole(n.whole);
      return;
    }
    ++count;
    real += n.real;
    approx = true;
  }
  void add_whole(int64_t v) {
    ++count;
    real += static_cast<double>(v);
    if (!approx && __builtin_add_overflow(whole, v, &whole)) approx = true;
  }
  // COALESCE(SUM(x), 0) and COALESCE(AVG(x), 0), read as whole numbers.
  int64_t sum() const {
    if (count == 0) return 0;
    return approx ? rounded_int(json(real)) : whole;
  }
  int64_t avg() const { return count == 0 ? 0 : rounded_int(json(real / static_cast<double>(count))); }
};

// What one person's finished calls of one window add up to.
struct CallSums {
  int64_t calls = 0;
  SqlSum seconds, answered, average, reviewed, quality, adherence;
};

// The earliest start and the end of the latest of the windows.
std::pair<std::string, std::string> span_of(const std::vector<Window>& windows) {
  std::string lo = windows.front().from, hi = windows.front().to;
  for (const Window& w : windows) {
    lo = std::min(lo, w.from);
    hi = std::max(hi, w.to);
  }
  return {lo, hi};
}

// What one reviewed call adds to its person's sums: the review's marks from column `at` on, in
// the order review_figures::marks() gives them, and its start (column 1) for the trend.
void add_review(ReviewSums& sums, const RowCursor& rows, int at) {
  ++sums.read;
  if (number_int(rows, at + 1) < number_int(rows, at + 2)) ++sums.discovery_skipped;
  sums.agent_words += number_int(rows, at + 3);
  sums.client_words += number_int(rows, at + 4);
  if (rows.integer(at + 5).value_or(0) == 1) ++sums.price_first;
  // An entry that is not an object, or lacks its key or score, adds 0 to the empty key's sum.
  const int64_t entries = rows.integer(at + 6).value_or(0);
  if (entries > kRubricEntries) {
    const json rubric = json::parse(rows.text(at + 7).value_or(""), nullptr, false);
    if (rubric.is_array())
      for (const json& entry : rubric) {
        const json none;
        const json& key = entry.is_object() && entry.contains("key") ? entry["key"] : none;
        const json& mark = entry.is_object() && entry.contains("score") ? entry["score"] : none;
        sums.add_mark(key.is_string() ? key.get_ref<const std::string&>() : std::string(),
                      mark.is_number() ? mark.get<double>() : 0);
      }
  } else {
    for (int64_t i = 0; i < entries; ++i) {
      const int col = at + 8 + 2 * static_cast<int>(i);
      sums.add_mark(rows.text(col).value_or(""), number_real(rows, col + 1), static_cast<size_t>(i));
    }
  }
  if (const auto day = parse_date_time(rows.text(1).value_or(""))) {
    DayMean& mean = sums.days[local_day_of(*day)];
    mean.sum += number_int(rows, at);
    ++mean.count;
  }
}

// The reviews a walk of one window reads beside its calls: each person's reviewed calls started
// in it (finished or not), counted into `out`, and with `marks` their marks summed.
struct ReviewsRead {
  SumsByUser* out = nullptr;
  bool marks = false;
};

// The finished calls' figures of every window of the people `who` names (or of the one window
// `only`), in one walk of each person's calls in the index that holds the review's figures, in
// the order of their starts (so that the sums of reals come out as an aggregate over the same
// rows gives them).
void call_figures(Db& db, const Who& who, const std::vector<Window>& windows, WindowFigures& out,
                  std::optional<size_t> only = std::nullopt, ReviewsRead reviews = {}) {
  const std::string reviewed = review_figures::reviewed();
  const auto [lo, hi] = only ? std::make_pair(windows[*only].from, windows[*only].to) : span_of(windows);
  // Each column after the person's is what one aggregate of the figures reads of a row, but
  // whether the call was answered (its outcome, column 3), which is told here: a list after IN
  // costs SQLite a lookup in a table of its own for every row. Column 4 counts answered calls only.
  // With the reviews, unfinished calls are walked too, and the marks follow from column 8.
  RowCursor rows(
      db,
      "SELECT user_id, started_at, duration_sec, outcome, CASE WHEN duration_sec > 0 THEN duration_sec END, " +
          reviewed + ", CASE WHEN " + reviewed + " = 1 THEN " + review_figures::value("$.score") + " END, CASE WHEN " +
          reviewed + " = 1 AND steps_total > 0 THEN 100.0 * " + review_figures::steps_done() + " / steps_total END" +
          (reviews.marks ? ", " + review_figures::marks() : std::string()) +
          " FROM calls INDEXED BY calls_review_figures WHERE " + who.in("user_id") +
          (reviews.out ? " AND started_at >= ?2 AND started_at < ?3 ORDER BY user_id, started_at, id"
                       : " AND outcome IS NOT NULL AND started_at >= ?2 AND started_at < ?3"),
      RowCursor::Unbound{});
  rows.bind(1, who.user.value_or(0));
  rows.bind(2, lo);
  rows.bind(3, hi);
  std::map<int64_t, std::vector<CallSums>> by_user;
  std::vector<CallSums>* sums = nullptr;
  ReviewSums* review = nullptr;
  int64_t current = 0;
  while (rows.next()) {
    const int64_t id = rows.integer(0).value_or(0);
    if (sums == nullptr || id != current) {
      current = id;
      sums = &by_user.try_emplace(id, windows.size()).first->second;
      review = nullptr;
    }
    if (reviews.out) {
      if (rows.integer(5).value_or(0) == 1) {
        if (!review) review = &(*reviews.out)[id];
        if (reviews.marks) add_review(*review, rows, 8);
        else ++review->read;
      }
      if (rows.type(3) == RowCursor::Type::Null) continue;  // not finished
    }
    const std::optional<std::string_view> at = rows.text(1);
    if (!at) continue;
    for (size_t k = 0; k < windows.size(); ++k) {
      if (!windows[k].holds(*at)) continue;
      CallSums& c = (*sums)[k];
      ++c.calls;
      c.seconds.add(rows, 2);
      const std::optional<std::string_view> outcome = rows.text(3);
      const bool answered = outcome && is_answered_outcome(*outcome);
      c.answered.add_whole(answered ? 1 : 0);
      if (answered) c.average.add(rows, 4);
      c.reviewed.add(rows, 5);
      c.quality.add(rows, 6);
      c.adherence.add(rows, 7);
    }
  }
  for (const auto& [id, windowed] : by_user)
    for (size_t k = 0; k < windows.size(); ++k) {
      const CallSums& c = windowed[k];
      out.top_calls[k] = std::max(out.top_calls[k], c.calls);
      if (c.calls == 0) continue;
      AgentKpis& a = out.kpis[k][id];
      a.calls = c.calls;
      a.talk_minutes = round_whole(static_cast<double>(c.seconds.sum()) / 60.0);
      a.answered_rate = round_whole(static_cast<double>(c.answered.sum()) / static_cast<double>(c.calls) * 100.0);
      a.avg_call_sec = c.average.avg();
      a.reviewed = c.reviewed.sum();
      a.avg_call_score = c.quality.avg();
      a.script_adherence = c.adherence.avg();
    }
}

// The most finished calls anyone else (leadership, a former agent) made in each window, for the
// team's top count. The callers are found by skipping from one to the next in the index, and
// only their calls of the span are read: the team's own are most of the window's.
void others_top_calls(Db& db, const Who& who, const std::vector<Window>& windows, WindowFigures& out) {
  const auto [lo, hi] = span_of(windows);
  std::string counts;
  for (size_t k = 0; k < windows.size(); ++k) {
    const std::string a = std::to_string(2 * k + 4), b = std::to_string(2 * k + 5);
    counts += ", SUM(CASE WHEN c.started_at >= ?" + a + " AND c.started_at < ?" + b + " THEN 1 ELSE 0 END)";
  }
  RowCursor rows(db,
                 "WITH RECURSIVE callers(id) AS (SELECT MIN(user_id) FROM calls UNION ALL"
                 " SELECT (SELECT MIN(user_id) FROM calls WHERE user_id > callers.id) FROM callers"
                 " WHERE callers.id IS NOT NULL)"
                 " SELECT c.user_id" +
                     counts +
                     " FROM callers JOIN calls c INDEXED BY calls_review_figures ON c.user_id = callers.id"
                     " WHERE callers.id IS NOT NULL AND NOT (" +
                     who.in("callers.id") +
                     ") AND c.outcome IS NOT NULL AND c.started_at >= ?2 AND c.started_at < ?3 GROUP BY c.user_id",
                 RowCursor::Unbound{});
  rows.bind(1, who.user.value_or(0));
  rows.bind(2, lo);
  rows.bind(3, hi);
  int at = 4;
  for (const Window& w : windows) {
    rows.bind(at++, w.from);
    rows.bind(at++, w.to);
  }
  while (rows.next())
    for (size_t k = 0; k < windows.size(); ++k)
      out.top_calls[k] = std::max(out.top_calls[k], rows.integer(1 + static_cast<int>(k)).value_or(0));
}

const AgentKpis& kpis_or_none(const KpisByUser& all, int64_t id) {
  static const AgentKpis none;
  const auto it = all.find(id);
  return it == all.end() ? none : it->second;
}

// The messages, enrolments and follow-ups of each window: a read per statement, each into
// counts of its own (they run side by side, see run_reads), put together by `into`.
class DeskCounts {
 public:
  // Without `overdue`, the follow-ups overdue now are not read (and count none).
  DeskCounts(const Who& who, const std::vector<Window>& windows, bool overdue = true)
      : who_(who),
        windows_(windows),
        overdue_read_(overdue),
        messages_(windows.size()),
        won_(windows.size()),
        done_(windows.size()) {}

  std::vector<std::function<void(Db&)>> reads() {
    std::vector<std::function<void(Db&)>> out;
    // Open and past due now, whatever the window: ?2 is the current instant.
    if (overdue_read_)
      out.push_back([this](Db& db) {
        each_user_row(db,
                      "SELECT assignee_id AS id, COUNT(*) AS n FROM tasks WHERE " + who_.in("assignee_id") +
                          " AND done_at IS NULL AND due_at < ?2 GROUP BY assignee_id",
                      {who_.user.value_or(0), now_iso()}, overdue_,
                      [](AgentKpis& k, const json& row) { k.tasks_overdue = column_int(row, "n"); });
      });
    for (size_t k = 0; k < windows_.size(); ++k) {
      out.push_back([this, k](Db& db) {
        each_user_row(db,
                      "SELECT user_id AS id, COUNT(*) AS n FROM messages WHERE " + who_.in("user_id") +
                          " AND direction = 'out' AND created_at >= ?2 AND created_at < ?3 GROUP BY user_id",
                      window(k), messages_[k],
                      [](AgentKpis& a, const json& row) { a.messages = column_int(row, "n"); });
      });
      out.push_back([this, k](Db& db) {
        each_user_row(
            db,
            "SELECT l.owner_id AS id, COUNT(*) AS enrolled, " +
                whole_total_sql(clamped_money_sql("l.value") + " * " +
                                clamped_sql("COALESCE(c.duration_months, 1)", kMaxCourseMonths)) +
                " AS revenue FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN courses c ON c.id = l.course_id"
                " WHERE " +
                who_.in("l.owner_id") +
                " AND s.kind = 'won' AND l.stage_changed_at >= ?2 AND l.stage_changed_at < ?3 GROUP BY l.owner_id",
            window(k), won_[k], [](AgentKpis& a, const json& won) {
              a.enrolled = column_int(won, "enrolled");
              a.revenue = column_int(won, "revenue");
            });
      });
      out.push_back([this, k](Db& db) {
        each_user_row(db,
                      "SELECT assignee_id AS id, COUNT(*) AS n FROM tasks WHERE " + who_.in("assignee_id") +
                          " AND done_at >= ?2 AND done_at < ?3 GROUP BY assignee_id",
                      window(k), done_[k], [](AgentKpis& a, const json& row) { a.tasks_done = column_int(row, "n"); });
      });
    }
    return out;
  }

  // Once the reads have run.
  void into(WindowFigures& out) const {
    for (size_t k = 0; k < windows_.size(); ++k) {
      KpisByUser& kpis = out.kpis[k];
      for (const auto& [id, a] : messages_[k]) kpis[id].messages = a.messages;
      for (const auto& [id, a] : won_[k]) {
        kpis[id].enrolled = a.enrolled;
        kpis[id].revenue = a.revenue;
      }
      for (const auto& [id, a] : done_[k]) kpis[id].tasks_done = a.tasks_done;
      for (const auto& [id, o] : overdue_) kpis[id].tasks_overdue = o.tasks_overdue;
    }
  }

 private:
  Params window(size_t k) const { return who_.params(windows_[k].from, windows_[k].to); }

  Who who_;
  std::vector<Window> windows_;
  bool overdue_read_ = true;
  KpisByUser overdue_;
  std::vector<KpisByUser> messages_, won_, done_;
};

// What a pass over the figures reads first, once for all its parts: the span of the leads' ids
// and the people it names.
struct Scope {
  int64_t lo = 0, hi = -1;
  std::vector<int64_t> people;

  Scope(Db& db, const Who& who) {
    // Two lookups: MIN and MAX in one statement would read every lead.
    const json span = query_row(
        db, "SELECT COALESCE((SELECT MIN(id) FROM leads), 0) AS lo, COALESCE((SELECT MAX(id) FROM leads), -1) AS hi");
    lo = rounded_member(span, "lo");
    hi = rounded_member(span, "hi");
    people = who.user ? std::vector<int64_t>{*who.user}
                      : query_ints(db, "SELECT id FROM users WHERE role = 'agent' AND active = 1 ORDER BY id");
  }
  // Whether the reads are worth a thread each: a thread costs more than a small centre's. The
  // span of the leads' ids stands for their number (two seeks, where a count reads them all).
  bool side_by_side() const { return hi - lo + 1 >= static_cast<int64_t>(rows_worth_threads()); }
};

WindowFigures empty_figures(size_t windows) {
  WindowFigures f;
  f.kpis.resize(windows);
  f.top_calls.assign(windows, 0);
  return f;
}

// How many finished calls each person `who` names made in window k, for the top count alone.
void call_counts(Db& db, const Who& who, const Window& w, size_t k, WindowFigures& out) {
  RowCursor rows(db,
                 "SELECT COUNT(*) FROM calls INDEXED BY calls_review_figures WHERE " + who.in("user_id") +
                     " AND outcome IS NOT NULL AND started_at >= ?2 AND started_at < ?3 GROUP BY user_id",
                 RowCursor::Unbound{});
  rows.bind(1, who.user.value_or(0));
  rows.bind(2, w.from);
  rows.bind(3, w.to);
  while (rows.next()) out.top_calls[k] = std::max(out.top_calls[k], rows.integer(0).value_or(0));
}

// What a pass reads beyond the leads handled and the top call count of each window.
struct PassReads {
  // The windows whose call and desk figures are read, from the first: all when unset.
  std::optional<size_t> figured;
  // The reviews of the first window: how many each person has, and when true their marks.
  std::optional<bool> reviews;
};

// The figures of a call walk (see call_figures) put into a person's whole figures.
void take_call_figures(AgentKpis& a, const AgentKpis& c) {
  a.calls = c.calls;
  a.talk_minutes = c.talk_minutes;
  a.answered_rate = c.answered_rate;
  a.avg_call_sec = c.avg_call_sec;
  a.reviewed = c.reviewed;
  a.avg_call_score = c.avg_call_score;
  a.script_adherence = c.script_adherence;
}

// The figures of every window; the reads `also` names run beside them. The touches' days,
// the calls and the desk's counts are read side by side where the connection allows it (see
// run_reads), each into figures of its own, which are then put together.
WindowFigures kpis_by_user(Db& db, const Who& who, const Scope& scope, const std::vector<Window>& windows,
                           const std::vector<std::function<void(Db&)>>& also = {}, const PassReads& pass = {}) {
  const std::vector<Window> figured(
      windows.begin(), windows.begin() + static_cast<std::ptrdiff_t>(pass.figured.value_or(windows.size())));
  // Each owner's leads are read in two spans of their ids, each with its touches: a large
  // centre's biggest owner would otherwise be one of the longest reads.
  const bool side_by_side = scope.side_by_side();
  const int64_t width = scope.hi - scope.lo + 1;
  const int64_t n_spans = side_by_side ? 2 : 1;
  const std::vector<int64_t>& people = scope.people;
  std::vector<LeadPart> parts;
  for (const int64_t owner : people)
    for (int64_t p = 0; p < n_spans; ++p)
      parts.push_back({owner, scope.lo + width * p / n_spans, scope.lo + width * (p + 1) / n_spans - 1, {}, {}});
  // One part per person and window, and one for everyone else's top count.
  std::vector<WindowFigures> calls(std::max<size_t>(people.size(), 1) * figured.size() + 1,
                                   empty_figures(windows.size()));
  WindowFigures counted = empty_figures(windows.size());
  DeskCounts desk(who, figured);
  // Side by side, a part per person and window (a window's sums add its own rows alone, in
  // the same order either way); else everyone's in one walk, or with the reviews one per window
  // (the first window's walk reads them). The longest reads go first (see run_reads): the
  // first window's calls with their reviews, then the rest of the calls and the touches.
  std::vector<std::function<void(Db&)>> reads;
  std::vector<SumsByUser> reviews(side_by_side ? people.size() : 1);
  const auto reviews_of = [&](size_t part, size_t k) {
    return pass.reviews && k == 0 ? ReviewsRead{&reviews[part], *pass.reviews} : ReviewsRead{};
  };
  if (side_by_side)
    for (size_t k = 0; k < figured.size(); ++k)
      for (size_t i = 0; i < people.size(); ++i)
        reads.push_back([&, i, k](Db& r) {
          call_figures(r, Who{people[i]}, figured, calls[i * figured.size() + k], k, reviews_of(i, k));
        });
  else if (pass.reviews)
    for (size_t k = 0; k < figured.size(); ++k)
      reads.push_back([&, k](Db& r) { call_figures(r, who, figured, calls[k], k, reviews_of(0, k)); });
  else reads.push_back([&](Db& r) { call_figures(r, who, figured, calls[0]); });
  for (LeadPart& part : parts) reads.push_back([&](Db& r) { read_touches(r, windows, part); });
  reads.push_back([&](Db& r) { others_top_calls(r, who, windows, calls.back()); });
  for (size_t k = figured.size(); k < windows.size(); ++k)
    reads.push_back([&, k](Db& r) { call_counts(r, who, windows[k], k, counted); });
  for (auto& read : desk.reads()) reads.push_back(std::move(read));
  reads.insert(reads.end(), also.begin(), also.end());
  run_reads(db, reads, side_by_side);

  WindowFigures counts = empty_figures(figured.size());
  desk.into(counts);
  WindowFigures out = empty_figures(windows.size());
  for (SumsByUser& part : reviews) out.reviews.merge(part);
  owner_touches(parts, windows, out);
  for (size_t k = 0; k < windows.size(); ++k) {
    for (const WindowFigures& part : calls) out.top_calls[k] = std::max(out.top_calls[k], part.top_calls[k]);
    out.top_calls[k] = std::max(out.top_calls[k], counted.top_calls[k]);
    if (k >= figured.size()) continue;
    for (const WindowFigures& part : calls)
      for (const auto& [id, c] : part.kpis[k]) take_call_figures(out.kpis[k][id], c);
    for (const auto& [id, c] : counts.kpis[k]) {
      AgentKpis& a = out.kpis[k][id];
      a.messages = c.messages;
      a.enrolled = c.enrolled;
      a.revenue = c.revenue;
      a.tasks_done = c.tasks_done;
      a.tasks_overdue = c.tasks_overdue;
    }
    for (auto& [id, a] : out.kpis[k]) {
      const int64_t base = std::max(a.leads_handled, a.enrolled);
      if (base >= 1) a.conversion = round_whole(static_cast<double>(a.enrolled) / static_cast<double>(base) * 100.0);
    }
  }
  return out;
}

WindowFigures kpis_by_user(Db& db, const Who& who, const std::vector<Window>& windows) {
  return kpis_by_user(db, who, Scope(db, who), windows);
}

}  // namespace

AgentKpis agent_kpis(Db& db, int64_t user_id, const std::string& from, const std::string& to) {
  const WindowFigures all = kpis_by_user(db, Who{user_id}, {{from, to}});
  const auto it = all.kpis[0].find(user_id);
  return it == all.kpis[0].end() ? AgentKpis{} : it->second;
}

int64_t agent_score_formula(const AgentKpis& k, int64_t daily_goal, int64_t days, int64_t top_calls) {
  double r = 0.09;
  if (k.responses_measured != 0) {
    const double m = static_cast<double>(k.response_minutes);
    if (m <= 5) r = 0.15;
    else if (m > 59) r = 0;
    else r = 0.15 * (1 + (m - 5) / -55.0);
  }
  const double s = 0.25 * std::min(1.0, static_cast<double>(k.conversion) / 30.0);
  const double q = k.reviewed > 0 ? 0.4 * (static_cast<double>(k.avg_call_score) / 100.0) : 0.2;
  const double f = 0.1 * (1 - std::min(1.0, 0.125 * static_cast<double>(k.tasks_overdue)));
  const double calls = static_cast<double>(k.calls);
  double a_goal = 0, a_team = 0;
  if (daily_goal > 0)
    a_goal =
        std::min(1.0, calls / std::max(1.0, 6.0 * static_cast<double>(days) / 7.0) / static_cast<double>(daily_goal));
  if (top_calls > 0) a_team = 0.9 * std::min(1.0, calls / static_cast<double>(top_calls));
  const double a = 0.1 * std::max(a_goal, a_team);
  double sum = s + q;
  sum += r;
  sum += f;
  sum += a;
  return std::clamp<int64_t>(round_whole(sum * 100), 0, 100);
}

AgentScore agent_score(Db& db, int64_t user_id, int64_t days) {
  days = clamp_days(days);
  const std::string from = days_ago(days), to = now_iso();
  const int64_t goal = query_int(db, "SELECT daily_call_goal FROM users WHERE id = ?1", {user_id});
  const WindowFigures all = kpis_by_user(db, Who{user_id}, {{from, to}});
  const int64_t score = agent_score_formula(kpis_or_none(all.kpis[0], user_id), goal, days, all.top_calls[0]);
  return {score, grade_letter(static_cast<double>(score))};
}

std::map<int64_t, AgentScore> agent_scores(Db& db, int64_t days) {
  days = clamp_days(days);
  const std::string from = days_ago(days), to = now_iso();
  const WindowFigures all = kpis_by_user(db, Who{}, {{from, to}});
  const int64_t top = all.top_calls[0];
  std::map<int64_t, AgentScore> out;
  for (const json& row :
       query_rows(db, "SELECT id, daily_call_goal FROM users WHERE role = 'agent' AND active = 1 ORDER BY id")) {
    const int64_t id = rounded_member(row, "id");
    const int64_t score =
        agent_score_formula(kpis_or_none(all.kpis[0], id), json_to_int(row.at("daily_call_goal")), days, top);
    out[id] = {score, grade_letter(static_cast<double>(score))};
  }
  return out;
}

namespace {

// A period of `days` days ending now and the one before it: the figures of both, read together,
// with the team's top call count of each.
struct Period {
  int64_t days = 0;
  std::string from, to, before;
  WindowFigures figures;
  int64_t top_now = 0, top_before = 0;

  // With `reviews`, the review sums of the period are read with its calls; the caller's reads
  // `extra` run beside the figures. Without `in_full`, of the period before only the leads
  // handled and the top call count are read, and of the reviews only their number.
  Period(Db& db, const Who& who, int64_t d, SumsByUser* reviews = nullptr,
         const std::vector<std::function<void(Db&)>>& extra = {}, bool in_full = true)
      : days(d), from(days_ago(d)), to(now_iso()), before(days_ago(2 * d)) {
    PassReads pass;
    if (!in_full) pass.figured = 1;
    if (reviews) pass.reviews = in_full;
    figures = kpis_by_user(db, who, Scope(db, who), {{from, to}, {before, from}}, extra, pass);
    if (reviews) reviews->merge(figures.reviews);
    top_now = figures.top_calls[0];
    top_before = figures.top_calls[1];
  }
  const KpisByUser& current() const { return figures.kpis[0]; }
  const KpisByUser& earlier() const { return figures.kpis[1]; }
};

AgentMetrics metrics_of(const json& user, int64_t days, int64_t top_now, int64_t top_before, const AgentKpis& current,
                        const AgentKpis& earlier, const ReviewSums& reviews) {
  const int64_t goal = rounded_member(user, "daily_call_goal");

  AgentMetrics m;
  static_cast<AgentKpis&>(m) = current;
  m.user = user;
  m.score = agent_score_formula(m, goal, days, top_now);
  const int64_t computed_previous = agent_score_formula(earlier, goal, days, top_before);

  m.reviews_read = reviews.read;
  m.discovery_skipped = reviews.discovery_skipped;
  m.price_first = reviews.price_first;
  m.agent_words = reviews.agent_words;
  m.client_words = reviews.client_words;
  const auto& day_table = reviews.days;
  for (const auto& [key, sum] : reviews.rubric)
    m.rubric[key] = sum / static_cast<double>(std::max<int64_t>(m.reviews_read, 1));

  const int64_t today = now_seconds();
  std::vector<std::optional<int64_t>> days_seen;
  days_seen.reserve(static_cast<size_t>(days));
  for (int64_t i = days - 1; i >= 0; --i) {
    const auto it = day_table.find(local_day_of(today - i * 86400));
    if (it == day_table.end()) days_seen.push_back(std::nullopt);
    else days_seen.push_back(it->second.sum / std::max<int64_t>(it->second.count, 1));
  }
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
  if (earlier.calls == 0 && earlier.leads_handled == 0 && earlier.messages == 0) {
    if (m.reviews_read == 0) {
      m.previous_score = m.score;
    } else {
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

const ReviewSums& sums_or_none(const SumsByUser& all, int64_t id) {
  static const ReviewSums none;
  const auto it = all.find(id);
  return it == all.end() ? none : it->second;
}

}  // namespace

AgentMetrics agent_metrics(Db& db, const json& user, int64_t days) {
  const Who who{rounded_member(user, "id")};
  SumsByUser reviews;
  const Period p(db, who, days, &reviews);
  return metrics_of(user, p.days, p.top_now, p.top_before, kpis_or_none(p.current(), *who.user),
                    kpis_or_none(p.earlier(), *who.user), sums_or_none(reviews, *who.user));
}

std::vector<AgentMetrics> active_agents(Db& db, int64_t days) { return active_agents(db, days, {}); }

namespace {

// Every active agent of a period read as `p` holds it, best score first, equal scores by user id.
std::vector<AgentMetrics> team_of(Db& db, const Period& p, const SumsByUser& reviews) {
  std::vector<AgentMetrics> agents;
  for (json& row : query_rows(db, "SELECT * FROM users WHERE role = 'agent' AND active = 1 ORDER BY id")) {
    if (row.is_object()) row.erase("password_hash");
    const int64_t id = rounded_member(row, "id");
    agents.push_back(metrics_of(row, p.days, p.top_now, p.top_before, kpis_or_none(p.current(), id),
                                kpis_or_none(p.earlier(), id), sums_or_none(reviews, id)));
  }
  std::stable_sort(agents.begin(), agents.end(), [](const AgentMetrics& a, const AgentMetrics& b) {
    if (a.score != b.score) return a.score > b.score;
    return rounded_member(a.user, "id") < rounded_member(b.user, "id");
  });
  return agents;
}

}  // namespace

std::vector<AgentMetrics> active_agents(Db& db, int64_t days, const std::vector<std::function<void(Db&)>>& also) {
  SumsByUser reviews;
  const Period p(db, Who{}, days, &reviews, also);
  return team_of(db, p, reviews);
}

TeamAndHours team_for_cards(Db& db, int64_t days, const std::vector<std::function<void(Db&)>>& also) {
  SumsByUser reviews;
  // Side by side, the whole team's period before and reviews cost less time than reading the
  // card's agent's after the team.
  const bool in_full = Scope(db, Who{}).side_by_side();
  const Period p(db, Who{}, days, &reviews, also, in_full);
  TeamAndHours out;
  out.agents = team_of(db, p, reviews);
  out.period = {p.days, p.from, p.to, p.before, p.top_now, p.top_before, p.earlier(), in_full};
  return out;
}

AgentMetrics agent_in_full(Db& db, const AgentMetrics& agent, const TeamAndHours& team) {
  const TeamPeriod& p = team.period;
  if (p.in_full) return agent;
  const Who who{rounded_member(agent.user, "id")};
  const std::vector<Window> windows = {{p.from, p.to}, {p.before, p.from}};
  WindowFigures calls = empty_figures(windows.size());
  WindowFigures desk_figures = empty_figures(1);
  DeskCounts desk(who, {windows[1]}, false);
  SumsByUser reviews;
  std::vector<std::function<void(Db&)>> reads = desk.reads();
  reads.push_back([&](Db& r) { call_figures(r, who, windows, calls, 1); });
  // The reviews are read with the period's calls, whose figures the team already has.
  WindowFigures again = empty_figures(windows.size());
  reads.push_back([&](Db& r) { call_figures(r, who, windows, again, 0, {&reviews, true}); });
  run_reads(db, reads, false);
  desk.into(desk_figures);

  // The period before as a full read puts it together (see kpis_by_user).
  AgentKpis earlier = kpis_or_none(p.earlier, *who.user);
  take_call_figures(earlier, kpis_or_none(calls.kpis[1], *who.user));
  const AgentKpis& counted = kpis_or_none(desk_figures.kpis[0], *who.user);
  earlier.messages = counted.messages;
  earlier.enrolled = counted.enrolled;
  earlier.revenue = counted.revenue;
  earlier.tasks_done = counted.tasks_done;
  earlier.tasks_overdue = agent.tasks_overdue;
  const int64_t base = std::max(earlier.leads_handled, earlier.enrolled);
  if (base >= 1)
    earlier.conversion = round_whole(static_cast<double>(earlier.enrolled) / static_cast<double>(base) * 100.0);
  return metrics_of(agent.user, p.days, p.top_now, p.top_before, agent, earlier, sums_or_none(reviews, *who.user));
}

}  // namespace crm
