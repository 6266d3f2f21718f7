// Lead scoring, the lead's insight with its next best action, and the lead card.
// Everything runs on the caller's connection while the caller holds the database lock;
// nothing here takes a lock or keeps state. Failures are thrown as ApiError.
#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/sql.h"

namespace crm {

struct ScoreFactor {
  std::string label;  // shown to people as it is
  int64_t points = 0;
};

struct LeadScore {
  std::vector<ScoreFactor> factors;  // in the order they were tested
  std::string temperature;           // hot, warm or cold
  int64_t score = 0;                 // 1..99, or 5, 8 or 100 by an override
  int64_t days_since_contact = 0;
  int64_t unanswered_in_row = 0;
};

// The score of a lead from its lead view and a few counts; writes nothing.
LeadScore lead_score(Db& db, const json& lead);
// The score of a lead not yet written, from its own fields as a lead view has them: it has no
// calls, messages or contact yet.
LeadScore new_lead_score(const json& lead);
// Scores one lead and stores score and temperature when either changed; nothing else is written.
LeadScore save_lead_score(Db& db, int64_t lead_id);
// The same for every lead after `after_id` (a sheet just imported), in one walk as the daily
// pass scores them.
void save_lead_scores_after(Db& db, int64_t after_id);
// Once a local day (and while an answered call has no review): reviews those calls and
// rescores every lead in one transaction, then notes the day in `mentra_scored_on`.
void daily_rescore(Db& db);
// Today's local date when the daily pass has work to do, else none.
std::optional<std::string> daily_rescore_due(Db& db);
// The rescoring of the daily pass a few leads at a time, each step its own transaction:
// scores up to `limit` leads after `after_id` in id order, and goes on `limit` leads at a
// time while `until` has not come, then returns the last id scored. The step that finds no
// lead left notes `day` in `mentra_scored_on` and returns none, so a pass broken off before
// its end runs again from the start.
constexpr int64_t BEFORE_FIRST_LEAD = INT64_MIN;
std::optional<int64_t> daily_rescore_step(Db& db, const std::string& day, int64_t after_id, int64_t limit,
                                          std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

// The daily pass in two halves, so that its reads can run on connections of their own beside
// its writes: a lead whose stored pair differs from its score now, with only what changed (an
// unchanged column's indexes are then left alone).
struct ScoreChange {
  int64_t id;
  std::optional<int64_t> score;
  std::optional<std::string> temperature;
};
// The changes of the leads with ids in (after_id, last_id], in id order; reads only.
std::vector<ScoreChange> score_changes(Db& db, int64_t after_id, int64_t last_id);
// Writes changes[from, to).
void store_score_changes(Db& db, const std::vector<ScoreChange>& changes, size_t from, size_t to);
// The leads after `after_id` cut into at most `parts` id ranges (after, last] of about as many
// leads each, in order; the last one reaches every id after it.
std::vector<std::pair<int64_t, int64_t>> lead_ranges(Db& db, int64_t after_id, size_t parts);
// The changes of every lead after `after_id`, its ranges read side by side (run_reads) while
// the caller's transaction has written nothing, else one after another.
std::vector<ScoreChange> score_changes_side_by_side(Db& db, int64_t after_id, size_t parts);
// How many ranges the pass reads at once: kRescoreParts on a large centre, else one.
constexpr size_t kRescoreParts = 4;
size_t rescore_parts(Db& db);

// The best two-hour window to call, at UTC+5.
struct BestHour {
  uint32_t hour = 0;  // 8..20: the window is this hour and the next
  int64_t rate_percent = 0;
  int64_t window_calls = 0;
  int64_t overall_percent = 0;
};

// The lead's insight: fresh score, reasons, summary, risk, next best action and best time.
json next_best_action(Db& db, int64_t lead_id);
json next_action(const std::string& label, const std::string& detail, const std::string& kind,
                 std::optional<int64_t> template_id);
json call_action(const std::string& first_name, const std::string& detail);
// The most used template of the categories on the channel as a message action, else the fallback.
json pick_template(const std::optional<std::string>& channel, Db& db, const std::vector<std::string>& categories,
                   const std::string& label, const std::string& detail, const json& fallback);
// app, sms or email, or none for a lead that may not or cannot be written to.
std::optional<std::string> preferred_channel(const json& lead);
std::string channel_words(const std::string& channel);
// Whole days from the instant to now; 0 when unreadable or in the future.
int64_t days_since(const std::string& instant);
std::string best_time_to_call(Db& db, int64_t lead_id);
// For one lead, or (without an id) for the whole centre over the last 90 days.
std::optional<BestHour> best_hour(Db& db, std::optional<int64_t> lead_id);

// Finished calls and the answered ones by hour of the day at UTC+5.
struct HourCounts {
  std::array<int64_t, 24> calls{}, answered{};
  int64_t total = 0, total_answered = 0;
};

// The centre's best hour with its reads handed to the caller, to run beside the caller's own
// (run_reads): the last 90 days in four spans of starts, whose counts add up alike.
class CentreHours {
 public:
  CentreHours();
  std::vector<std::function<void(Db&)>> reads();
  // Once the reads have run.
  std::optional<BestHour> best() const;

 private:
  std::vector<std::string> bounds_;
  std::vector<HourCounts> parts_;
};

// The lead condensed for the assistant's model: its fields, insight, latest timeline and promises.
json lead_card(Db& db, int64_t lead_id);

}  // namespace crm
