// The refresh of one lead from the centre just before leads.get reads it: for a signed-in
// person holding a centre key, on that person's key, at most once a lead every 20 seconds
// and not at all for 30 seconds after the centre was busy or out of reach. It never fails
// the read: whatever happens, leads.get answers from the local data afterwards.
#pragma once
#include <chrono>
#include <optional>
#include <string>

#include "db/app.h"
#include "sync/announce.h"
#include "sync/requests.h"
#include "sync/workspace.h"

namespace crm {

void refresh_lead_before_get(App& app, const json& args, const std::optional<std::string>& token);

// The lead, then (while the budget lasts) its history and its follow-ups; none when done, else the failure
// that ended it. Writes in pulling transactions; a new lead is not announced as new.
std::optional<SyncFailure> refresh_lead_from_centre(App& app, int64_t user_id, const std::string& centre_id,
                                                    int64_t lead_id, const RequestOptions& options, SteadyTime start,
                                                    std::chrono::milliseconds budget);
// The lead's centre id, read under the database lock.
std::optional<std::string> refresh_target_of(App& app, int64_t lead_id);
// Each follow-up of the answer's list, in order; an answer without a list applies nothing.
void apply_refreshed_follow_ups(Db& db, const CentreAnswer& answer, PullNews& news);

// Forgets every lead's last attempt and the busy answer (for tests).
void forget_lead_refreshes();

}  // namespace crm
