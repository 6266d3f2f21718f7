// Opening a lead on a linked device first brings that one lead, and its follow-ups, up to
// date from the centre, within a short budget; leads.get then reads the local row as ever.
#include <chrono>
#include <map>
#include <mutex>

#include "centre/workspace_state.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/session.h"
#include "sync/detail/announce.h"
#include "sync/detail/history.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/pull/detail/apply.h"
#include "sync/pull/detail/lead_refresh.h"
#include "sync/sync.h"

namespace crm {

namespace {

using namespace std::chrono_literals;

constexpr auto kLeadPause = 20s;   // one attempt per lead in this time
constexpr auto kQuietAfter = 30s;  // after the centre was busy or out of reach
constexpr auto kRequestTimeout = 2000ms;
constexpr auto kBudget = 2500ms;

// The last attempt per local lead; key 0 holds the centre's last busy answer.
std::mutex refresh_mutex;
std::map<int64_t, SteadyTime> lead_refresh_times;

bool within(const std::optional<SteadyTime>& at, std::chrono::milliseconds span, SteadyTime now) {
  return at && now - *at < span;
}

// The signed-in person of the token, when they hold a centre key.
std::optional<int64_t> refreshing_user(App& app, const std::optional<std::string>& token) {
  std::optional<int64_t> id;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    ActingUserScope scope;
    const OpContext ctx = session_user(app.db, app, token);
    if (ctx.user) id = as_whole((*ctx.user)["id"]);
  }
  if (!id || !read_centre_key(app, *id)) return std::nullopt;
  return id;
}

}  // namespace

std::optional<std::string> refresh_target_of(App& app, int64_t lead_id) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  return external_id_of(app.db, "leads", lead_id);
}

void apply_refreshed_follow_ups(Db& db, const CentreAnswer& answer, PullNews& news) {
  if (!answer.data.is_array()) return;
  for (const json& item : answer.data) apply_follow_ups(db, item, news);
}

std::optional<SyncFailure> refresh_lead_from_centre(App& app, int64_t user_id, const std::string& centre_id,
                                                    int64_t lead_id, const RequestOptions& options, SteadyTime start,
                                                    std::chrono::milliseconds budget) {
  const std::string path = "/crm/leads/" + centre_id + "/";
  CentreOutcome sent = centre_request(app, user_id, "GET", path, {}, std::nullopt, options);
  if (const auto* failure = std::get_if<SyncFailure>(&sent)) return *failure;
  const CentreAnswer& lead = std::get<CentreAnswer>(sent);
  if (lead.status == 429) {
    std::lock_guard<std::mutex> lock(refresh_mutex);
    lead_refresh_times[0] = sync_clock();
    return std::nullopt;
  }
  if (lead.ok()) {
    PullNews news;
    if (auto failure = sync_step([&] { with_pulling(app, [&](Db& db) { apply_centre_lead(db, lead.data, news); }); }))
      return failure;
    // A lead that is new here is not announced as new: the person is only opening it.
    news.new_leads.clear();
    if (auto failure = sync_step([&] { announce_pulled(std::move(news), app); })) return failure;
  }

  if (sync_clock() - start >= budget) return std::nullopt;
  const HistoryOutcome history = pull_lead_history(app, lead_id, centre_id, options);
  if (const auto* failure = std::get_if<SyncFailure>(&history)) return *failure;

  if (sync_clock() - start >= budget) return std::nullopt;
  sent = centre_request(app, user_id, "GET", path + "follow-ups/", {{"page_size", "100"}}, std::nullopt, options);
  if (const auto* failure = std::get_if<SyncFailure>(&sent)) return *failure;
  const CentreAnswer& follow_ups = std::get<CentreAnswer>(sent);
  if (!follow_ups.ok()) return std::nullopt;
  PullNews quiet;
  return sync_step([&] { with_pulling(app, [&](Db& db) { apply_refreshed_follow_ups(db, follow_ups, quiet); }); });
}

void refresh_lead_before_get(App& app, const json& args, const std::optional<std::string>& token) {
  if (current_workspace_mode(app) != "centre" || !has_centre_key(app)) return;
  if (within(sync_status().offline_at, kQuietAfter, sync_clock())) return;
  if (!args.is_object() || !args.contains("id") || !args["id"].is_number_integer()) return;
  const std::optional<int64_t> lead_id = as_whole(args["id"]);
  if (!lead_id) return;
  // Nothing is asked of the centre for a token that was not checked, nor on another's key.
  const std::optional<int64_t> user = refreshing_user(app, token);
  if (!user) return;
  {
    std::lock_guard<std::mutex> lock(refresh_mutex);
    const SteadyTime now = sync_clock();
    auto at = [&](int64_t key) {
      auto it = lead_refresh_times.find(key);
      return it == lead_refresh_times.end() ? std::nullopt : std::optional<SteadyTime>(it->second);
    };
    if (within(at(0), kQuietAfter, now) || within(at(*lead_id), kLeadPause, now)) return;
    lead_refresh_times[*lead_id] = now;
  }
  std::optional<std::string> centre_id;
  if (sync_step([&] { centre_id = refresh_target_of(app, *lead_id); }) || !centre_id) return;

  ActingUserScope scope;
  set_acting_user_id(*user);
  const RequestOptions options{std::nullopt, std::nullopt, kRequestTimeout};
  const std::optional<SyncFailure> failure =
      refresh_lead_from_centre(app, *user, *centre_id, *lead_id, options, sync_clock(), kBudget);
  if (failure && failure->kind == SyncFailure::Kind::Offline)
    update_sync_status([](SyncStatus& s) { s.offline_at = sync_clock(); });
}

void forget_lead_refreshes() {
  std::lock_guard<std::mutex> lock(refresh_mutex);
  lead_refresh_times.clear();
}

}  // namespace crm
