// A desk workspace for the engine's tests: families that can be written to on every
// channel, a clock the test moves, the engine's draws seeded, and its pacing reset.
#pragma once
#include "db/clock.h"
#include "db/records.h"
#include "desk_fixture.h"
#include "flow/engine.h"
#include "flow/flow.h"
#include "flow/jobs.h"

namespace crm::test {

class Flow : public Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    reset_engine_pacing();
    seed_engine_random(19);
  }
  void TearDown() override {
    script_engine_draws({});
    Desk::TearDown();
  }

  // A family reachable on the app, by SMS and by e-mail, unless the fields say otherwise.
  int64_t family(const json& fields = json::object()) {
    json row = {{"full_name", "Dilnoza Karimova"}, {"phone", "+998 90 123-45-67"}, {"email", "dilnoza@example.com"},
                {"app_installed", true},           {"consent_sms", true},          {"consent_email", true}};
    for (auto& [k, v] : fields.items()) row[k] = v;
    return raw_lead(row);
  }

  // An outbound message written straight into the table.
  int64_t raw_message(const json& fields) {
    json row = {{"lead_id", 0},       {"channel", "sms"},        {"direction", "out"},  {"body", "Hello"},
                {"status", "queued"}, {"created_at", now_iso()}, {"send_at", now_iso()}};
    for (auto& [k, v] : fields.items()) row[k] = v;
    return insert_row(db(), "messages", row);
  }

  json message(int64_t id) { return query_row(db(), "SELECT * FROM messages WHERE id = ?1", {id}); }
  std::string status_of(int64_t id) { return message(id)["status"].get<std::string>(); }

  void advance(int64_t seconds) {
    clock_ += seconds;
    set_test_clock(clock_);
  }
  // One pass, and what it wrote to standard error.
  std::string pass() {
    ::testing::internal::CaptureStderr();
    engine_tick(db());
    return ::testing::internal::GetCapturedStderr();
  }

  int64_t clock_ = kFixedNow;
};

}  // namespace crm::test
