// A timing check of the leads register on a large centre, run by hand:
//   core_tests --gtest_also_run_disabled_tests --gtest_filter='LeadsTiming.*'
// It prints how long each filter and sort takes and checks only that the answers agree
// with a plain count; it holds no time limit, so it never fails on a slow machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "db/clock.h"
#include "desk_fixture.h"

namespace crm {
namespace {

// The fixture fills one large register and times requests against it. The single test calls fill()
// first, then time_list() once for each set of filters, so all the measurements read the same
// rows.
class LeadsTiming : public test::Desk {
 protected:
  static constexpr int kLeads = 100000;

  // Sources, courses, users and stages come first because each lead draws its foreign keys from
  // the id lists built here. Leads follow in one loop, each with its own tasks and messages
  // written straight after it.
  void fill() {
    std::vector<int64_t> stages;
    for (auto& [key, id] : stage_ids) stages.push_back(id);
    std::vector<int64_t> owners = {admin_id, agent_id};
    // With the admin and the agent already in the list, these four make six possible owners, so a
    // filter on one owner should match roughly 15 in 100 leads: 9 in 10 are owned, and a sixth of
    // those fall to each owner.
    for (int i = 0; i < 4; ++i) {
      sign_in_as("m" + std::to_string(i), "agent");
      owners.push_back(user_id("m" + std::to_string(i)));
    }
    std::vector<int64_t> sources = {source_id}, courses = {course_id, cheap_course_id};
    for (int i = 0; i < 8; ++i)
      sources.push_back(
          insert_row(db(), "sources", {{"key", "s" + std::to_string(i)}, {"name", "Source " + std::to_string(i)}}));
    for (int i = 0; i < 7; ++i)
      courses.push_back(insert_row(db(), "courses", {{"name", "Course " + std::to_string(i)}, {"price", 100000 * i}}));
    const char* temps[] = {"hot", "warm", "cold"};
    // Three of the six entries are empty, so about half the leads carry no tag. "vip2" begins with
    // "vip", which gives the tag filter a near match to tell apart from the real one.
    const char* tags[] = {"[]", "[]", "[]", R"(["vip"])", R"(["evening","sibling"])", R"(["vip2"])"};
    const char* first[] = {"Alisher", "Dilnoza", "Bobur", "Kamola", "Sardor", "Nodira", "Jasur", "Malika"};
    const char* last[] = {"Karimov", "Rahimova", "Tosheva", "Aliyev", "Saidova", "Yusupov"};

    // A linear congruential generator with a fixed seed, wrapping modulo 2^64. The shift drops the
    // low bits, which repeat with short periods in such a generator. The result lies between 0 and
    // n - 1, so n must not be zero.
    uint64_t seed = 42;
    auto next = [&](uint64_t n) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      return (seed >> 33) % n;
    };
    // One savepoint spans the whole loop, so SQLite does not run every insert as a transaction of
    // its own, which would make the fill far slower.
    Savepoint sp(db());
    for (int i = 0; i < kLeads; ++i) {
      // The creation time falls within the 365 days before the fixed test time. Counting from that
      // time and not from the real clock keeps filters by age meaningful on whatever day the test
      // is run.
      const std::string created = iso_from_epoch(test::kFixedNow - int64_t(next(365 * 86400)));
      const bool owned = next(10) != 0;
      const bool contacted = next(3) != 0;
      char phone[32];
      std::snprintf(phone, sizeof phone, "+99890%07d", int(next(10000000)));
      execute_sql(db(),
                  "INSERT INTO leads (full_name, phone, student_name, district, course_id, source_id, stage_id, "
                  "owner_id, score, temperature, tags_json, created_at, updated_at, stage_changed_at, "
                  "last_contact_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?12, ?12, ?13)",
                  {std::string(first[next(8)]) + " " + last[next(6)] + " " + std::to_string(i), std::string(phone),
                   std::string(first[next(8)]), "District " + std::to_string(next(12)), courses[next(courses.size())],
                   sources[next(sources.size())], stages[next(stages.size())],
                   owned ? Param(owners[next(owners.size())]) : Param(nullptr), int64_t(1 + next(99)),
                   std::string(temps[next(3)]), std::string(tags[next(6)]), created,
                   contacted ? Param(iso_from_epoch(test::kFixedNow - int64_t(next(90 * 86400)))) : Param(nullptr)});
      // Read this before the task and message inserts below, because each of them replaces the
      // last inserted id.
      const int64_t id = db().last_insert_id();
      if (next(2) == 0)
        execute_sql(
            db(), "INSERT INTO tasks (lead_id, assignee_id, title, due_at, created_at) VALUES (?1, ?2, 'Call', ?3, ?3)",
            {id, owners[next(owners.size())], created});
      // The draw happens once, when the loop starts, and gives 0 to 3 messages, so some leads have
      // none.
      for (uint64_t m = next(4); m > 0; --m)
        execute_sql(db(),
                    "INSERT INTO messages (lead_id, channel, direction, body, seen, created_at) VALUES (?1, 'sms', ?2, "
                    "'hi', ?3, ?4)",
                    {id, next(2) ? "in" : "out", int64_t(next(2)), created});
    }
    sp.commit();
  }

  struct Timing {
    double wall_ms;  // median of the runs
    double cpu_ms;   // median of this thread's processor time: less disturbed by a busy machine
  };
  // This clock counts only the calling thread, so work that a request hands to another thread
  // would not appear in the figure. Seconds and nanoseconds are joined into milliseconds: 2 s and
  // 500000000 ns give 2500.
  static double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
  }
  // Nine runs, an odd number, leave a true middle value at index 4 after sorting. The caller
  // receives the answer of the last run through the reference.
  Timing time_list(const json& args, json& answer) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < 9; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = thread_cpu_ms();
      answer = call("leads.list", args, agent);
      cpu.push_back(thread_cpu_ms() - cpu_start);
      wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    // The two lists are sorted separately, so the two medians may come from different runs.
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
  }
};

TEST_F(LeadsTiming, DISABLED_RegisterPagesOnAHundredThousandLeads) {
  const auto start = std::chrono::steady_clock::now();
  fill();
  std::printf("filled %d leads in %.0f ms\n", kLeads,
              std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  std::fflush(stdout);
  // LEADS_TIMING_KEEP=/some/file.db keeps a copy of the filled workspace to study plans with.
  if (const char* keep = std::getenv("LEADS_TIMING_KEEP")) execute_sql(db(), "VACUUM INTO ?1", {std::string(keep)});
  // The unfiltered case is written as json::object() because an empty pair of braces would give
  // null, and args.value() below throws on anything but an object.
  const json cases[] = {
      json::object(),
      {{"q", "Kamola"}},
      {{"q", "90 12"}},
      {{"q", "zzz-nobody"}},
      {{"stage_keys", {"trial"}}},
      {{"stage_keys", {"new", "contacted", "qualified"}}},
      {{"stage_kind", "open"}},
      {{"stage_kind", "won"}},
      {{"source_ids", {source_id}}},
      {{"course_ids", {course_id, cheap_course_id}}},
      {{"unassigned", true}},
      {{"owner_id", agent_id}},
      {{"temperature", {"hot"}}},
      {{"tags", {"vip"}}},
      {{"created_days", 7}},
      {{"silent_days", 60}},
      {{"owner_id", agent_id}, {"stage_kind", "open"}, {"temperature", {"hot", "warm"}}},
      {{"q", "Alisher"}, {"owner_id", agent_id}, {"stage_keys", {"new"}}},
      {{"sort", "-score"}},
      {{"sort", "full_name"}},
      {{"sort", "stage"}},
      {{"sort", "owner"}},
      {{"sort", "-last_contact_at"}},
      {{"sort", "next_action_at"}},
      {{"sort", "-unread"}},
      {{"sort", "-open_tasks"}},
      {{"owner_id", agent_id}, {"sort", "-score"}},
      {{"offset", 50000}},
  };
  for (const json& args : cases) {
    json answer;
    const Timing t = time_list(args, answer);
    std::printf("%8.2f ms wall %8.2f ms cpu  total %6lld  %s\n", t.wall_ms, t.cpu_ms,
                static_cast<long long>(answer["total"].get<int64_t>()), args.dump().c_str());
    std::fflush(stdout);
    EXPECT_LE(answer["items"].size(), 50u) << args.dump();
    // The inner minimum keeps the unsigned subtraction from wrapping when the offset lies past the
    // end. A total of 100000 with offset 50000 expects 50 rows; a total of 30 with the same offset
    // would expect 30 - 30 = 0.
    EXPECT_EQ(answer["items"].size(),
              std::min<size_t>(50, answer["total"].get<size_t>() -
                                       std::min<size_t>(answer["total"].get<size_t>(), args.value("offset", 0))))
        << args.dump();
  }
}

}  // namespace
}  // namespace crm
