// The pull side of the sync: bringing the centre's changes into the workspace, feed by feed,
// in the sync cycle, and the refresh of one lead before leads.get reads it.
// Holds no lock between steps: requests run without the database lock, and each batch of
// writes takes it for its own transaction only.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"
#include "sync/sync.h"

namespace crm {

// Runs the pull's feeds in order; the first failure ends it, what earlier feeds committed
// stays. Rows that cannot be applied are skipped and reported with one "sync.failed" notice.
std::optional<SyncFailure> pull_from_centre(App& app);

// For a signed-in person holding a centre key, on that person's key, at most once a lead
// every 20 seconds and not at all for 30 seconds after the centre was busy or out of reach.
// It never fails the read: whatever happens, leads.get answers from the local data afterwards.
void refresh_lead_before_get(App& app, const json& args, const std::optional<std::string>& token);
// Forgets every lead's last attempt and the busy answer (for tests).
void forget_lead_refreshes();

}  // namespace crm
