// The engine's queue of delayed work, its random draws and two small shared accessors.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "db/sql.h"

namespace crm {

// The kinds the engine selects, runs and cleans up, in this order in every query.
extern const char* const JOB_KINDS_SQL;

// Adds one job due `delay_seconds` from the clock; returns its id.
int64_t enqueue_job(Db& db, const std::string& kind, int64_t delay_seconds, const json& payload);

// The clock minus n seconds as an Instant.
std::string seconds_ago(int64_t n);

// The engine's random draws, from a generator of the calling thread seeded by the system.
// A whole number from a to b includes both ends.
int64_t engine_uniform(int64_t a, int64_t b);
bool engine_chance(double p);
// For tests: seeds the calling thread's generator, or makes its next draws take these
// values in [0, 1) in order (a chance p is true below p; a range takes its share of it).
void seed_engine_random(uint64_t seed);
void script_engine_draws(std::vector<double> units);

}  // namespace crm
