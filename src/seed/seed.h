// The sample centre "Kelvara Academy" (staff, catalogue, library and 338 leads with about
// six months of history) and the stock library a new centre receives.
// The build runs on the caller's thread; the caller holds the database lock.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/sql.h"

namespace crm {

// Builds the sample centre inside one transaction (a savepoint, so it nests inside the
// caller's): everything lands, or a thrown ApiError leaves the workspace as it was.
// Raises no event; callers rescore and record data.reset after it.
void seed_sample(Db& db);
// The body of seed_sample: empties the sample's tables and their id counters, writes the
// sample settings, the staff, catalogue and library, the leads and their history.
// Dates follow the clock; the same instant gives the same rows (password hashes apart).
void build_sample(Db& db);

// The display name of a sample stage key ("trial" -> "Trial lesson"); "" for others.
std::string sample_stage_name(const std::string& key);
// The timeline title of a sample call by outcome; "Call: no answer" for unknown ones.
std::string call_outcome_title(const std::string& outcome);
// A wall-clock time of the centre's day (UTC+5), as epoch-style seconds, turned into UTC.
int64_t local_to_utc(int64_t local_seconds);

// Automation steps in their stored form.
json send_message_step(const std::string& channel, int64_t template_id, int64_t delay_minutes);
json create_task_step(const std::string& title, const std::string& kind, int64_t due_in_hours);

struct SampleAutomation {
  std::string name;
  std::string description;
  json trigger;
  json actions;
  int64_t runs_count = 0;
  bool enabled = true;
  int64_t last_run_days = -1;  // negative: never ran
};
// The seven stock automations, the same on every call.
std::vector<SampleAutomation> sample_automations();

struct LibraryRecord {
  std::string kind;  // script, template or automation
  std::string key;   // ov-script-N, ov-template-N, ov-automation-N
  json data;
};
// Maps a stock stage key to a stage of the receiving workspace, or none.
using LibraryStageMap = std::function<std::optional<std::string>(const std::string&)>;
// The stock scripts, templates and automations for a centre that has none, dated now.
// An automation whose stage the map cannot place is left out; its number stays used.
std::vector<LibraryRecord> builtin_library(const LibraryStageMap& map_stage);

}  // namespace crm
