// The steps of the refresh of one lead before leads.get (sync/pull/pull.h): the lead, its
// history and its follow-ups, each written in a pulling transaction of its own, the lock
// taken for each write only.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "db/app.h"
#include "sync/detail/announce.h"
#include "sync/detail/requests.h"
#include "sync/sync.h"

namespace crm {

// The lead, then (while the budget lasts) its history and its follow-ups; none when done, else the failure
// that ended it. Writes in pulling transactions; a new lead is not announced as new.
std::optional<SyncFailure> refresh_lead_from_centre(App& app, int64_t user_id, const std::string& centre_id,
                                                    int64_t lead_id, const RequestOptions& options, SteadyTime start,
                                                    std::chrono::milliseconds budget);
// The lead's centre id, read under the database lock.
std::optional<std::string> refresh_target_of(App& app, int64_t lead_id);
// Each follow-up of the answer's list, in order; an answer without a list applies nothing.
void apply_refreshed_follow_ups(Db& db, const CentreAnswer& answer, PullNews& news);

}  // namespace crm
