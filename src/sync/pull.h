// Bringing the centre's changes into the workspace, feed by feed.
#pragma once
#include <optional>

#include "sync/announce.h"
#include "sync/desk_records.h"
#include "sync/requests.h"

namespace crm {

// Runs the pull's feeds in order; the first failure ends it, what earlier feeds committed
// stays. Holds no lock between steps: requests run without the database lock, and each
// batch of writes takes it for its own transaction only. Rows that cannot be applied are
// skipped and reported with one "sync.failed" notice.
std::optional<SyncFailure> pull_from_centre(App& app);

// Feeds that make their own requests and keep their own marks.
std::optional<SyncFailure> pull_desk_messages(App& app);
std::optional<SyncFailure> pull_recording_grades(App& app);
std::optional<SyncFailure> pull_thread_messages(App& app);
std::optional<SyncFailure> pull_team_activity(App& app, bool first_pull);

}  // namespace crm
