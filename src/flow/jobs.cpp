/*
 * Stores delayed work as rows of the jobs table and supplies the engine's random draws. Both draw
 * functions go through unit(), which uses up scripted values before it turns to the generator, and
 * each thread has its own state.
 */
#include "flow/jobs.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

#include "db/clock.h"
#include "db/lead_view.h"

namespace crm {

const char* const JOB_KINDS_SQL = "('message_step', 'reply', 'campaign_batch')";

int64_t enqueue_job(Db& db, const std::string& kind, int64_t delay_seconds, const json& payload) {
  return insert_row(db, "jobs",
                    {{"kind", kind},
                     {"run_at", seconds_from_now(delay_seconds)},
                     {"payload", payload},
                     {"done", false},
                     {"created_at", now_iso()}});
}

std::string seconds_ago(int64_t n) { return iso_from_epoch(now_seconds() - n); }

namespace {

struct EngineRandom {
  std::mt19937_64 gen{std::random_device{}()};
  std::deque<double> scripted;

  double unit() {
    if (!scripted.empty()) {
      const double u = scripted.front();
      scripted.pop_front();
      return std::clamp(u, 0.0, std::nextafter(1.0, 0.0));
    }
    // The top 53 bits fill a double exactly, so the result stays below 1.
    return static_cast<double>(gen() >> 11) * 0x1.0p-53;
  }
};

EngineRandom& engine_random() {
  thread_local EngineRandom r;
  return r;
}

}  // namespace

int64_t engine_uniform(int64_t a, int64_t b) {
  if (b < a) std::swap(a, b);
  // Both ends count: for 2 to 5 the span is 4, and a draw of 0.5 gives step 2, so 4.
  const double span = static_cast<double>(b - a) + 1.0;
  const auto step = static_cast<int64_t>(std::floor(engine_random().unit() * span));
  // On very wide ranges rounding can lift the step past the end.
  return a + std::min(step, b - a);
}

bool engine_chance(double p) { return engine_random().unit() < p; }

void seed_engine_random(uint64_t seed) {
  engine_random().gen.seed(seed);
  engine_random().scripted.clear();
}

void script_engine_draws(std::vector<double> units) { engine_random().scripted.assign(units.begin(), units.end()); }

}  // namespace crm
