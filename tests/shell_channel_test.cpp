// The crm command as the window carries it: refusals come at once, answers come back on
// the UI thread as the core's value or its error text, and the caller never waits on the database.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <thread>

#include "fixture.h"
#include "shell/crm_channel.h"

namespace crm::shell {
namespace {

using namespace std::chrono_literals;

struct Settled {
  bool ok = false;
  std::string text;
  std::thread::id thread;
};

class CrmChannelTest : public test::Workspace {
 protected:
  void SetUp() override {
    test::Workspace::SetUp();
    channel = std::make_unique<CrmChannel>(app, 4, [this](std::function<void()> task) {
      std::lock_guard<std::mutex> lock(ui_mutex);
      ui_tasks.push_back(std::move(task));
      ui_cv.notify_all();
    });
  }
  void TearDown() override {
    channel.reset();  // joins the workers before the workspace goes
    test::Workspace::TearDown();
  }

  // Makes the call and records how its reply settles.
  std::shared_ptr<std::optional<Settled>> call(const json& page_args) {
    auto settled = std::make_shared<std::optional<Settled>>();
    auto settle = [settled](bool ok, const std::string& t) { *settled = Settled{ok, t, std::this_thread::get_id()}; };
    channel->call(page_args, PageReply{[settle](const std::string& t) { settle(true, t); },
                                       [settle](const std::string& t) { settle(false, t); }});
    return settled;
  }

  // Runs one task the workers handed to the UI thread (this one); false after 5 s without.
  bool run_ui_task() {
    std::unique_lock<std::mutex> lock(ui_mutex);
    if (!ui_cv.wait_for(lock, 5s, [this] { return !ui_tasks.empty(); })) return false;
    auto task = std::move(ui_tasks.front());
    ui_tasks.pop_front();
    lock.unlock();
    task();
    return true;
  }

  size_t queued_ui_tasks() {
    std::lock_guard<std::mutex> lock(ui_mutex);
    return ui_tasks.size();
  }

  std::unique_ptr<CrmChannel> channel;
  std::mutex ui_mutex;
  std::condition_variable ui_cv;
  std::deque<std::function<void()>> ui_tasks;
};

TEST_F(CrmChannelTest, AnswersSettleOnTheUiThreadAsValueOrErrorText) {
  const std::string token = sign_in_as("aziza", "agent");
  struct Case {
    json page_args;
    bool ok;
    std::string text;  // the resolved JSON text, or the rejection's text itself (not quoted)
  } cases[] = {
      {{{"op", "auth.me"}, {"args", json::object()}, {"token", nullptr}}, true, "null"},
      {{{"op", "auth.me"}}, true, "null"},
      {{{"op", "auth.me"}, {"token", ""}}, true, "null"},  // an empty token is no session
      {{{"op", "users.list"}, {"token", "not-a-session"}}, false, "unauthorized: Sign in to continue."},
      {{{"op", "probe.nothing"}, {"args", json::object()}, {"token", token}},
       false,
       "not_found: Unknown operation `probe.nothing`."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_args.dump());
    auto settled = call(c.page_args);
    EXPECT_FALSE(settled->has_value()) << "settled before the UI thread ran";
    ASSERT_TRUE(run_ui_task());
    ASSERT_TRUE(settled->has_value());
    EXPECT_EQ((*settled)->ok, c.ok);
    EXPECT_EQ((*settled)->text, c.text);
    EXPECT_EQ((*settled)->thread, std::this_thread::get_id());
  }

  auto me = call({{"op", "auth.me"}, {"token", token}});
  ASSERT_TRUE(run_ui_task());
  ASSERT_TRUE((*me)->ok);
  const json user = json::parse((*me)->text);
  EXPECT_EQ(user["username"], "aziza");
  EXPECT_FALSE(user.contains("password_hash"));
}

TEST_F(CrmChannelTest, AMalformedCallIsRefusedAtOnceAndNothingRuns) {
  struct Case {
    json page_args;
    std::string refusal;
  } cases[] = {
      {{{"op", 5}}, "invalid args `op` for command `crm`: "},
      {json::object(), "invalid args `op` for command `crm`: "},
      {nullptr, "invalid args `op` for command `crm`: "},  // a message that was not JSON
      {{{"op", "auth.me"}, {"token", 7}}, "invalid args `token` for command `crm`: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_args.dump());
    auto settled = call(c.page_args);
    ASSERT_TRUE(settled->has_value());
    EXPECT_FALSE((*settled)->ok);
    EXPECT_EQ((*settled)->text.rfind(c.refusal, 0), 0u) << (*settled)->text;
  }
  channel.reset();  // the workers finish every call they were given before they stop
  EXPECT_EQ(queued_ui_tasks(), 0u);
}

TEST_F(CrmChannelTest, ACallNestedTooDeeplyIsRefusedBeforeItIsBuilt) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string token = sign_in_as("aziza", "admin");
  for (const std::string& text : {R"({"op":"auth.me","args":)" + nested(90000) + "}",
                                  R"({"op":"scripts.save","token":")" + token +
                                      R"(","args":{"script":{"name":"Deep","steps":)" + nested(50000) + "}}}",
                                  R"({"op":"auth.me","args":)" + nested(65) + "}"}) {
    auto settled = std::make_shared<std::optional<Settled>>();
    channel->call_text(text, PageReply{[settled](const std::string& t) {
                                         *settled = Settled{true, t, {}};
                                       },
                                       [settled](const std::string& t) {
                                         *settled = Settled{false, t, {}};
                                       }});
    ASSERT_TRUE(settled->has_value()) << "not refused at once: " << text.substr(0, 60);
    EXPECT_FALSE((*settled)->ok);
    EXPECT_EQ((*settled)->text, "invalid: The request is nested too deeply.");
  }
  // The deepest call that is read reaches the core; a text that is not JSON lacks its `op`.
  auto settled = std::make_shared<std::optional<Settled>>();
  auto reply = PageReply{[settled](const std::string& t) {
                           *settled = Settled{true, t, {}};
                         },
                         [settled](const std::string& t) {
                           *settled = Settled{false, t, {}};
                         }};
  channel->call_text(R"({"op":"auth.me","args":)" + nested(64) + "}", reply);
  ASSERT_TRUE(run_ui_task());
  ASSERT_TRUE(settled->has_value());
  EXPECT_TRUE((*settled)->ok);
  EXPECT_EQ((*settled)->text, "null");
  channel->call_text("", reply);
  EXPECT_EQ((*settled)->text.rfind("invalid args `op` for command `crm`: ", 0), 0u) << (*settled)->text;
  EXPECT_EQ(queued_ui_tasks(), 0u);
}

TEST_F(CrmChannelTest, TheCallerNeverWaitsOnTheDatabase) {
  std::shared_ptr<std::optional<Settled>> settled;
  std::unique_lock<std::mutex> busy(app->db_mutex);  // a long operation holds the database
  // A writing operation, which waits for the database (a reading one would not).
  auto made = std::async(std::launch::async, [&] { settled = call({{"op", "notices.read"}}); });
  const bool returned = made.wait_for(20s) == std::future_status::ready;
  const size_t answered_while_busy = queued_ui_tasks();  // the worker is still waiting
  busy.unlock();
  made.wait();
  ASSERT_TRUE(returned) << "the call waited for the database";
  EXPECT_EQ(answered_while_busy, 0u);
  ASSERT_TRUE(run_ui_task());
  ASSERT_TRUE(settled->has_value());
  EXPECT_EQ((*settled)->text, "unauthorized: Sign in to continue.");
}

}  // namespace
}  // namespace crm::shell
