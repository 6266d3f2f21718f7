// A lead's history both ways: the activities this desk sends as touches, the touches and
// stage moves read back from the centre into the timeline, and the staff's activity feed that
// picks the leads whose history is read. Requests run without the database lock; the routines
// taking a Db run on the caller's connection under its lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "sync/detail/outbox.h"
#include "sync/detail/requests.h"

namespace crm {

// Whole minutes, a colon and the seconds in two digits: 75 gives "1:15".
std::string format_call_duration(int64_t seconds);

// After a 2xx answer, inside a pulling transaction: "touch:{id}" on the activity (none
// without an integer id) and the row deleted unless it was queued again.
void store_touch_id(Db& db, const json& data, const OutboxRow& row);

// True when the history was applied, false when the centre refused one of its two lists.
using HistoryOutcome = std::variant<bool, SyncFailure>;

// Reads the first page of the lead's touches and stage moves and applies them in one
// pulling transaction; a refused list only marks the lead as fetched.
HistoryOutcome pull_lead_history(App& app, int64_t lead_id, const std::string& centre_id,
                                 const RequestOptions& options = {});

// Each centre item becomes one activity keyed "touch:{id}" or "stage:{id}", or keys the
// local activity it stands for; then the lead's stage, contact and fetch times move.
// Inside the caller's pulling transaction; storage failures throw.
void apply_lead_history(Db& db, int64_t lead_id, const json& touches, const json& moves);
// The lead's history was fetched now.
void mark_history_synced(Db& db, int64_t lead_id);

// The activity feed's mark (none when not set) and the instant the pass began.
struct ActivityMark {
  std::optional<std::string> mark;
  std::string start;
};
ActivityMark read_activity_mark(Db& db);
// The newest time taken, else the start instant.
void write_activity_mark(Db& db, const std::string& start, const std::optional<std::string>& newest);

// (local lead, centre id) of the touched leads known here, in the given order, then of up
// to 12 leads whose history was never fetched, most recently changed first; no lead twice.
std::vector<std::pair<int64_t, std::string>> leads_needing_history(Db& db, const std::vector<std::string>& touched);

// The pull's feed of the staff's activity: the history of the touched leads (and, on the first
// pull, of leads never fetched) read and applied, the mark moved.
std::optional<SyncFailure> pull_team_activity(App& app, bool first_pull);

}  // namespace crm
