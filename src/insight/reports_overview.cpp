// reports.overview: the leadership's view of the last N local days against the N days before:
// headline figures with sparklines, daily series, the funnel and the month's forecast.
// The breakdowns live in reports_breakdowns.cpp and reuse the facts built here.
#include <malloc.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/desk.h"
#include "db/clock.h"
#include "db/json_scan.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/rows.h"
#include "db/text.h"
#include "insight/reports.h"
#include "insight/reports_parts.h"

namespace crm {

const char* const OVERVIEW_LEADS_SQL =
    "SELECT id, created_at, value, owner_id, source_id, course_id, stage_id, stage_changed_at, lost_reason FROM "
    "leads";

const char* const OVERVIEW_STAGE_MOVES_SQL =
    "SELECT lead_id, created_at, meta_json FROM activities WHERE kind = 'stage' ORDER BY created_at, id";

const char* const OVERVIEW_CALLS_SQL =
    "SELECT started_at, direction, user_id, outcome, lead_id FROM calls WHERE outcome IS NOT NULL ORDER BY "
    "started_at";

const char* const OVERVIEW_FIRST_TOUCH_SQL[2] = {
    "SELECT lead_id, MIN(COALESCE(sent_at, created_at)) FROM messages WHERE direction = 'out' AND user_id IS NOT "
    "NULL AND automation_id IS NULL AND campaign_id IS NULL AND status NOT IN ('queued', 'failed') GROUP BY lead_id",
    "SELECT lead_id, created_at FROM activities WHERE user_id IS NOT NULL AND direction = 'out' AND kind IN ('call', "
    "'sms', 'email', 'app') ORDER BY lead_id, created_at"};

const char* const OVERVIEW_MESSAGES_SQL =
    "SELECT COALESCE(sent_at, created_at), lead_id FROM messages WHERE direction = 'out' AND status NOT IN ('queued', "
    "'failed') AND COALESCE(sent_at, created_at) >= ?1";

namespace reports {

namespace {

constexpr int64_t kDay = 86400;

int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }
int64_t local_day(int64_t t) { return floor_div(t + kLocalOffsetSeconds, kDay); }
int64_t midnight_of_day(int64_t day) { return day * kDay - kLocalOffsetSeconds; }

int read_days(const json& args) {
  const std::optional<int64_t> v = arg_int(args, "days");
  if (!v) return 30;
  return static_cast<int>(std::clamp<int64_t>(*v, 1, 366));
}

Period make_period(int days, int64_t now) {
  Period p;
  p.days = days;
  p.now = now;
  const int64_t today = local_day(now);
  p.start_day = today - (days - 1);
  p.prev_start_day = p.start_day - days;
  p.start_at = midnight_of_day(p.start_day);
  p.prev_start_at = midnight_of_day(p.prev_start_day);
  return p;
}

// Stage references in timeline entries: by id, or by key or name in any capitals.
struct StageLookup {
  std::unordered_map<int64_t, int> by_id;
  std::unordered_map<std::string, int> by_text;

  explicit StageLookup(const std::vector<ReportStage>& stages) {
    for (size_t i = 0; i < stages.size(); ++i) by_id.emplace(stages[i].id, static_cast<int>(i));
    // Names first, then keys, so a key always wins and of equal names the last one holds.
    for (size_t i = 0; i < stages.size(); ++i) by_text[lower_text(trim(stages[i].name))] = static_cast<int>(i);
    for (size_t i = 0; i < stages.size(); ++i) by_text[lower_text(trim(stages[i].key))] = static_cast<int>(i);
  }

  std::optional<int> resolve(const json& v) const {
    if (v.is_string()) {
      auto it = by_text.find(lower_text(trim(v.get_ref<const std::string&>())));
      if (it != by_text.end()) return it->second;
      return std::nullopt;
    }
    if (auto id = as_whole(v)) {
      auto it = by_id.find(*id);
      if (it != by_id.end()) return it->second;
    }
    return std::nullopt;
  }

  // The same for a flat object read in place: the last member of a name counts, as in JSON.
  std::optional<int> first_of(const std::vector<FlatMember>& meta, std::initializer_list<const char*> keys) const {
    for (const char* k : keys) {
      const FlatMember* found = nullptr;
      for (const FlatMember& m : meta)
        if (m.key == k) found = &m;
      if (!found) continue;
      if (found->kind == FlatMember::Kind::Text) {
        auto it = by_text.find(lower_text(trim(std::string(found->text))));
        if (it != by_text.end()) return it->second;
      } else if (found->kind == FlatMember::Kind::Whole) {
        auto it = by_id.find(found->whole);
        if (it != by_id.end()) return it->second;
      }
    }
    return std::nullopt;
  }

  std::optional<int> first_of(const json& meta, std::initializer_list<const char*> keys) const {
    if (!meta.is_object()) return std::nullopt;
    for (const char* k : keys) {
      auto it = meta.find(k);
      if (it == meta.end()) continue;
      if (auto s = resolve(*it)) return s;
    }
    return std::nullopt;
  }
};

struct StageMove {
  int64_t at;
  std::optional<int> from;
  int to;
};

std::vector<ReportStage> read_stages(Db& db) {
  std::vector<ReportStage> out;
  for (const json& r :
       query_rows(db, "SELECT id, key, name, kind, color, position, probability FROM stages ORDER BY position, id")) {
    ReportStage s;
    s.id = as_whole(r["id"]).value_or(0);
    s.key = as_text(r["key"]);
    s.name = as_text(r["name"]);
    s.kind = as_text(r["kind"]);
    s.color = as_text(r["color"]);
    s.position = as_whole(r["position"]).value_or(0);
    // Held to its bound (rows may predate it), so that the forecast's products stay in range.
    s.probability = std::clamp<int64_t>(as_whole(r["probability"]).value_or(0), 0, kMaxProbability);
    out.push_back(std::move(s));
  }
  return out;
}

// A move's meta resolved to its stages; the same few texts come back on most moves.
struct ResolvedMeta {
  std::optional<int> to, from;
};

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

ResolvedMeta resolve_meta(std::string_view text, const StageLookup& lookup) {
  ResolvedMeta out;
  if (const auto flat = read_flat_object(text)) {
    out.to = lookup.first_of(*flat, {"to", "to_key", "to_stage", "stage_key", "stage"});
    if (out.to) out.from = lookup.first_of(*flat, {"from", "from_key", "from_stage"});
  } else {
    const json meta = json::parse(text.begin(), text.end(), nullptr, false);
    out.to = lookup.first_of(meta, {"to", "to_key", "to_stage", "stage_key", "stage"});
    if (out.to) out.from = lookup.first_of(meta, {"from", "from_key", "from_stage"});
  }
  return out;
}

std::unordered_map<int64_t, std::vector<StageMove>> read_moves(Db& db, const StageLookup& lookup) {
  // Texts seen before are resolved once; the cap keeps a history of unique texts from
  // growing the cache without bound.
  constexpr size_t kMaxCachedTexts = 4096;
  std::unordered_map<std::string, ResolvedMeta, TextHash, std::equal_to<>> seen;
  std::unordered_map<int64_t, std::vector<StageMove>> out;
  RowCursor r(db, OVERVIEW_STAGE_MOVES_SQL);
  while (r.next()) {
    const std::optional<int64_t> lead = r.integer(0);
    const std::optional<std::string_view> text = r.text(2);
    if (!lead || !text) continue;
    ResolvedMeta meta;
    if (auto it = seen.find(*text); it != seen.end()) {
      meta = it->second;
    } else {
      meta = resolve_meta(*text, lookup);
      if (seen.size() < kMaxCachedTexts) seen.emplace(std::string(*text), meta);
    }
    if (!meta.to) continue;
    const std::optional<int64_t> at = r.instant(1);
    if (!at) continue;
    out[*lead].push_back({*at, meta.from, *meta.to});
  }
  return out;
}

// The stages a lead passed through, from the one it entered the pipeline in.
std::vector<StageStep> stage_path(int64_t created_at, std::optional<int64_t> stage_changed_at, int current,
                                  const std::vector<StageMove>& moves) {
  int entry;
  if (!moves.empty()) entry = moves.front().from.value_or(0);
  else if (stage_changed_at && *stage_changed_at - created_at > 3600) entry = 0;
  else entry = current;
  std::vector<StageStep> path{{created_at, entry}};
  for (const StageMove& m : moves) {
    if (m.to == path.back().stage) continue;
    path.push_back({std::max(created_at, m.at), m.to});
  }
  if (path.back().stage != current)
    path.push_back({std::max(path.back().entered_at, stage_changed_at.value_or(created_at)), current});
  return path;
}

// The earlier of a lead's touches.
void add_touch(std::unordered_map<int64_t, int64_t>& touches, int64_t lead, int64_t at) {
  auto [it, fresh] = touches.emplace(lead, at);
  if (!fresh && at < it->second) it->second = at;
}

// Each lead's first message a person sent (one grouped scan) and first outbound timeline
// entry by a person (the first of each lead in the index order), the earlier of the two; the
// first finished outbound calls are found by read_calls.
std::unordered_map<int64_t, int64_t> read_first_touches(Db& db) {
  std::unordered_map<int64_t, int64_t> out;
  {
    RowCursor r(db, OVERVIEW_FIRST_TOUCH_SQL[0]);
    while (r.next()) {
      const std::optional<int64_t> lead = r.integer(0);
      const std::optional<int64_t> at = r.instant(1);
      if (lead && at) add_touch(out, *lead, *at);
    }
  }
  RowCursor r(db, OVERVIEW_FIRST_TOUCH_SQL[1]);
  std::optional<int64_t> previous;
  while (r.next()) {
    const std::optional<int64_t> lead = r.integer(0);
    if (!lead || lead == previous) continue;
    previous = lead;
    // The lead's earliest entry, as MIN would take it: when it does not read, none counts.
    if (const std::optional<int64_t> at = r.instant(1)) add_touch(out, *lead, *at);
  }
  return out;
}

// The messages sent since start_at by their day of the current period: counted, or under an
// owner filter listed with their lead to be matched once the leads are read.
struct SentMessages {
  std::vector<int64_t> daily;
  std::vector<std::pair<int, int64_t>> by_lead;  // (day, lead)
};

SentMessages read_sent_messages(Db& db, const Period& p, bool filtered) {
  SentMessages out;
  out.daily.assign(static_cast<size_t>(p.days), 0);
  RowCursor r(db, OVERVIEW_MESSAGES_SQL, {iso_from_epoch(p.start_at)});
  while (r.next()) {
    const std::optional<int64_t> at = r.instant(0);
    if (!at) continue;
    const int i = p.index_of(*at);
    if (i < p.days) continue;
    if (!filtered) ++out.daily[i - p.days];
    else if (const std::optional<int64_t> lead = r.integer(1)) out.by_lead.emplace_back(i - p.days, *lead);
  }
  return out;
}

// The courses' lengths by id, as the leads' months are taken from them.
std::unordered_map<int64_t, std::optional<int64_t>> read_course_months(Db& db) {
  std::unordered_map<int64_t, std::optional<int64_t>> out;
  RowCursor r(db, "SELECT id, duration_months FROM courses");
  while (r.next())
    if (const std::optional<int64_t> id = r.integer(0)) out.emplace(*id, r.integer(1));
  return out;
}

// The leads, and under an owner filter the ids of every lead row of that owner (also of the
// leads the report leaves out), which the calls and messages are matched against.
struct LeadsRead {
  std::vector<ReportLead> leads;
  std::unordered_set<int64_t> owned;
};

LeadsRead read_leads(Db& db, const std::vector<ReportStage>& stages,
                     std::unordered_map<int64_t, std::vector<StageMove>>& moves,
                     const std::unordered_map<int64_t, int64_t>& first_touches, std::optional<int64_t> owner_filter) {
  std::unordered_map<int64_t, int> stage_index;
  for (size_t i = 0; i < stages.size(); ++i) stage_index.emplace(stages[i].id, static_cast<int>(i));
  const std::unordered_map<int64_t, std::optional<int64_t>> course_months = read_course_months(db);
  RowCursor r(db, OVERVIEW_LEADS_SQL);
  const int64_t read_at = now_seconds();
  LeadsRead out;
  static const std::vector<StageMove> kNoMoves;
  while (r.next()) {
    const std::optional<int64_t> id = r.integer(0);
    if (id && owner_filter && r.integer(3) == owner_filter) out.owned.insert(*id);
    const std::optional<int64_t> stage_id = r.integer(6);
    if (!id || !stage_id) continue;
    auto st = stage_index.find(*stage_id);
    if (st == stage_index.end()) continue;
    ReportLead l;
    l.id = *id;
    l.created_at = r.instant(1).value_or(read_at);
    l.value = clamp_money(r.integer(2).value_or(0));
    l.owner_id = r.integer(3);
    l.source_id = r.integer(4);
    l.course_id = r.integer(5);
    if (auto reason = r.text(8)) {
      std::string trimmed = trim(to_valid_utf8(reinterpret_cast<const unsigned char*>(reason->data()), reason->size()));
      if (!trimmed.empty()) l.lost_reason = std::move(trimmed);
    }
    if (l.course_id)
      if (auto c = course_months.find(*l.course_id); c != course_months.end() && c->second && *c->second >= 1)
        l.months = *c->second;
    l.stage = st->second;
    auto mv = moves.find(l.id);
    l.path = stage_path(l.created_at, r.instant(7), l.stage, mv == moves.end() ? kNoMoves : mv->second);
    if (auto touch = first_touches.find(l.id); touch != first_touches.end()) l.first_touch = touch->second;
    for (size_t i = 0; i < l.path.size(); ++i)
      if (stages[l.path[i].stage].kind == "won") {
        l.first_won = i;
        break;
      }
    l.passes_filter = !owner_filter || l.owner_id == owner_filter;
    out.leads.push_back(std::move(l));
  }
  return out;
}

// Every finished call in the order of its start: those since start_at for the series and the
// breakdowns, and on the way each lead's first outbound one (the first in this order is the
// earliest as MIN takes it; a first one that does not read gives none).
std::vector<ReportCall> read_calls(Db& db, const Period& p,
                                   std::unordered_map<int64_t, std::optional<int64_t>>& first_calls) {
  std::vector<ReportCall> out;
  const std::string start = iso_from_epoch(p.start_at);
  RowCursor r(db, OVERVIEW_CALLS_SQL);
  while (r.next()) {
    const std::optional<std::string_view> started = r.text(0);
    const bool outbound = r.text(1) == std::optional<std::string_view>("out");
    const std::optional<int64_t> lead = r.integer(4);
    if (outbound && lead) {
      auto [it, fresh] = first_calls.try_emplace(*lead);
      if (fresh && started) it->second = parse_instant(*started);
    }
    // Other than text, only a blob compares above the start, and it does not read.
    if (!started || *started < start) continue;
    const std::optional<int64_t> at = parse_instant(*started);
    if (!at) continue;
    const std::string_view outcome = r.text(3).value_or("");
    out.push_back(
        {*at, outbound, outcome != "busy" && outcome != "no_answer" && outcome != "wrong_number", r.integer(2), lead});
  }
  return out;
}

}  // namespace

int Period::index_of(int64_t t) const {
  const int64_t i = local_day(t) - prev_start_day;
  return i >= 0 && i < 2 * static_cast<int64_t>(days) ? static_cast<int>(i) : -1;
}

// 0 for none; the middle value, or the mean of the two middle ones to one decimal.
double median_value(std::vector<int64_t> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  if (n % 2 == 1) return static_cast<double>(values[n / 2]);
  return to_tenths((static_cast<double>(values[n / 2 - 1]) + static_cast<double>(values[n / 2])) / 2.0);
}

// The mean of the days of entries at or after since; of all entries when none is.
std::optional<double> mean_days(const std::vector<std::pair<int64_t, double>>& entries, int64_t since) {
  if (entries.empty()) return std::nullopt;
  double sum = 0, all = 0;
  size_t n = 0;
  for (const auto& [at, d] : entries) {
    all += d;
    if (at >= since) {
      sum += d;
      ++n;
    }
  }
  if (n == 0) return to_tenths(all / static_cast<double>(entries.size()));
  return to_tenths(sum / static_cast<double>(n));
}

namespace {

json kpi_from_days(const std::vector<int64_t>& daily, int days) {
  int64_t value = 0, previous = 0;
  json spark = json::array();
  for (int i = 0; i < days; ++i) previous = money_plus(previous, daily[i]);
  for (int i = days; i < 2 * days; ++i) {
    value = money_plus(value, daily[i]);
    spark.push_back(daily[i]);
  }
  return {{"value", value}, {"previous", previous}, {"spark", spark}};
}

// The summed value of the leads created before the moment that were still open at it.
int64_t open_pipeline_at(const Overview& o, int64_t moment) {
  int64_t sum = 0;
  for (const ReportLead& l : o.leads) {
    if (!l.passes_filter || l.created_at >= moment) continue;
    if (o.stages[l.stage].kind == "open" || l.path.empty() || l.path.back().entered_at >= moment)
      sum = money_plus(sum, l.value);
  }
  return sum;
}

// open_pipeline_at for the end of every day of the current period at once: each lead adds its
// value over the run of days it was open at their end.
std::vector<int64_t> open_pipeline_by_day(const Overview& o) {
  const Period& p = o.period;
  std::vector<int64_t> diff(static_cast<size_t>(p.days) + 1, 0);
  for (const ReportLead& l : o.leads) {
    if (!l.passes_filter) continue;
    const int64_t lo = std::max<int64_t>(0, floor_div(l.created_at - p.start_at, kDay));
    int64_t hi = p.days - 1;
    if (o.stages[l.stage].kind != "open" && !l.path.empty())
      hi = std::min(hi, floor_div(l.path.back().entered_at - p.start_at, kDay) - 1);
    if (lo > hi) continue;
    diff[lo] = money_plus(diff[lo], l.value);
    diff[hi + 1] = money_plus(diff[hi + 1], -l.value);
  }
  std::vector<int64_t> out(static_cast<size_t>(p.days), 0);
  int64_t running = 0;
  for (int d = 0; d < p.days; ++d) out[d] = running = money_plus(running, diff[d]);
  return out;
}

json funnel_rows(const Overview& o) {
  const Period& p = o.period;
  const size_t n = o.stages.size();
  std::vector<int64_t> count(n, 0), value(n, 0), reached(n, 0);
  std::vector<std::vector<std::pair<int64_t, double>>> stays(n), so_far(n);
  int64_t cohort = 0;
  auto whole_days = [](int64_t from, int64_t to) { return static_cast<double>((to - from) / 60) / 1440.0; };
  for (const ReportLead& l : o.leads) {
    if (!l.passes_filter) continue;
    count[l.stage] += 1;
    value[l.stage] = money_plus(value[l.stage], l.value);
    for (size_t i = 0; i + 1 < l.path.size(); ++i)
      stays[l.path[i].stage].push_back(
          {l.path[i + 1].entered_at, whole_days(l.path[i].entered_at, l.path[i + 1].entered_at)});
    const int64_t last_at = l.path.back().entered_at;
    if (o.stages[l.stage].kind == "open")
      so_far[l.stage].push_back({last_at, std::max(0.0, whole_days(last_at, p.now))});
    else so_far[l.stage].push_back({last_at, std::max(0.0, whole_days(l.created_at, last_at))});
    if (!p.in_current(l.created_at)) continue;
    ++cohort;
    // The furthest point: an open stage ranks at its position, a won stage above all, others below.
    bool won = false, any_open = false;
    int64_t furthest = 0;
    std::vector<bool> seen(n, false);
    for (const StageStep& s : l.path) {
      seen[s.stage] = true;
      const ReportStage& st = o.stages[s.stage];
      if (st.kind == "won") won = true;
      else if (st.kind == "open" && (!any_open || st.position > furthest)) {
        furthest = st.position;
        any_open = true;
      }
    }
    for (size_t i = 1; i < n; ++i) {
      const ReportStage& st = o.stages[i];
      if (st.kind == "open" ? (won || (any_open && furthest >= st.position)) : seen[i]) ++reached[i];
    }
  }
  if (n > 0) reached[0] = cohort;
  json rows = json::array();
  for (size_t i = 0; i < n; ++i) {
    const ReportStage& st = o.stages[i];
    double avg = 0.0;
    if (st.kind == "open") {
      if (auto m = mean_days(stays[i], p.prev_start_at)) avg = *m;
      else if (!so_far[i].empty()) {
        double sum = 0;
        for (const auto& e : so_far[i]) sum += e.second;
        avg = to_tenths(sum / static_cast<double>(so_far[i].size()));
      }
    } else if (auto m = mean_days(so_far[i], p.prev_start_at)) {
      avg = *m;
    }
    const double conversion = cohort == 0 ? 0.0 : i == 0 ? 100.0 : share_percent(reached[i], cohort);
    rows.push_back({{"stage_key", st.key},
                    {"name", st.name},
                    {"color", st.color},
                    {"kind", st.kind},
                    {"count", count[i]},
                    {"reached", reached[i]},
                    {"value", value[i]},
                    {"conversion", conversion},
                    {"avg_days", avg}});
  }
  return rows;
}

json forecast(const Overview& o) {
  double expected = 0, expected_money = 0;
  int64_t best = 0, committed = 0;
  for (const ReportLead& l : o.leads) {
    const ReportStage& st = o.stages[l.stage];
    if (!l.passes_filter || st.kind != "open") continue;
    expected += static_cast<double>(st.probability) / 100.0;
    expected_money += static_cast<double>(st.probability) / 100.0 * static_cast<double>(l.value);
    if (st.key == "trial" || st.key == "negotiation" || st.key == "qualified") best = money_plus(best, l.value);
    if (st.key == "negotiation") committed = money_plus(committed, l.value);
  }
  return {{"expected_enrolments", to_tenths(expected)},
          {"expected_revenue", round_whole(expected_money)},
          {"best_case", best},
          {"committed", committed}};
}

// The reads of the report, the large ones side by side, each on a connection of its own (a
// thread costs more than a small centre's reads; the highest lead id tells its size without a
// scan); the leads then take their moves and first touches from them. Fills the stages, leads
// and calls of o; gives the messages sent and the ids of the filter owner's lead rows.
struct OverviewReads {
  SentMessages sent;
  std::unordered_set<int64_t> owned;
};

OverviewReads read_overview(Db& db, Overview& o) {
  const Period& p = o.period;
  o.stages = read_stages(db);
  if (o.stages.empty()) throw invalid_error("This workspace has no pipeline stages yet.");
  const StageLookup lookup(o.stages);
  const int64_t top_id = query_int(db, "SELECT COALESCE(MAX(id), 0) FROM leads");
  const bool large = top_id > 0 && static_cast<size_t>(top_id) >= rows_worth_threads();
  std::unordered_map<int64_t, std::vector<StageMove>> moves;
  std::unordered_map<int64_t, std::optional<int64_t>> first_calls;
  std::unordered_map<int64_t, int64_t> first_touches;
  OverviewReads out;
  run_reads(db,
            {[&](Db& d) { moves = read_moves(d, lookup); }, [&](Db& d) { o.calls = read_calls(d, p, first_calls); },
             [&](Db& d) { first_touches = read_first_touches(d); },
             [&](Db& d) { out.sent = read_sent_messages(d, p, o.owner_filter.has_value()); }},
            large);
  for (const auto& [lead, at] : first_calls)
    if (at) add_touch(first_touches, lead, *at);
  LeadsRead read = read_leads(db, o.stages, moves, first_touches, o.owner_filter);
  o.leads = std::move(read.leads);
  out.owned = std::move(read.owned);
  if (o.owner_filter)
    for (ReportCall& c : o.calls) c.passes_filter = c.lead_id && out.owned.count(*c.lead_id) > 0;
  return out;
}

// Daily tallies over both periods, by day index.
struct DailyTallies {
  std::vector<int64_t> new_leads, contacted, trials, enrolments, revenue;
  std::vector<std::vector<int64_t>> minutes;  // to the first touch, of the leads created that day
};

DailyTallies daily_tallies(const Overview& o) {
  const Period& p = o.period;
  const size_t span = static_cast<size_t>(2 * p.days);
  DailyTallies t;
  for (auto* v : {&t.new_leads, &t.contacted, &t.trials, &t.enrolments, &t.revenue}) v->assign(span, 0);
  t.minutes.resize(span);
  for (const ReportLead& l : o.leads) {
    if (!l.passes_filter) continue;
    const int created = p.index_of(l.created_at);
    if (created >= 0) ++t.new_leads[created];
    if (l.first_touch) {
      if (created >= 0 && *l.first_touch >= l.created_at)
        t.minutes[created].push_back((*l.first_touch - l.created_at) / 60);
      if (int i = p.index_of(*l.first_touch); i >= 0) ++t.contacted[i];
    }
    for (const StageStep& s : l.path)
      if (o.stages[s.stage].key == "trial") {
        if (int i = p.index_of(s.entered_at); i >= 0) ++t.trials[i];
        break;
      }
    if (l.first_won) {
      if (int i = p.index_of(l.path[*l.first_won].entered_at); i >= 0) {
        ++t.enrolments[i];
        t.revenue[i] = money_plus(t.revenue[i], money_times(l.value, l.months));
      }
    }
  }
  return t;
}

// Enrolments per new lead: over each period, and over the week up to each day of the current one.
json conversion_kpi(const DailyTallies& t, int days) {
  auto window_share = [&](int lo, int hi) {
    int64_t e = 0, n = 0;
    for (int i = lo; i <= hi; ++i) {
      e += t.enrolments[i];
      n += t.new_leads[i];
    }
    return share_percent(e, n);
  };
  json spark = json::array();
  for (int i = days; i < 2 * days; ++i) spark.push_back(window_share(std::max(0, i - 6), i));
  return {{"value", window_share(days, 2 * days - 1)}, {"previous", window_share(0, days - 1)}, {"spark", spark}};
}

// The median minutes to the first touch; a day without any carries the last known median on.
json response_minutes_kpi(const DailyTallies& t, int days) {
  std::vector<int64_t> current, previous;
  for (int i = 0; i < days; ++i) previous.insert(previous.end(), t.minutes[i].begin(), t.minutes[i].end());
  for (int i = days; i < 2 * days; ++i) current.insert(current.end(), t.minutes[i].begin(), t.minutes[i].end());
  double carried = median_value(previous.empty() ? current : previous);
  json spark = json::array();
  for (int i = days; i < 2 * days; ++i) {
    if (!t.minutes[i].empty()) carried = median_value(t.minutes[i]);
    spark.push_back(carried);
  }
  return {{"value", median_value(current)}, {"previous", median_value(previous)}, {"spark", spark}};
}

json overview_kpis(const Overview& o, const DailyTallies& t) {
  const int days = o.period.days;
  json kpis = json::object();
  kpis["new_leads"] = kpi_from_days(t.new_leads, days);
  kpis["contacted"] = kpi_from_days(t.contacted, days);
  kpis["trials"] = kpi_from_days(t.trials, days);
  kpis["enrolled"] = kpi_from_days(t.enrolments, days);
  kpis["revenue"] = kpi_from_days(t.revenue, days);
  kpis["conversion"] = conversion_kpi(t, days);
  kpis["response_minutes"] = response_minutes_kpi(t, days);
  int64_t open_now = 0;
  for (const ReportLead& l : o.leads)
    if (l.passes_filter && o.stages[l.stage].kind == "open") open_now = money_plus(open_now, l.value);
  kpis["pipeline_value"] = {
      {"value", open_now}, {"previous", open_pipeline_at(o, o.period.start_at)}, {"spark", open_pipeline_by_day(o)}};
  return kpis;
}

// The local dates of the current period.
json period_dates(const Period& p) {
  json dates = json::array();
  for (int d = 0; d < p.days; ++d) {
    const LocalDate c = civil_from_days(p.start_day + d);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    dates.push_back(buf);
  }
  return dates;
}

// The daily series of the current period; under an owner filter the messages are matched
// against the owner's lead rows.
json overview_series(const Overview& o, const DailyTallies& t, OverviewReads& reads) {
  const Period& p = o.period;
  const int days = p.days;
  std::vector<int64_t> calls_daily(days, 0);
  for (const ReportCall& c : o.calls) {
    if (!c.passes_filter) continue;
    if (int i = p.index_of(c.started_at); i >= days) ++calls_daily[i - days];
  }
  std::vector<int64_t>& messages_daily = reads.sent.daily;
  for (const auto& [day, lead] : reads.sent.by_lead)
    if (reads.owned.count(lead) > 0) ++messages_daily[day];
  return {{"leads", std::vector<int64_t>(t.new_leads.begin() + days, t.new_leads.end())},
          {"enrolled", std::vector<int64_t>(t.enrolments.begin() + days, t.enrolments.end())},
          {"calls", calls_daily},
          {"messages", messages_daily}};
}

json overview_reply(OpContext& ctx, const json& args) {
  Db& db = ctx.db;
  Overview o;
  o.period = make_period(read_days(args), now_seconds());
  o.owner_filter = arg_int(args, "owner_id");
  OverviewReads reads = read_overview(db, o);
  const DailyTallies tallies = daily_tallies(o);

  json reply = json::object();
  reply["days"] = o.period.days;
  reply["kpis"] = overview_kpis(o, tallies);
  reply["dates"] = period_dates(o.period);
  reply["series"] = overview_series(o, tallies, reads);
  reply["funnel"] = funnel_rows(o);
  reply["forecast"] = forecast(o);
  add_breakdowns(db, o, reply);
  return reply;
}

}  // namespace

}  // namespace reports

json overview_report(OpContext& ctx, const json& args) {
  if (!signed_in_user_id(ctx)) throw unauthorized();
  json reply = reports::overview_reply(ctx, args);
  // The report's rows, tallies and lookups were freed into whichever malloc arenas built them:
  // their pages go back to the system now, not at the next large read, so that what a report
  // leaves resident is what is still in use.
  malloc_trim(0);
  return reply;
}

}  // namespace crm
