// The program killed with SIGKILL in the middle of its longest writes, then its file read again:
// a 20,000-row import, a campaign going out in batches, a call being finished and the sample
// being built. After each kill the file must pass PRAGMA integrity_check and hold nothing
// half-applied: an import is whole or stopped at a step (a prefix of the sheet, each lead with
// its timeline entry and its place in the search index, the summary only when whole), every
// campaign message reaches its family exactly once once the program runs again, a call is
// finished with everything that goes with it or not at all, and a sample is whole or absent.
// Prints one line per kind; exits 1 when any run breaks a rule.
//
//   crm_kill_runs [--runs=25] [--kinds=import,campaign,finish,sample] [--seed=52]
#include <signal.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "db/members.h"
#include "hostile.h"

namespace crm::hostile {
namespace {

using Clock = std::chrono::steady_clock;

// What one run found wrong; empty when the file was as it should be.
using Faults = std::vector<std::string>;

struct Context {
  std::string sample;  // a folder holding a built sample, copied for each run
  std::mt19937_64 rng;
  int64_t draw(int64_t lo, int64_t hi) { return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1)); }
};

// Runs `work` on a thread of its own, kills the program after `delay_ms`, and waits for the work
// to see the connection break.
void kill_during(support::BridgeProgram& program, double delay_ms, const std::function<void()>& work) {
  std::thread worker(work);
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(delay_ms));
  program.kill_now();
  worker.join();
}

int64_t count(Db& db, const std::string& sql, const Params& params = {}) { return query_int(db, sql, params); }

json import_sheet(int run, int rows) {
  json sheet = json::array();
  for (int i = 0; i < rows; ++i)
    sheet.push_back({{"full_name", "Kill " + std::to_string(run) + " row " + std::to_string(i)},
                     {"phone", "+99877" + std::to_string(1000000 + run * rows + i)},
                     {"note", "From the kill runs"}});
  return sheet;
}

// A 20,000-row sheet, killed part-way: what landed is the sheet's first rows, each whole.
Faults import_run(Context& ctx, int run, const std::string& dir) {
  constexpr int kRows = 20000;
  copy_workspace(ctx.sample, dir);
  auto program = start(dir);
  const int port = program->port();
  const std::string token = sign_in_everyone(port).front().token;
  const json sheet = import_sheet(run, kRows);
  std::optional<json> answer;
  kill_during(*program, static_cast<double>(ctx.draw(20, 4000)), [&] {
    answer = post(port, "leads.import", {{"rows", sheet}}, token, 120);
  });
  Faults faults;
  Reopened file = reopen(dir);
  if (file.integrity != "ok") faults.push_back("integrity_check: " + file.integrity);
  Db& db = *file.db;
  const std::string prefix = "Kill " + std::to_string(run) + " row %";
  const std::vector<json> leads =
      query_rows(db, "SELECT id, full_name FROM leads WHERE full_name LIKE ?1 ORDER BY id", {prefix});
  for (size_t i = 0; i < leads.size(); ++i)
    if (leads[i]["full_name"] != sheet[i]["full_name"]) {
      faults.push_back("lead " + std::to_string(i) + " is " + as_text(leads[i]["full_name"]) + ", not the sheet's row");
      break;
    }
  const int64_t n = static_cast<int64_t>(leads.size());
  const int64_t first = n ? as_whole(leads.front()["id"]).value_or(0) : 0;
  const int64_t entries = count(db,
                                "SELECT COUNT(*) FROM activities WHERE kind = 'created' AND lead_id IN (SELECT id FROM "
                                "leads WHERE full_name LIKE ?1)",
                                {prefix});
  if (entries != n)
    faults.push_back(std::to_string(n) + " leads with " + std::to_string(entries) + " timeline entries");
  const int64_t indexed = count(db, "SELECT COUNT(*) FROM leads_fts WHERE rowid >= ?1 AND full_name LIKE ?2",
                                {first ? first : INT64_MAX, prefix});
  if (indexed != n) faults.push_back(std::to_string(n) + " leads, " + std::to_string(indexed) + " in the search index");
  const int64_t summaries = count(db, "SELECT COUNT(*) FROM events WHERE kind = 'lead.created' AND title = ?1",
                                  {std::to_string(kRows) + " leads imported"});
  if (summaries != (n == kRows ? 1 : 0))
    faults.push_back(std::to_string(summaries) + " summary events for " + std::to_string(n) + " leads");
  if (answer && (*answer)["ok"] == true && n != kRows) faults.push_back("an answered import left " + std::to_string(n));
  return faults;
}

// A campaign killed between its batches (twice), then left to finish: each family of its
// audience gets its message once.
Faults campaign_run(Context& ctx, int run, const std::string& dir) {
  copy_workspace(ctx.sample, dir);
  auto program = start(dir);
  int port = program->port();
  std::string token = sign_in_everyone(port).front().token;
  const json saved = call(port, "campaigns.save",
                          {{"campaign",
                            {{"name", "Kill " + std::to_string(run)},
                             {"channel", "sms"},
                             {"body", "Spring groups start on Monday, {{name}}."},
                             {"segment", json::object()}}}},
                          token);
  const int64_t id = as_whole(saved["id"]).value_or(0);
  call(port, "campaigns.send", {{"id", id}}, token);
  Faults faults;
  for (int kill = 0; kill < 2; ++kill) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ctx.draw(200, 6000)));
    program->kill_now();
    {
      Reopened file = reopen(dir);
      if (file.integrity != "ok")
        faults.push_back("integrity_check after kill " + std::to_string(kill) + ": " + file.integrity);
    }
    program = start(dir);
    port = program->port();
  }
  token = sign_in_everyone(port).front().token;
  const auto deadline = Clock::now() + std::chrono::seconds(90);
  std::string status;
  while (Clock::now() < deadline &&
         (status = as_text(call(port, "campaigns.get", {{"id", id}}, token)["status"])) == "sending")
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  program->stop();
  if (status != "sent") faults.push_back("the campaign is " + status + ", not sent");
  Reopened file = reopen(dir);
  Db& db = *file.db;
  const json first_batch =
      query_value(db,
                  "SELECT payload_json FROM jobs WHERE kind = 'campaign_batch' AND json_extract(payload_json, "
                  "'$.campaign_id') = ?1 ORDER BY id LIMIT 1",
                  {id});
  const json payload = json::parse(as_text(first_batch), nullptr, false);
  std::set<int64_t> audience;
  if (payload.is_object())
    for (const json& lead : payload["lead_ids"]) audience.insert(lead.get<int64_t>());
  if (audience.empty()) faults.push_back("no audience found");
  int64_t missing = 0, doubled = 0;
  // The campaign's own messages: a family's reply to one carries the campaign too.
  std::map<int64_t, int64_t> messages;
  for (const json& row :
       query_rows(db,
                  "SELECT lead_id, COUNT(*) AS n FROM messages WHERE campaign_id = ?1 AND direction = 'out' GROUP BY "
                  "lead_id",
                  {id}))
    messages[as_whole(row["lead_id"]).value_or(0)] = as_whole(row["n"]).value_or(0);
  for (int64_t lead : audience) {
    const int64_t n = messages.count(lead) ? messages[lead] : 0;
    if (n == 0) ++missing;
    if (n > 1) ++doubled;
  }
  for (const auto& [lead, n] : messages)
    if (!audience.count(lead)) faults.push_back("a message to lead " + std::to_string(lead) + ", outside the audience");
  if (missing || doubled)
    faults.push_back(std::to_string(missing) + " families without their message, " + std::to_string(doubled) +
                     " with two or more, of " + std::to_string(audience.size()));
  return faults;
}

// A call finished while the program is killed: finished with its timeline entry, event and
// call-back, or still live with none of them.
Faults finish_run(Context& ctx, int run, const std::string& dir) {
  copy_workspace(ctx.sample, dir);
  auto program = start(dir);
  const int port = program->port();
  std::string token;
  for (const Person& p : sign_in_everyone(port))
    if (p.role == "agent") token = p.token;
  const json queue = call(port, "leads.list", {{"limit", 50}, {"stage_keys", {"new", "contacted"}}}, token);
  const json& items = queue["items"];
  if (!items.is_array() || items.empty()) return {"no lead to call"};
  const int64_t lead =
      as_whole(items[static_cast<size_t>(ctx.draw(0, static_cast<int64_t>(items.size()) - 1))]["id"]).value_or(0);
  const int64_t id = as_whole(call(port, "calls.start", {{"lead_id", lead}}, token)["id"]).value_or(0);
  const std::string notes = "Kill run " + std::to_string(run);
  const json args = {{"id", id},
                     {"outcome", "answered"},
                     {"notes", notes},
                     {"callback_at", "2030-01-15T10:00:00Z"},
                     {"stage_key", "qualified"}};
  kill_during(*program, static_cast<double>(ctx.draw(0, 40000)) / 1000.0,
              [&] { post(port, "calls.finish", args, token, 30); });
  Faults faults;
  Reopened file = reopen(dir);
  if (file.integrity != "ok") faults.push_back("integrity_check: " + file.integrity);
  Db& db = *file.db;
  const bool ended = !query_value(db, "SELECT ended_at FROM calls WHERE id = ?1", {id}).is_null();
  const int64_t entries = count(
      db, "SELECT COUNT(*) FROM activities WHERE kind = 'call' AND json_extract(meta_json, '$.call_id') = ?1", {id});
  const int64_t events = count(
      db, "SELECT COUNT(*) FROM events WHERE kind = 'call.finished' AND json_extract(data_json, '$.call_id') = ?1",
      {id});
  const int64_t callbacks =
      count(db, "SELECT COUNT(*) FROM tasks WHERE lead_id = ?1 AND due_at = '2030-01-15T10:00:00Z' AND note = ?2",
            {lead, notes});
  const int64_t want = ended ? 1 : 0;
  if (entries != want || events != want || callbacks != want)
    faults.push_back(std::string(ended ? "a finished" : "a live") + " call with " + std::to_string(entries) +
                     " timeline entries, " + std::to_string(events) + " events and " + std::to_string(callbacks) +
                     " call-backs");
  return faults;
}

// The sample's build killed part-way: the workspace is new and empty, or the whole sample.
Faults sample_run(Context& ctx, int, const std::string& dir) {
  auto program = start(dir);
  const int port = program->port();
  kill_during(*program, static_cast<double>(ctx.draw(0, 900)),
              [&] { post(port, "workspace.start_sample", json::object(), std::nullopt, 30); });
  Faults faults;
  Reopened file = reopen(dir);
  if (file.integrity != "ok") faults.push_back("integrity_check: " + file.integrity);
  Db& db = *file.db;
  const std::string mode =
      as_text(query_value(db, "SELECT json_extract(value_json, '$') FROM settings WHERE key = 'workspace_mode'"));
  const int64_t leads = count(db, "SELECT COUNT(*) FROM leads");
  const int64_t users = count(db, "SELECT COUNT(*) FROM users");
  const int64_t calls = count(db, "SELECT COUNT(*) FROM calls");
  const bool empty = mode != "sample" && leads == 0 && users == 0 && calls == 0;
  const bool whole = mode == "sample" && leads == 338 && users == 6 && calls > 0;
  if (!empty && !whole)
    faults.push_back("mode '" + mode + "' with " + std::to_string(leads) + " leads, " + std::to_string(users) +
                     " users and " + std::to_string(calls) + " calls");
  if (empty) {
    // And the sample can still be built on it.
    file.db.reset();
    auto again = start(dir);
    call(again->port(), "workspace.start_sample");
    again->stop();
    Reopened after = reopen(dir);
    if (count(*after.db, "SELECT COUNT(*) FROM leads") != 338) faults.push_back("the sample could not be built again");
  }
  return faults;
}

int run(int argc, char** argv) {
  const int runs = std::stoi(flag(argc, argv, "runs", "25"));
  std::stringstream kinds_text(flag(argc, argv, "kinds", "import,campaign,finish,sample"));
  Context ctx{temp_folder("crm-kill-sample"), std::mt19937_64(std::stoull(flag(argc, argv, "seed", "52")))};
  build_sample(ctx.sample);
  const std::map<std::string, std::function<Faults(Context&, int, const std::string&)>> kinds = {
      {"import", import_run}, {"campaign", campaign_run}, {"finish", finish_run}, {"sample", sample_run}};
  bool clean = true;
  for (std::string kind; std::getline(kinds_text, kind, ',');) {
    auto it = kinds.find(kind);
    if (it == kinds.end()) throw std::runtime_error("no kind " + kind);
    int broken = 0;
    std::vector<std::string> first;
    const auto t0 = Clock::now();
    for (int r = 0; r < runs; ++r) {
      const std::string dir = temp_folder("crm-kill-" + kind);
      Faults faults = it->second(ctx, r, dir);
      if (!faults.empty()) {
        ++broken;
        if (first.size() < 5) first.push_back("run " + std::to_string(r) + ": " + faults.front());
      }
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      std::filesystem::remove(dir + ".log", ec);
    }
    std::cout << json{{"kind", kind}, {"runs", runs}, {"broken", broken}, {"seconds", ms_since(t0) / 1000}}.dump()
              << std::endl;
    for (const std::string& f : first) std::cout << "  " << f << std::endl;
    clean = clean && broken == 0;
  }
  std::error_code ec;
  std::filesystem::remove_all(ctx.sample, ec);
  std::filesystem::remove(ctx.sample + ".log", ec);
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace crm::hostile

int main(int argc, char** argv) {
  try {
    return crm::hostile::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "crm_kill_runs: " << e.what() << std::endl;
    return 2;
  }
}
