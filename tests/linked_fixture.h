// A workspace linked to the stand-in centre, with change tracking on: an admin who holds a
// key (staff 7) and a lead the centre knows as 555, written without queuing anything.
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
#include "sync/pulling.h"
#include "sync/push.h"
#include "sync/workspace.h"

namespace crm::test {

class LinkedDesk : public Workspace {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    Workspace::SetUp();
    reset_sync_status();
    set_centre_client_timeouts(2000ms, 4000ms);
    centre = std::make_unique<standin::Centre>();
    set_centre_address(*app, normalise_centre_address(centre->origin()).to_json());
    set_workspace_mode(*app, "centre");
    set_acting_user_id(0);
    with_pulling(db(), [&] {
      admin = insert_row(db(), "users",
                         {{"username", "malika"},
                          {"password_hash", ""},
                          {"full_name", "Malika Karimova"},
                          {"role", "admin"},
                          {"external_id", "staff:7"},
                          {"created_at", now_iso()}});
      execute_sql(db(), "INSERT INTO centre_keys (user_id, key, created_at) VALUES (?1, 'k-malika', ?2)",
                  {admin, now_iso()});
      stage = insert_row(db(), "stages",
                         {{"key", "new"}, {"name", "New"}, {"position", 1}, {"kind", "open"}, {"external_id", "101"}});
      lead = add_lead("555");
    });
    store_centre_key(*app, admin, "k-malika");
    execute_sql(db(), "UPDATE sync_control SET active = 1 WHERE id = 1");
  }
  void TearDown() override {
    using namespace std::chrono_literals;
    centre.reset();
    set_centre_client_timeouts(6000ms, 25000ms);
    reset_sync_status();
    Workspace::TearDown();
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

  std::unique_ptr<standin::Centre> centre;
  int64_t admin = 0, stage = 0, lead = 0;
};

}  // namespace crm::test
