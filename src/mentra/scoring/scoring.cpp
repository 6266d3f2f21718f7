// Lead scoring: a score and a temperature from a short list of named factors, kept current
// after every change of a lead and once a day for every lead.
#include <algorithm>
#include <chrono>

#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/rows.h"
#include "db/schema.h"
#include "db/settings.h"
#include "db/text.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/review/review.h"
#include "mentra/scoring/scoring.h"

namespace crm {

namespace {

// What the score reads of the lead itself.
struct ScoreSigns {
  bool do_not_contact = false;
  bool app_installed = false;
  std::string stage_kind, stage_key, stage_name, lost_reason;
  std::string source_text;  // key, a blank and name, lower-cased
  int64_t value = 0;
  std::vector<std::string> tags;  // lower-cased
  std::string created_at;
};

// What the score counts of the lead's calls and messages.
struct ScoreCounts {
  std::optional<std::string> last_contact;
  int64_t unanswered_in_row = 0;
  int64_t recent_inbound = 0;
  int64_t interested_calls = 0;
  int64_t answered_calls = 0;
};

void add_tags(ScoreSigns& s, const json& tags) {
  if (!tags.is_array()) return;
  for (const json& t : tags)
    if (t.is_string()) s.tags.push_back(lower_text(t.get<std::string>()));
}

ScoreSigns signs_of(const json& lead) {
  ScoreSigns s;
  s.do_not_contact = is_true(lead, "do_not_contact");
  s.app_installed = is_true(lead, "app_installed");
  s.stage_kind = text_or_empty(lead, "stage_kind");
  s.stage_key = text_or_empty(lead, "stage_key");
  s.stage_name = text_or_empty(lead, "stage_name");
  s.lost_reason = text_or_empty(lead, "lost_reason");
  s.source_text = lower_text(std::string(text_or_empty(lead, "source_key")) + " " +
                             std::string(text_or_empty(lead, "source_name")));
  s.value = rounded_member(lead, "value");
  if (lead.is_object() && lead.contains("tags")) add_tags(s, lead["tags"]);
  s.created_at = text_or_empty(lead, "created_at");
  return s;
}

int64_t whole_days_since(const std::string& instant, int64_t now) {
  const auto t = parse_date_time(instant);
  if (!t) return 0;
  return std::max<int64_t>(0, (now - *t) / 86400);
}

LeadScore override_score(LeadScore out, std::string label, int64_t score, const char* temperature) {
  out.factors = {{std::move(label), score - 45}};
  out.score = score;
  out.temperature = temperature;
  return out;
}

// Whether the lead is settled by an override, with its one factor.
std::optional<LeadScore> overridden(const ScoreSigns& s, LeadScore base) {
  if (s.do_not_contact) return override_score(std::move(base), "Asked not to be contacted", 5, "cold");
  if (s.stage_kind == "won") return override_score(std::move(base), "Enrolled", 100, "hot");
  if (s.stage_kind == "lost")
    return override_score(std::move(base), s.lost_reason.empty() ? "Lost" : "Lost: " + lowercase_first(s.lost_reason),
                          8, "cold");
  return std::nullopt;
}

LeadScore base_score(const ScoreSigns& s, const ScoreCounts& c, int64_t now) {
  LeadScore out;
  out.days_since_contact = whole_days_since(c.last_contact.value_or(s.created_at), now);
  out.unanswered_in_row = c.unanswered_in_row;
  return out;
}

// The factors of a lead that no override settles, and the score and temperature they give.
LeadScore factor_score(const ScoreSigns& s, const ScoreCounts& c, LeadScore out) {
  auto add = [&](std::string label, int64_t points) { out.factors.push_back({std::move(label), points}); };
  const int64_t stage_points = s.stage_key == "negotiation" ? 28
                               : s.stage_key == "trial"     ? 20
                               : s.stage_key == "qualified" ? 10
                               : s.stage_key == "contacted" ? 5
                                                            : 0;
  if (stage_points) add("Reached the " + s.stage_name + " stage", stage_points);
  if (c.recent_inbound > 0) add("Replied within the last week", 15);
  if (c.interested_calls > 0) add("Sounded interested on a call", 10);
  else if (c.answered_calls > 0) add("Answered a call", 8);
  if (s.app_installed) add("Has the Orrinvale app", 6);
  auto has = [&](const char* word) { return s.source_text.find(word) != std::string::npos; };
  if (has("referral") || has("friend")) add("Came by referral", 8);
  else if (has("walk")) add("Walked in to the centre", 6);
  const int64_t days = out.days_since_contact;
  if (c.last_contact && days < 3) add("In touch within the last two days", 6);
  if (days > 13) add("No contact for " + std::to_string(days) + " days", -22);
  else if (days > 6) add("No contact for " + std::to_string(days) + " days", -12);
  if (c.unanswered_in_row > 2) add(std::to_string(c.unanswered_in_row) + " calls in a row went unanswered", -10);
  if (s.value >= 800000) add("Asking about a higher-fee course", 4);
  if (std::any_of(s.tags.begin(), s.tags.end(),
                  [](const std::string& t) { return t.find("price") != std::string::npos; }))
    add("Sensitive to the price", -4);
  if (std::any_of(s.tags.begin(), s.tags.end(), [](const std::string& t) { return t == "vip" || t == "sibling"; }))
    add("A family the centre knows (VIP or sibling)", 5);

  int64_t sum = 0;
  for (const ScoreFactor& f : out.factors) sum += f.points;
  const int64_t raw = 45 + sum;
  out.score = std::clamp<int64_t>(raw, 1, 99);
  out.temperature = raw >= 88 ? "hot" : raw >= 45 ? "warm" : "cold";
  return out;
}

const std::string& unanswered_sql() {
  static const std::string sql =
      std::string(
          "SELECT COUNT(*) FROM calls WHERE lead_id = ?1 AND outcome IN ('no_answer','busy') AND started_at > "
          "COALESCE((SELECT MAX(started_at) FROM calls WHERE lead_id = ?1 AND outcome IN ") +
      ANSWERED_OUTCOMES + "), '')";
  return sql;
}

// The daily pass reads three streams in lead order and merges them: the leads with their
// stage and source, their calls by start and their messages, each in its index's order, so
// the pass costs one walk of each and no sort. Each stream reads the leads with ids in
// (?1, ?2], so the pass can also go a few hundred leads at a time.
const char* const LEAD_RANGE_END_SQL = "SELECT MAX(id) FROM (SELECT id FROM leads WHERE id > ?1 ORDER BY id LIMIT ?2)";
const char* const RANGE_LEADS_SQL =
    "SELECT l.id, l.created_at, l.do_not_contact, s.kind, s.key, s.name, l.lost_reason, l.app_installed, so.key, "
    "so.name, l.value, l.tags_json, l.last_contact_at, l.score, l.temperature FROM leads l JOIN stages s ON s.id = "
    "l.stage_id LEFT JOIN sources so ON so.id = l.source_id WHERE l.id > ?1 AND l.id <= ?2 ORDER BY l.id";
const char* const RANGE_CALLS_SQL =
    "SELECT lead_id, started_at, outcome FROM calls WHERE outcome IS NOT NULL AND lead_id > ?1 AND lead_id <= ?2 "
    "ORDER BY lead_id, started_at";
// The direction is read only for the last week's messages, so the walk reads the index
// alone for the others.
const char* const RANGE_MESSAGES_SQL =
    "SELECT lead_id, created_at, CASE WHEN created_at >= ?3 THEN direction END FROM messages WHERE lead_id > ?1 AND "
    "lead_id <= ?2 ORDER BY lead_id";

// One stream of rows keyed by lead id, read up to the lead being scored.
struct LeadStream {
  RowCursor rows;
  bool more;
  LeadStream(Db& db, const char* sql, int64_t after_id, int64_t last_id, const std::string& since = {})
      : rows(db, sql, RowCursor::Unbound{}) {
    rows.bind(1, after_id);
    rows.bind(2, last_id);
    if (!since.empty()) rows.bind(3, since);
    more = rows.next();
  }
  // Skips rows of leads before `id`; true while the current row belongs to `id`.
  bool at(int64_t id) {
    while (more && rows.integer(0).value_or(0) < id) more = rows.next();
    return more && rows.integer(0).value_or(0) == id;
  }
  void next() { more = rows.next(); }
};

void newest(std::optional<std::string>& into, std::string_view t) {
  if (!into || t > *into) into = std::string(t);
}

int64_t rounded_column(const RowCursor& r, int col) {
  if (r.type(col) == RowCursor::Type::Integer) return r.integer(col).value_or(0);
  if (r.type(col) == RowCursor::Type::Real) return rounded_int(json(r.real(col)));
  return 0;
}

// The id of the last of the next `limit` leads after `after_id` (every one when negative).
std::optional<int64_t> lead_range_end(Db& db, int64_t after_id, int64_t limit) {
  RowCursor end(db, LEAD_RANGE_END_SQL, RowCursor::Unbound{});
  end.bind(1, after_id);
  end.bind(2, limit);
  if (!end.next() || end.type(0) != RowCursor::Type::Integer) return std::nullopt;
  return end.integer(0).value_or(0);
}

// Scores the leads with ids in (after_id, last_id] in id order, each from the three streams;
// `each` is given the lead's score and what differs from its stored pair.
template <class Each>
void walk_scores(Db& db, int64_t after_id, int64_t last_id, Each each) {
  const int64_t now = now_seconds();
  const std::string week_ago = iso_from_epoch(now - 604800);
  LeadStream leads(db, RANGE_LEADS_SQL, after_id, last_id);
  LeadStream calls(db, RANGE_CALLS_SQL, after_id, last_id);
  LeadStream messages(db, RANGE_MESSAGES_SQL, after_id, last_id, week_ago);
  for (; leads.more; leads.next()) {
    const RowCursor& row = leads.rows;
    const int64_t id = row.integer(0).value_or(0);
    ScoreSigns s;
    s.do_not_contact = row.integer(2).value_or(0) != 0;
    s.stage_kind = row.text(3).value_or("");
    s.stage_key = row.text(4).value_or("");
    s.stage_name = row.text(5).value_or("");
    s.lost_reason = row.text(6).value_or("");
    s.app_installed = row.integer(7).value_or(0) != 0;
    s.source_text = lower_text(std::string(row.text(8).value_or("")) + " " + std::string(row.text(9).value_or("")));
    s.value = rounded_column(row, 10);
    const std::string_view tags = row.text(11).value_or("");
    if (tags.size() > 2) add_tags(s, json::parse(tags.begin(), tags.end(), nullptr, false));
    s.created_at = row.text(1).value_or("");

    ScoreCounts c;
    // Calls come oldest first: an answered one ends the run of unanswered ones before it.
    std::optional<std::string> latest_answer;
    for (; calls.at(id); calls.next()) {
      const RowCursor& r = calls.rows;
      if (!r.is_text(2)) continue;
      const std::string_view outcome = r.text(2).value_or(""), started = r.text(1).value_or("");
      if (is_answered_outcome(outcome)) {
        ++c.answered_calls;
        if (outcome == "interested" || outcome == "trial_booked" || outcome == "enrolled") ++c.interested_calls;
        if (r.is_text(1)) newest(latest_answer, started);
        c.unanswered_in_row = 0;
      } else if ((outcome == "no_answer" || outcome == "busy") &&
                 started > std::string_view(latest_answer ? *latest_answer : std::string())) {
        ++c.unanswered_in_row;
      }
    }
    for (; messages.at(id); messages.next()) {
      const RowCursor& r = messages.rows;
      if (!r.is_text(1)) continue;
      newest(c.last_contact, r.text(1).value_or(""));
      if (r.text(2).value_or("") == "in" && r.text(1).value_or("") >= week_ago) ++c.recent_inbound;
    }
    if (latest_answer) newest(c.last_contact, *latest_answer);
    if (row.is_text(12)) newest(c.last_contact, row.text(12).value_or(""));

    LeadScore base = base_score(s, c, now);
    auto fixed = overridden(s, base);
    LeadScore score = fixed ? std::move(*fixed) : factor_score(s, c, std::move(base));
    ScoreChange change{id, std::nullopt, std::nullopt};
    if (row.type(13) != RowCursor::Type::Integer || row.integer(13) != score.score) change.score = score.score;
    if (!row.is_text(14) || row.text(14) != score.temperature) change.temperature = score.temperature;
    each(std::move(score), std::move(change));
  }
}

}  // namespace

std::vector<ScoreChange> score_changes(Db& db, int64_t after_id, int64_t last_id) {
  std::vector<ScoreChange> changes;
  walk_scores(db, after_id, last_id, [&](LeadScore, ScoreChange change) {
    if (change.score || change.temperature) changes.push_back(std::move(change));
  });
  return changes;
}

void store_score_changes(Db& db, const std::vector<ScoreChange>& changes, size_t from, size_t to) {
  LeadScores scores(db);
  for (size_t i = from; i < std::min(to, changes.size()); ++i)
    scores.store(changes[i].id, changes[i].score, changes[i].temperature);
}

std::vector<std::pair<int64_t, int64_t>> lead_ranges(Db& db, int64_t after_id, size_t parts) {
  const int64_t leads = query_int(db, "SELECT COUNT(*) FROM leads WHERE id > ?1", {after_id});
  const int64_t each = std::max<int64_t>(1, (leads + static_cast<int64_t>(parts) - 1) / static_cast<int64_t>(parts));
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int64_t after = after_id; out.size() + 1 < parts;) {
    const auto last = lead_range_end(db, after, each);
    if (!last) return out;
    out.emplace_back(after, *last);
    after = *last;
  }
  // The last one takes whatever comes after, even a lead added since the count.
  const int64_t after = out.empty() ? after_id : out.back().second;
  if (lead_range_end(db, after, 1)) out.emplace_back(after, INT64_MAX);
  return out;
}

std::vector<ScoreChange> score_changes_side_by_side(Db& db, int64_t after_id, size_t parts) {
  const auto ranges = lead_ranges(db, after_id, parts);
  std::vector<std::vector<ScoreChange>> found(ranges.size());
  std::vector<std::function<void(Db&)>> reads;
  for (size_t i = 0; i < ranges.size(); ++i)
    reads.push_back([&, i](Db& d) { found[i] = score_changes(d, ranges[i].first, ranges[i].second); });
  run_reads(db, reads, ranges.size() > 1);
  std::vector<ScoreChange> out;
  for (std::vector<ScoreChange>& f : found) out.insert(out.end(), f.begin(), f.end());
  return out;
}

size_t rescore_parts(Db& db) {
  // A thread costs more than a small centre's walk; the highest id tells the size without a scan.
  const int64_t top_id = query_int(db, "SELECT COALESCE(MAX(id), 0) FROM leads");
  return top_id > 0 && static_cast<size_t>(top_id) >= rows_worth_threads() ? kRescoreParts : 1;
}

namespace {

// Scores the leads with ids in (after_id, last_id] and writes the ones whose pair changed.
void rescore_lead_range(Db& db, int64_t after_id, int64_t last_id) {
  const std::vector<ScoreChange> changes = score_changes(db, after_id, last_id);
  store_score_changes(db, changes, 0, changes.size());
}

bool has_unreviewed_call(Db& db) {
  return query_int(db, std::string("SELECT EXISTS (SELECT 1 FROM calls WHERE ") + kUnreviewedCall + ")") != 0;
}

}  // namespace

LeadScore new_lead_score(const json& lead) {
  const ScoreSigns s = signs_of(lead);
  const ScoreCounts none;
  LeadScore base = base_score(s, none, now_seconds());
  if (auto fixed = overridden(s, base)) return *fixed;
  return factor_score(s, none, std::move(base));
}

LeadScore lead_score(Db& db, const json& lead) {
  const int64_t id = rounded_member(lead, "id");
  const int64_t now = now_seconds();
  const ScoreSigns s = signs_of(lead);
  ScoreCounts c;
  c.last_contact = last_contact(db, lead);
  c.unanswered_in_row = query_int(db, unanswered_sql(), {id});
  LeadScore base = base_score(s, c, now);
  if (auto fixed = overridden(s, base)) return *fixed;
  c.recent_inbound =
      query_int(db, "SELECT COUNT(*) FROM messages WHERE lead_id = ?1 AND direction = 'in' AND created_at >= ?2",
                {id, iso_from_epoch(now - 604800)});
  c.interested_calls = query_int(
      db, "SELECT COUNT(*) FROM calls WHERE lead_id = ?1 AND outcome IN ('interested','trial_booked','enrolled')",
      {id});
  c.answered_calls = query_int(
      db, std::string("SELECT COUNT(*) FROM calls WHERE lead_id = ?1 AND outcome IN ") + ANSWERED_OUTCOMES, {id});
  return factor_score(s, c, std::move(base));
}

LeadScore save_lead_score(Db& db, int64_t lead_id) {
  // The daily pass's walk over this one lead: three index reads instead of a lead view and five
  // counts, to the same score.
  std::optional<LeadScore> found;
  std::optional<ScoreChange> change;
  if (lead_id > BEFORE_FIRST_LEAD)
    walk_scores(db, lead_id - 1, lead_id, [&](LeadScore score, ScoreChange c) {
      found = std::move(score);
      change = std::move(c);
    });
  if (!found) throw record_gone();
  // Written once the walk's reads are done, only what changed: an unchanged column's indexes
  // are left alone.
  if (change->score || change->temperature) LeadScores(db).store(lead_id, change->score, change->temperature);
  return std::move(*found);
}

void save_lead_scores_after(Db& db, int64_t after_id) {
  // The daily pass's walk, over the new leads only: a sheet's leads are scored from three
  // index walks instead of a lead view and five counts each.
  if (const auto last = lead_range_end(db, after_id, -1)) rescore_lead_range(db, after_id, *last);
}

std::optional<std::string> daily_rescore_due(Db& db) {
  std::string today = local_date_of(now_seconds());
  if (has_unreviewed_call(db)) return today;
  const auto scored_on = get_setting(db, "mentra_scored_on");
  if (scored_on && scored_on->is_string() && scored_on->get<std::string>() == today) return std::nullopt;
  return today;
}

std::optional<int64_t> daily_rescore_step(Db& db, const std::string& day, int64_t after_id, int64_t limit,
                                          std::optional<std::chrono::steady_clock::time_point> until) {
  return in_transaction(db, [&]() -> std::optional<int64_t> {
    int64_t after = after_id;
    do {
      const auto last = lead_range_end(db, after, limit);
      if (!last) {
        put_setting(db, "mentra_scored_on", day);
        return std::nullopt;
      }
      rescore_lead_range(db, after, *last);
      after = *last;
    } while (until && std::chrono::steady_clock::now() < *until);
    return after;
  });
}

void daily_rescore(Db& db) {
  const auto today = daily_rescore_due(db);
  if (!today) return;
  in_transaction(db, [&] {
    // A call that cannot be reviewed is logged and left for the next pass.
    review_unreviewed_calls(db);
    // The reads first, side by side while nothing is written yet; then the writes.
    const std::vector<ScoreChange> changes = score_changes_side_by_side(db, BEFORE_FIRST_LEAD, rescore_parts(db));
    store_score_changes(db, changes, 0, changes.size());
    put_setting(db, "mentra_scored_on", *today);
  });
}

}  // namespace crm
