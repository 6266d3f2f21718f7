// One sync cycle: the desk-session check, the push, the recording uploads, the
// pull and the library hand-over, in that order; the first stage that fails
// ends the cycle, and the outcome is left in the sync status for the screens.
#include <iostream>
#include <set>

#include "centre/authorised.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/records.h"
#include "db/session.h"
#include "db/settings.h"
#include "seed/seed.h"
#include "sync/detail/cycle.h"
#include "sync/detail/desk_records.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/pull/pull.h"
#include "sync/push/push.h"
#include "sync/recordings/recordings.h"
#include "sync/sync.h"

namespace crm {

const char* const kNoDeskService =
    "This centre's server does not have the Orrinvale CRM service yet: leads, "
    "stages and follow-ups are shared, "
    "while calls, scripts, messages and Mentra stay on this device until it is "
    "added.";
const char* const kCentreUnreachable =
    "The centre cannot be reached. Your work is kept here and goes when the "
    "connection is back.";

namespace {

constexpr auto kDeskCheckEvery = std::chrono::seconds(300);

// Asks at most once in 300 seconds whether the centre has the desk service. A good answer means
// yes and 404 means no; another status, say 500, leaves the earlier finding in place but still
// counts as a check, so the next question waits too. A failed request or write returns early and
// sets no time, so the next cycle asks again.
std::optional<SyncFailure> check_desk_session(App& app) {
  const SyncStatus before = sync_status();
  if (before.last_desk_check && sync_clock() - *before.last_desk_check < kDeskCheckEvery) return std::nullopt;
  const CentreOutcome outcome = centre_get(app, "/desk/session/");
  if (const auto* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
  const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
  std::optional<bool> desk;
  if (answer.ok()) desk = true;
  if (answer.status == 404) desk = false;
  if (desk) {
    auto failed = sync_step([&] {
      std::lock_guard<std::mutex> lock(app.db_mutex);
      in_transaction(app.db, [&] {
        // Features and the yes or no are stored in one transaction so that they cannot disagree.
        // An answer without features stores null; without the desk service the defaults take their
        // place.
        const json features =
            *desk ? (answer.data.is_object() ? answer.data.value("features", json(nullptr)) : json(nullptr))
                  : default_centre_features();
        put_setting(app.db, "centre_features", features);
        put_setting(app.db, "centre_desk", *desk);
      });
    });
    if (failed) return failed;
  }
  update_sync_status([&](SyncStatus& s) {
    s.last_desk_check = sync_clock();
    if (desk) s.desk = *desk;
  });
  return std::nullopt;
}

// On the thread of an operation the hand-over is for its person; on the sync
// thread, which acts for nobody, for the leadership person who signed in last
// here.
std::optional<int64_t> library_giver(App& app) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  if (read_desk_cache(app.db, "setting", "library_seeded")) return std::nullopt;
  // ?1 is the acting person's id, and 0 lifts that condition. The admin role and a row in
  // centre_keys are needed either way, so an operation run by somebody else finds no giver.
  const char* const sql =
      "SELECT u.id FROM users u JOIN centre_keys k ON k.user_id = u.id WHERE "
      "u.role = 'admin' AND (?1 = 0 OR u.id = "
      "?1) ORDER BY u.id DESC LIMIT 1";
  const int64_t id = query_int(app.db, sql, {acting_user_id()});
  if (id <= 0) return std::nullopt;
  return id;
}

std::optional<SyncFailure> run_stages(App& app) {
  if (auto failure = check_desk_session(app)) return failure;
  if (auto failure = push_outbox(app)) return failure;
  // Read once before the pull and again after it: the uploads go by this value, while the library
  // hand-over needs both to say yes.
  const bool desk = centre_has_desk();
  if (desk)
    if (auto failure = upload_waiting_recordings(app)) return failure;
  if (auto failure = pull_from_centre(app)) return failure;
  // The pull may have found the desk service gone.
  if (desk && centre_has_desk()) {
    std::optional<int64_t> giver;
    if (auto failure = sync_step([&] { giver = library_giver(app); })) return failure;
    if (giver)
      if (auto failure = seed_library(app, *giver)) return failure;
  }
  return std::nullopt;
}

}  // namespace

// Writes the whole outcome in one status update. Success clears the offline time and moves
// last_at, which a failed cycle leaves as it was. The return is empty on success, "offline" when
// the centre was out of reach, and otherwise the full failure text.
std::optional<std::string> finish_sync_cycle(const std::optional<SyncFailure>& failure) {
  std::optional<std::string> answer;
  update_sync_status([&](SyncStatus& s) {
    s.last_cycle_end = sync_clock();
    if (!failure) {
      s.state = "idle";
      s.message = s.desk == std::optional<bool>(false) ? kNoDeskService : "";
      s.last_at = now_iso();
      s.offline_at.reset();
    } else if (failure->kind == SyncFailure::Kind::Offline) {
      s.state = "offline";
      s.message = kCentreUnreachable;
      s.offline_at = s.last_cycle_end;
      answer = "offline";
    } else {
      // The screen message drops everything up to the first colon and space: "error: disk full"
      // shows as "disk full", while the caller still gets the whole text.
      const size_t cut = failure->text.find(": ");
      s.state = "error";
      s.message = cut == std::string::npos ? failure->text : failure->text.substr(cut + 2);
      answer = failure->text;
    }
  });
  return answer;
}

std::optional<std::string> sync_cycle(App& app) {
  // Held until the outcome is written, so two cycles can neither overlap nor mix their states.
  std::lock_guard<std::mutex> cycle(sync_cycle_lock);
  update_sync_status([](SyncStatus& s) { s.state = "syncing"; });
  std::optional<SyncFailure> failure;
  try {
    failure = run_stages(app);
  } catch (const ApiError& e) {
    // Exceptions become ordinary failures here; otherwise the state would stay at "syncing".
    failure = SyncFailure::failed(e.text());
  } catch (const std::exception& e) {
    failure = SyncFailure::failed(std::string("error: ") + e.what());
  }
  return finish_sync_cycle(failure);
}

}  // namespace crm
