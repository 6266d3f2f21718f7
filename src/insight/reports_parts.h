// What the overview and its breakdowns share: the period, the stages and the per-lead facts.
// Internal to the reports; built once per reports.overview call.
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/clock.h"
#include "db/sql.h"

namespace crm::reports {

// x taken to one decimal, halves away from zero.
inline double to_tenths(double x) { return std::round(x * 10) / 10; }
// Money and whole figures: the nearest whole number, halves away from zero.
inline int64_t round_whole(double x) { return static_cast<int64_t>(std::llround(x)); }
// enrolled as a share of leads in percent with one decimal, at most 100; 0 without leads.
inline double share_percent(int64_t part, int64_t whole) {
  if (whole <= 0) return 0.0;
  return to_tenths(std::min(100.0, static_cast<double>(part) / static_cast<double>(whole) * 100.0));
}

// The current period and the one before it, in local (UTC+5) days.
struct Period {
  int days = 30;
  int64_t now = 0;
  int64_t prev_start_day = 0;  // local day number (days since 1970-01-01) of prev_start
  int64_t start_day = 0;
  int64_t start_at = 0;  // epoch second of local midnight of start
  int64_t prev_start_at = 0;
  // Index 0 .. 2·days − 1, or −1 outside both periods.
  int index_of(int64_t t) const;
  bool in_current(int64_t t) const {
    const int i = index_of(t);
    return i >= days;
  }
};

struct ReportStage {
  int64_t id = 0;
  std::string key, name, kind, color;
  int64_t position = 0;
  int64_t probability = 0;
};

struct StageStep {
  int64_t entered_at;
  int stage;  // stage index
};

struct ReportLead {
  int64_t id = 0;
  int64_t created_at = 0;
  int64_t value = 0;
  int64_t months = 1;
  std::optional<int64_t> owner_id, source_id, course_id;
  std::optional<std::string> lost_reason;
  int stage = 0;
  std::vector<StageStep> path;
  std::optional<int64_t> first_touch;
  // The first step into a won stage, if any (index into path).
  std::optional<size_t> first_won;
  bool passes_filter = true;  // the owner filter of the report
};

// One finished call since start_at, as the overview reads them.
struct ReportCall {
  int64_t started_at;
  bool outbound;
  bool answered;  // an outcome other than busy, no_answer and wrong_number
  std::optional<int64_t> user_id;
  std::optional<int64_t> lead_id;
  bool passes_filter = true;  // on a lead of the owner the report is filtered by, when it is
};

struct Overview {
  Period period;
  std::optional<int64_t> owner_filter;
  std::vector<ReportStage> stages;
  std::vector<ReportLead> leads;  // every lead; passes_filter marks the filtered ones
  std::vector<ReportCall> calls;
};

// The five breakdowns, added to the reply.
void add_breakdowns(Db& db, const Overview& o, json& reply);

}  // namespace crm::reports
