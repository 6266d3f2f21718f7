// What a power cut may take: the writer's commits wait for no disk, and everything the centre
// is told of (a pushed change, a message handed over, the unlink's sign-out) is on the disk
// before the request leaves. A VFS laid over the system's shows what reached the write-ahead
// log and what of it was synced.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/clock.h"
#include "db/settings.h"
#include "fixture.h"
#include "linked_fixture.h"
#include "standin/standin.h"
#include "sync/detail/pulling.h"
#include "sync/message_relay/message_relay.h"
#include "sync/push/push.h"
#include "watched_disk.h"

namespace crm::test {
namespace {

using standin::Reply;
using standin::Request;
using namespace std::chrono_literals;

// Writes to every -wal file, and how many of them the last sync of one covered.
struct LogWatch {
  std::atomic<int64_t> writes{0}, synced{0}, syncs{0};
  bool on_disk() const { return synced.load() == writes.load(); }
};
LogWatch log_watch;

WatchedDisk::Hooks watch_the_log() {
  WatchedDisk::Hooks hooks;
  hooks.write = [](int flags) {
    if (flags & SQLITE_OPEN_WAL) ++log_watch.writes;
  };
  // A sync follows the writes it covers on the writer's own thread, so the count at its end
  // is the count it covered.
  hooks.synced = [](int flags) {
    if (!(flags & SQLITE_OPEN_WAL)) return;
    log_watch.synced = log_watch.writes.load();
    ++log_watch.syncs;
  };
  return hooks;
}

// A linked device whose connections all go through the watching VFS: stages and a source the
// centre knows, the branch 4, an admin holding a key, the lead 556 known to the centre, and
// change tracking on. Every request but a read is noted with whether the log was on the disk.
class Durable : public LinkedCentre {
 protected:
  void SetUp() override {
    configure_sqlite();  // before the VFS starts SQLite
    disk.emplace("crm-test-log-watch", watch_the_log(), true);
    Workspace::SetUp();
    link_to_standin(2000ms, 4000ms);
    admin = add_keyed_admin("Malika Karimova", "staff:7", "k-malika");
    stage = insert_row(db(), "stages",
                       {{"key", "new"}, {"name", "New"}, {"position", 1}, {"kind", "open"}, {"external_id", "101"}});
    insert_row(db(), "sources", {{"key", "other"}, {"name", "Other"}, {"external_id", "201"}});
    put_setting(db(), "centre_branch", 4);
    known = with_pulling(db(), [&] {
      return insert_row(db(), "leads",
                        {{"full_name", "Ali Vali"},
                         {"phone", "+998901234567"},
                         {"owner_id", admin},
                         {"stage_id", stage},
                         {"stage_changed_at", now_iso()},
                         {"created_at", now_iso()},
                         {"updated_at", now_iso()},
                         {"external_id", "556"},
                         {"student_id", 78}});
    });
    track_changes();
    centre->on("POST", "/api/v1/crm/admissions/intake/",
               Reply::data({{"lead", {{"id", 555}, {"version", 3}, {"stage", {{"id", 101}}}, {"owner", nullptr}}},
                            {"student", {{"id", 77}}}},
                           201));
    centre->on("POST", "/api/v1/desk/records/", Reply::data(json::object()));
    centre->on("POST", "/api/v1/desk/messages/", Reply::data({{"status", "delivered"}}, 201));
    centre->watch([this](const Request& r) {
      if (r.method == "GET") return;
      std::lock_guard<std::mutex> lock(mutex);
      sent.push_back({r.method + " " + r.path, log_watch.on_disk()});
    });
  }
  void TearDown() override {
    if (centre) centre->watch({});
    LinkedCentre::TearDown();
    disk.reset();
  }

  struct Sent {
    std::string request;
    bool log_on_disk;
  };
  std::vector<Sent> requests_sent() {
    std::lock_guard<std::mutex> lock(mutex);
    return sent;
  }

  std::optional<WatchedDisk> disk;
  int64_t stage = 0, known = 0;
  std::mutex mutex;
  std::vector<Sent> sent;
};

TEST_F(Durable, TheWritersCommitsWaitForNoDiskUntilMadeDurable) {
  EXPECT_EQ(query_int(db(), "PRAGMA synchronous"), 1) << "NORMAL";
  make_durable(db());
  ASSERT_TRUE(log_watch.on_disk());
  const int64_t syncs = log_watch.syncs;

  in_transaction(db(), [&] { put_setting(db(), "ui_language", "ru"); });
  EXPECT_FALSE(log_watch.on_disk()) << "the commit is in the log, not yet on the disk";
  EXPECT_EQ(log_watch.syncs, syncs);

  make_durable(db());
  EXPECT_TRUE(log_watch.on_disk());
  EXPECT_EQ(log_watch.syncs, syncs + 1);
}

TEST_F(Durable, WhatTheCentreIsToldIsOnTheDiskBeforeTheRequestLeaves) {
  const std::string leader = sign_in_as("aziz", "admin");
  const std::vector<std::pair<std::string, std::function<void()>>> sends = {
      {"POST /api/v1/crm/admissions/intake/",
       [&] {
         insert_row(db(), "leads",
                    {{"full_name", "Olim Vali"},
                     {"phone", "90 123 45 67"},
                     {"contact_kind", "student"},
                     {"stage_id", stage},
                     {"created_at", now_iso()},
                     {"updated_at", now_iso()},
                     {"stage_changed_at", now_iso()}});
         EXPECT_FALSE(push_outbox(*app));
       }},
      {"POST /api/v1/desk/messages/",
       [&] {
         insert_row(db(), "messages",
                    {{"lead_id", known},
                     {"user_id", admin},
                     {"channel", "sms"},
                     {"body", "Trial at 5"},
                     {"status", "queued"},
                     {"created_at", now_iso()}});
         EXPECT_FALSE(relay_messages(*app));
       }},
      {"POST /api/v1/auth/logout/", [&] { call("workspace.unlink", json::object(), leader); }},
  };
  for (const auto& [request, send] : sends) {
    SCOPED_TRACE(request);
    send();
    const std::vector<Sent> seen = requests_sent();
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [&](const Sent& s) { return s.request == request; }));
  }
  for (const Sent& s : requests_sent()) EXPECT_TRUE(s.log_on_disk) << s.request;
}

}  // namespace
}  // namespace crm::test
