// The sample's working-day clock (Monday to Saturday at UTC+5, hours drawn from when
// the desk is busy and families pick up) and the instants of each lead's story.
#include <algorithm>

#include "seed/sample.h"
#include "seed/sample_data.h"

namespace crm::seed {

namespace {

constexpr int64_t kDay = 86400;

int64_t call_seconds(const SampleStep& s) { return s.kind == StepKind::AnsweredCall ? s.call.duration_sec : 0; }

struct ChainShape {
  HourMode mode = HourMode::Plain;
  int64_t extra = 0;  // minutes from the anchor's start to the chain's last end
};

// The chain ending at step i runs back to the nearest day-flagged step (included) or to
// the first step; its earliest call or attempt anchors it in the day.
ChainShape chain_shape(const std::vector<SampleStep>& steps, size_t i) {
  size_t start = i;
  while (start > 0 && !steps[start].next_day) --start;
  ChainShape shape;
  std::optional<size_t> anchor;
  for (size_t j = i + 1; j-- > start;) {
    if (steps[j].kind == StepKind::AnsweredCall) {
      shape.mode = HourMode::Answering;
      anchor = j;
    } else if (steps[j].kind == StepKind::Attempt) {
      shape.mode = HourMode::NotAnswering;
      anchor = j;
    }
  }
  if (!anchor) return shape;
  shape.extra = call_seconds(steps[*anchor]) / 60;
  for (size_t j = *anchor + 1; j <= i; ++j) shape.extra += steps[j].delay_min + call_seconds(steps[j]) / 60;
  return shape;
}

// The calendar position of a local day: the first working day not after it.
int64_t calendar_index_of(const SampleContext& ctx, int64_t day) {
  for (size_t k = 0; k < ctx.calendar.size(); ++k)
    if (ctx.calendar[k] <= day) return int64_t(k);
  return int64_t(ctx.calendar.size()) - 1;
}

}  // namespace

int64_t local_minute_of(int64_t t) { return (t + kLocalOffsetSeconds - local_day_of(t) * kDay) / 60; }
int64_t utc_at(int64_t day, int64_t minute) { return day * kDay + minute * 60 - kLocalOffsetSeconds; }

int64_t hour_of_day(SampleContext& ctx, HourMode mode) {
  std::vector<uint32_t> weights;
  for (const HourRow& r : HOUR_TABLE) {
    switch (mode) {
      case HourMode::Plain:
        weights.push_back(uint32_t(r.weight * 100));
        break;
      case HourMode::Answering:
        weights.push_back(uint32_t(r.weight * r.answer_pct));
        break;
      case HourMode::NotAnswering:
        weights.push_back(uint32_t(r.weight * (100 - r.answer_pct)));
        break;
    }
  }
  const HourRow& row = HOUR_TABLE[ctx.rng.weighted(weights)];
  // The desk opens at 9:10.
  const int64_t minute = row.hour == 9 ? ctx.rng.uniform(10, 59) : ctx.rng.uniform(0, 59);
  return row.hour * 60 + minute;
}

int64_t working_day_at(SampleContext& ctx, int64_t k, HourMode mode, int64_t extra) {
  int64_t idx = std::clamp<int64_t>(k, 0, int64_t(ctx.calendar.size()) - 2);
  const int64_t now_minute = local_minute_of(ctx.now);
  // Before 9:40 the day has barely begun: nothing lands on it.
  if (now_minute < 9 * 60 + 40 && ctx.calendar[idx] == ctx.today) ++idx;
  const int64_t day = ctx.calendar[idx];
  auto draw = [&] { return hour_of_day(ctx, mode) + extra; };
  int64_t t = draw();
  if (extra > 0)
    for (int i = 0; i < 12 && t > 1175; ++i) t = draw();
  t = std::min<int64_t>(t, 1198);
  if (day == ctx.today) {
    // Nothing of today lies in the future.
    const int64_t latest = now_minute - 3;
    for (int i = 0; i < 24 && t > latest; ++i) t = std::min<int64_t>(draw(), 1198);
    if (t > latest) t = ctx.rng.uniform(545, std::max<int64_t>(546, latest));
  }
  return utc_at(day, t);
}

int64_t next_working_day_at(SampleContext& ctx, int64_t n) {
  n = std::max<int64_t>(n, 1);
  int64_t day = ctx.today;
  for (int64_t counted = 0; counted < n;)
    if (weekday_of_day(++day) != 0) ++counted;
  return utc_at(day, 600 + ctx.rng.uniform(0, 479));
}

SamplePlan sample_timestamps(SampleContext& ctx, SamplePlan plan, const SampleAnchor& anchor) {
  std::vector<SampleStep>& steps = plan.steps;
  const size_t n = steps.size();
  if (n == 0) throw internal_error("a sample plan has no steps");
  for (SampleStep& s : steps)
    if (s.delay_min < s.delay_max) s.delay_min = s.delay_max = ctx.rng.uniform(s.delay_min, s.delay_max);
  if (!anchor.exact) plan.freshness = 1.0 - std::min(double(anchor.day) / 14.0, 1.0);

  int64_t last = anchor.instant;
  if (!anchor.exact) {
    const ChainShape shape = chain_shape(steps, n - 1);
    last = working_day_at(ctx, anchor.day, shape.mode, shape.extra);
  }
  plan.times.assign(n, last);

  // Backwards: each step lies its delay (and its call) before the next.
  for (size_t i = n - 1; i >= 1; --i) {
    const int64_t ti = plan.times[i];
    const int64_t d = steps[i].delay_min;
    if (steps[i].next_day) {
      const ChainShape shape = chain_shape(steps, i - 1);
      const int64_t k = calendar_index_of(ctx, local_day_of(ti));
      plan.times[i - 1] = working_day_at(ctx, k + std::max<int64_t>(d, 1), shape.mode, shape.extra);
    } else {
      int64_t t = ti - call_seconds(steps[i]) - d * 60;
      const int64_t opening = utc_at(local_day_of(ti), 9 * 60);
      if (ti > opening && t < opening) t = opening + ctx.rng.uniform(8, 23) * 60;
      if (t >= ti) t = ti - 60;
      plan.times[i - 1] = t;
    }
  }

  // Some online enquiries came in on the Sunday before their first Monday call.
  if (is_online_source(plan) && !plan.arrived_minutes_ago) {
    for (size_t f = 0; f < n; ++f) {
      if (steps[f].kind != StepKind::Attempt && steps[f].kind != StepKind::AnsweredCall) continue;
      const int64_t day = local_day_of(plan.times[f]);
      if (weekday_of_day(day) == 1 && ctx.rng.chance(0.42)) {
        const int64_t sunday = utc_at(day - 1, ctx.rng.uniform(600, 1289));
        for (size_t j = 0; j < f; ++j) plan.times[j] = sunday;
      }
      break;
    }
  }

  // The newest manager's calls get better the more recent they are.
  if (plan.owner == 4) {
    for (size_t i = 0; i < n; ++i) {
      SampleStep& s = steps[i];
      if (s.kind != StepKind::AnsweredCall) continue;
      const int64_t w = std::max<int64_t>(0, (ctx.now - plan.times[i]) / kDay);
      plan.freshness = 1.0 - std::min(double(w) / 16.0, 1.0);
      s.call = sample_transcript(ctx, plan, s.outcome, s.script_index, s.objection);
    }
  }
  return plan;
}

}  // namespace crm::seed
