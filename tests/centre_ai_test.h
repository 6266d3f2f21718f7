// The desk's small workspace linked to a stand-in centre whose AI is on, with the assistant's waits shortened.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "centre/address.h"
#include "centre/http.h"
#include "centre/workspace_state.h"
#include "db/session.h"
#include "db/settings.h"
#include "desk_fixture.h"
#include "mentra/relay.h"
#include "standin/standin.h"

namespace crm::test {

class CentreAi : public Desk {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    Desk::SetUp();
    set_centre_client_timeouts(2000ms, 3000ms);
    AiWaits waits;
    waits.answer = 600ms;
    waits.poll = 40ms;
    waits.review_at_finish = 300ms;
    waits.review_worker = 1500ms;
    set_ai_waits(waits);
    centre = std::make_unique<standin::Centre>();
    set_centre_address(*app, normalise_centre_address(centre->origin()).to_json());
    set_workspace_mode(*app, "centre");
    put_setting(db(), "workspace_mode", "centre");
    put_setting(db(), "centre_features", {{"ai", true}});
    store_centre_key(*app, admin_id, "key-one");
    store_centre_key(*app, agent_id, "key-two");
    set_acting_user_id(0);
  }
  void TearDown() override {
    using namespace std::chrono_literals;
    centre.reset();
    set_ai_waits(AiWaits{});
    set_centre_client_timeouts(6000ms, 25000ms);
    Workspace::TearDown();
  }
  // The relay takes every question as `id` and answers polls of it from the queued replies,
  // the last one for ever after.
  void relay_answers(int64_t id, const std::vector<json>& polls) {
    centre->on("POST", "/api/v1/desk/ai/", standin::Reply::data({{"id", id}}));
    const std::string path = "/api/v1/desk/ai/" + std::to_string(id) + "/";
    for (size_t i = 0; i + 1 < polls.size(); ++i) centre->once("GET", path, standin::Reply::data(polls[i]));
    centre->on("GET", path, standin::Reply::data(polls.back()));
  }
  std::vector<standin::Request> questions() const { return centre->requests("POST", "/api/v1/desk/ai/"); }
  std::unique_ptr<standin::Centre> centre;
};

}  // namespace crm::test
