// Workspaces linked to the stand-in centre, for the sync tests.
#pragma once
#include <chrono>
#include <memory>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/session.h"
#include "fixture.h"
#include "standin/standin.h"
#include "sync/detail/pulling.h"
#include "sync/push/detail/senders.h"
#include "sync/push/push.h"
#include "sync/sync.h"
#include "workspace/workspace.h"

namespace crm::test {

// What every linked-device fixture shares: the stand-in centre as the workspace's centre in
// centre mode, the client's short time-outs, and an admin who holds a key. Change tracking
// stays off until the fixture turns it on, so its own set-up queues nothing.
class LinkedCentre : public Workspace {
 protected:
  void link_to_standin(std::chrono::milliseconds connect, std::chrono::milliseconds whole) {
    reset_sync_status();
    set_centre_client_timeouts(connect, whole);
    centre = std::make_unique<standin::Centre>();
    set_centre_address(*app, normalise_centre_address(centre->origin()).to_json());
    set_workspace_mode(*app, "centre");
  }
  // An admin with a centre key, stored in the database and in the workspace state.
  int64_t add_keyed_admin(const std::string& full_name, const std::string& external_id, const std::string& key) {
    const int64_t id = insert_row(db(), "users",
                                  {{"username", "malika"},
                                   {"password_hash", ""},
                                   {"full_name", full_name},
                                   {"role", "admin"},
                                   {"external_id", external_id},
                                   {"created_at", now_iso()}});
    execute_sql(db(), "INSERT INTO centre_keys (user_id, key, created_at) VALUES (?1, ?2, ?3)", {id, key, now_iso()});
    store_centre_key(*app, id, key);
    return id;
  }
  void track_changes() { execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1"); }
  void TearDown() override {
    using namespace std::chrono_literals;
    centre.reset();
    set_centre_client_timeouts(6000ms, 25000ms);
    reset_sync_status();
    Workspace::TearDown();
  }

  std::unique_ptr<standin::Centre> centre;
  int64_t admin = 0;
};

// A linked workspace with change tracking on: an admin who holds a key (staff 7) and a lead
// the centre knows as 555, written without queuing anything.
class LinkedDesk : public LinkedCentre {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    Workspace::SetUp();
    link_to_standin(2000ms, 4000ms);
    set_acting_user_id(0);
    admin = add_keyed_admin("Malika Karimova", "staff:7", "k-malika");
    with_pulling(db(), [&] {
      stage = insert_row(db(), "stages",
                         {{"key", "new"}, {"name", "New"}, {"position", 1}, {"kind", "open"}, {"external_id", "101"}});
      lead = add_lead("555");
    });
    track_changes();
  }

  // A lead row as the pull writes it (nothing queued), with the centre id when given.
  int64_t add_lead(const std::optional<std::string>& centre_id, const std::string& updated_at = "") {
    int64_t id = 0;
    with_pulling(db(), [&] {
      id = insert_row(db(), "leads",
                      {{"full_name", "Ali Vali"},
                       {"phone", "+998901234567"},
                       {"contact_kind", "student"},
                       {"stage_id", stage},
                       {"created_at", now_iso()},
                       {"updated_at", updated_at.empty() ? now_iso() : updated_at},
                       {"stage_changed_at", now_iso()},
                       {"external_id", centre_id ? json(*centre_id) : json(nullptr)}});
    });
    return id;
  }
  // A change of the lead on its way to the centre, not due in this drain.
  void queue_lead(int64_t id) {
    execute_sql(db(),
                "INSERT INTO sync_outbox (tbl, row_id, at, attempts, next_try_at) VALUES ('leads', ?1, "
                "'2026-12-08T11:00', 1, '2099-01-01T00:00:00Z')",
                {id});
  }
  std::vector<json> outbox(const std::string& tbl) {
    return query_rows(db(), "SELECT * FROM sync_outbox WHERE tbl = ?1 ORDER BY row_id", {tbl});
  }
  std::vector<json> failures() {
    return query_rows(db(), "SELECT title, body, lead_id FROM events WHERE kind = 'sync.failed' ORDER BY seq");
  }
  std::vector<json> bodies(const std::string& method, const std::string& path) {
    std::vector<json> out;
    for (const standin::Request& r : centre->requests(method, path)) out.push_back(r.json_body());
    return out;
  }
  std::optional<SyncFailure> drain() { return push_outbox(*app); }

  int64_t stage = 0, lead = 0;
};

}  // namespace crm::test
