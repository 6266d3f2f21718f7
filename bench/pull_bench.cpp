// A first pull of a large centre from the stand-in: 10,000 leads and 20,000 follow-ups (the
// follow-up feed takes its first 100 pages). Measures the whole pull, the longest stretch the
// database lock was held meanwhile (a probe thread that keeps asking for the lock sees how
// long it waits), and leads.list asked through the router while the pull runs.
#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include "centre/address.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/session.h"
#include "lib/router.h"
#include "standin/standin.h"
#include "stats.h"
#include "sync/pull/pull.h"
#include "workspace.h"

namespace crm::bench {
namespace {

using Clock = std::chrono::steady_clock;
// At 100 items a page the leads fill exactly 100 pages and the follow-ups 200. The row titles in
// pull_section repeat both totals as text.
constexpr int kLeads = 10000;
constexpr int kFollowUps = 20000;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// The time n minutes before a fixed instant, so a larger n is older and a negative n is later:
// at_minute(-5) lies 300 seconds after it. A fixed instant gives the same data on every run.
std::string at_minute(int n) { return iso_from_epoch(1796700000 - int64_t(n) * 60); }

// Newest first, as the centre lists them for ordering -updated_at.
json centre_leads() {
  // The first text serves as both slug and name, the second is the category. Lead i takes entry i
  // % 6: i = 10 gives entry 4, so stage id 104, "won".
  static const char* const kStages[][2] = {{"new", "open"},   {"contacted", "open"}, {"trial", "open"},
                                           {"offer", "open"}, {"won", "won"},        {"lost", "lost"}};
  json items = json::array();
  for (int i = 0; i < kLeads; ++i) {
    const auto& s = kStages[i % 6];
    // The id is i + 1, while updated_at falls by a minute per lead, which gives the newest-first
    // order. created_at is 50,000 minutes older than updated_at. Adding i to 1000000 keeps the
    // last part of the phone at seven digits and distinct, up to 1009999. Where i % 12 is 0 the
    // owner is staff 1, the number in the external_id that pull_section gives its user.
    items.push_back(
        {{"id", i + 1},
         {"stage", {{"id", 100 + i % 6}, {"slug", s[0]}, {"name", s[0]}, {"category", s[1]}}},
         {"owner", {{"kind", "staff"}, {"id", 1 + i % 12}, {"display_name", "Staff " + std::to_string(i % 12)}}},
         {"student",
          {{"id", 50000 + i},
           {"full_name", "Learner " + std::to_string(i) + " Karimov"},
           {"phone", "90 " + std::to_string(1000000 + i)}}},
         {"created_at", at_minute(i + 50000)},
         {"updated_at", at_minute(i)},
         {"version", 1}});
  }
  return items;
}

json centre_follow_ups() {
  json items = json::array();
  // The remainder keeps `lead` within the ids centre_leads hands out, two follow-ups to a lead: i
  // = 0 and i = 10000 both belong to lead 1. Every fifth one is completed, 4,000 in all. due_at
  // runs forward from the fixed instant while updated_at runs back.
  for (int i = 0; i < kFollowUps; ++i)
    items.push_back({{"id", i + 1},
                     {"lead", 1 + i % kLeads},
                     {"status", i % 5 == 0 ? "completed" : "open"},
                     {"purpose", i % 2 ? "Call about the trial lesson" : "Payment reminder"},
                     {"due_at", at_minute(-i)},
                     {"assignee", {{"kind", "staff"}, {"id", 1 + i % 12}}},
                     {"updated_at", at_minute(i)}});
  return items;
}

// Serves a list in pages of 100. The array sits behind a shared_ptr, so copies of the handler
// share it instead of duplicating thousands of items.
standin::Handler paged(json items) {
  auto all = std::make_shared<json>(std::move(items));
  return [all](const standin::Request& r) {
    int page = 1;
    // 6 is the length of "&page=", and std::stoi stops at the first character after the digits, so
    // "&page=3&x=1" gives 3. A query without it gets page 1.
    const size_t at = r.query.find("&page=");
    if (at != std::string::npos) page = std::stoi(r.query.substr(at + 6));
    json data = json::array();
    // Page 3 starts at index 200 and ends at 299. A page past the end comes back empty.
    const size_t from = size_t(page - 1) * 100;
    for (size_t i = from; i < from + 100 && i < all->size(); ++i) data.push_back((*all)[i]);
    standin::Reply reply = standin::Reply::data(data);
    // Tells the puller whether to go on: for the leads, page 100 starts at 9900, and 10000 < 10000
    // is false, so the feed ends there.
    reply.envelope["pagination"] = {{"has_next", from + 100 < all->size()}};
    return reply;
  };
}

// Samples are in microseconds. The caller decides `ok`, because the goals are judged on different
// values: a total, or a maximum.
json row(const std::string& figure, const std::vector<double>& samples, const std::string& goal, bool ok) {
  return {{"figure", figure},
          {"ws", "stand-in centre, new device"},
          {"n", samples.size()},
          {"p50_us", quantile(samples, 0.5)},
          {"p95_us", quantile(samples, 0.95)},
          {"goal", goal},
          {"ok", ok}};
}

json pull_section(const std::vector<std::pair<std::string, Workspace*>>& /*workspaces*/) {
  json rows = json::array();
  try {
    standin::Centre centre;
    // These three lists are empty; the leads carry their own stage and owner objects.
    centre.on("GET", "/api/v1/crm/stages/", standin::Reply::data(json::array()));
    centre.on("GET", "/api/v1/crm/sources/", standin::Reply::data(json::array()));
    centre.on("GET", "/api/v1/crm/owner-options/", standin::Reply::data(json::array()));
    centre.on("GET", "/api/v1/crm/leads/", paged(centre_leads()));
    centre.on("GET", "/api/v1/crm/follow-ups/", paged(centre_follow_ups()));

    auto ws = open_new_workspace("pull");
    App& app = *ws->app;
    // The raw token goes with the requests below, while the sessions row holds its digest.
    const std::string token = new_uuid_v4();
    {
      std::lock_guard<std::mutex> lock(app.db_mutex);
      const int64_t me = insert_row(app.db, "users",
                                    {{"username", "malika"},
                                     {"password_hash", ""},
                                     {"full_name", "Malika"},
                                     {"role", "admin"},
                                     {"created_at", now_iso()},
                                     {"external_id", "staff:1"}});
      insert_row(app.db, "sessions", {{"token", token_digest(token)}, {"user_id", me}, {"created_at", now_iso()}});
      execute_sql(app.db, "UPDATE sync_control SET active = 1 WHERE id = 1");
      execute_sql(app.db, "INSERT INTO centre_keys (user_id, key, created_at) VALUES (?1, 'k', ?2)", {me, now_iso()});
      store_centre_key(app, me, "k");
    }
    set_centre_address(app, normalise_centre_address(centre.origin()).to_json());
    set_workspace_mode(app, "centre");

    std::atomic<bool> done{false};
    // Each vector has one writing thread and is read here after both joins, so neither needs a
    // lock.
    std::vector<double> waits, lists;
    // Takes the lock and lets it go at once, so the time measured is the wait, whoever the holder
    // is. A hold that begins during the 2 ms pause is seen shorter by what was left of the pause.
    std::thread probe([&] {
      while (!done) {
        const auto t0 = Clock::now();
        { std::lock_guard<std::mutex> lock(app.db_mutex); }
        waits.push_back(micros(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    std::thread reader([&] {
      while (!done) {
        const auto t0 = Clock::now();
        const OpAnswer a = dispatch_op(app, "leads.list", json::object(), token);
        // A failed request is reported and its time still counts; the reader goes on.
        if (!a.ok) std::cerr << "bench: leads.list: " << a.error << std::endl;
        lists.push_back(micros(Clock::now() - t0));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    const auto t0 = Clock::now();
    const std::optional<SyncFailure> failure = pull_from_centre(app);
    const double total = micros(Clock::now() - t0);
    // Both threads are stopped and joined before the failure is looked at, since throwing past a
    // joinable std::thread would end the program.
    done = true;
    probe.join();
    reader.join();
    if (failure) throw std::runtime_error("the pull failed: " + failure->debug());
    std::lock_guard<std::mutex> lock(app.db_mutex);
    const int64_t leads = query_int(app.db, "SELECT COUNT(*) FROM leads");
    const int64_t tasks = query_int(app.db, "SELECT COUNT(*) FROM tasks");
    std::cerr << "bench: pulled " << leads << " leads and " << tasks << " follow-ups" << std::endl;
    // A short pull would make the times meaningless, so every lead has to be there. The follow-up
    // count goes into the row's title instead.
    if (leads != kLeads) throw std::runtime_error("the pull brought " + std::to_string(leads) + " leads");

    // The guard covers a thread that collected no sample: max_element would then return end(),
    // which must not be dereferenced.
    const double longest = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
    const double slowest = lists.empty() ? 0 : *std::max_element(lists.begin(), lists.end());
    // The follow-up feed takes at most 100 pages a pull, so not all of the centre's arrive.
    rows.push_back(row("first pull: 10,000 leads; of 20,000 follow-ups " + std::to_string(tasks) + " taken", {total},
                       "< 20 s", total < 20e6));
    // With one sample, p50 and p95 both show the maximum.
    rows.push_back(row("longest database lock during the pull (max)", {longest}, "< 200 ms", longest < 200e3));
    // The row shows the quantiles of all requests, but `ok` is judged on the slowest one, against
    // 250,000 µs.
    rows.push_back(row("`leads.list` during the pull (max " + std::to_string(int(slowest / 1000)) + " ms)", lists,
                       "< 250 ms", slowest < 250e3));
  } catch (const std::exception& e) {
    rows.push_back({{"figure", "first pull of a large centre"}, {"error", e.what()}});
  }
  return rows;
}

#ifndef CRM_PULL_BENCH_MAIN
// Left out when the file is built as its own program, whose main calls the section directly.
const int registered = add_bench_section("pull", pull_section);
#endif

}  // namespace
}  // namespace crm::bench

#ifdef CRM_PULL_BENCH_MAIN
// crm_pull_bench: this section alone; prints its rows as JSON.
int main() {
  // The empty list is enough, as the section ignores it. A failure shows as an error row in the
  // printed JSON, and the exit status stays 0.
  std::cout << crm::bench::pull_section({}).dump(2) << std::endl;
  return 0;
}
#endif
