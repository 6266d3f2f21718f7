// Many keep-alive clients against --bridge on the sample while its engine runs, as a busy desk
// and a page left open everywhere would: reads of every screen's kind and notes written to leads.
// Each acknowledged note is looked for once the program has been killed with SIGKILL and its file
// read again. Prints one line of counts; exits 1 on any error answer, unanswered call, lost or
// doubled write, or a damaged file.
//
//   crm_bridge_load [--clients=64] [--seconds=60] [--seed=52]
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <httplib.h>

#include "db/members.h"
#include "hostile.h"

namespace crm::hostile {
namespace {

// Each client thread fills its own Client and run() reads it only after the join, so no lock is
// needed. A call sent ends in one of ok, unanswered or an errors entry; ms gets a time for each
// HTTP 200, error envelopes included.
struct Client {
  int64_t sent = 0, ok = 0, unanswered = 0;
  std::map<std::string, int64_t> errors;  // error text: times
  std::vector<std::string> acknowledged;  // the bodies of the notes the program said it took
  std::vector<double> ms;
};

// One client's calls until `stop`: a keep-alive connection of its own, as a page's.
void run_client(int port, int index, const Person& person, int64_t leads, uint64_t seed, const std::atomic<bool>& stop,
                Client& c) {
  httplib::Client http("127.0.0.1", port);
  http.set_keep_alive(true);
  http.set_read_timeout(30);
  http.set_write_timeout(30);
  // Seed plus index gives each client its own repeatable sequence of choices; how far it gets
  // still depends on timing.
  std::mt19937_64 rng(seed + static_cast<uint64_t>(index));
  int64_t seq = 0, notes = 0;
  // Relaxed order is enough because the flag carries no data: the tallies are handed over by the
  // join. It is read between calls only, so a request in flight is seen through.
  while (!stop.load(std::memory_order_relaxed)) {
    const int64_t lead = 1 + static_cast<int64_t>(rng() % static_cast<uint64_t>(leads));
    const int pick = static_cast<int>(rng() % 100);
    std::string op;
    json args = json::object();
    std::string note;
    // One draw of 0 to 99 against rising thresholds, so the gap between two of them is that call's
    // share: 45 to 54 is auth.me at 10%, and 80 to 99 leaves a fifth for note writes.
    if (pick < 30) {
      op = "leads.list";
      args = {{"limit", 50}};
    } else if (pick < 45) {
      op = "events.since";
      args = {{"seq", seq}};
    } else if (pick < 55) {
      op = "auth.me";
    } else if (pick < 63) {
      op = "calls.queue";
    } else if (pick < 68) {
      op = "reports.today";
    } else if (pick < 78) {
      op = "leads.get";
      args = {{"id", lead}};
    } else if (pick < 80) {
      op = "reports.overview";
      args = {{"days", 30}};
    } else {
      op = "leads.note";
      // Index and running number make the text unique within a run, such as `load 3-17`, so
      // counting rows by body shows a lost or doubled write. The number moves on even when the
      // call fails.
      note = "load " + std::to_string(index) + "-" + std::to_string(++notes);
      args = {{"id", lead}, {"body", note}};
    }
    const std::string body = json{{"op", op}, {"args", args}, {"token", person.token}}.dump();
    const auto t0 = std::chrono::steady_clock::now();
    auto res = http.Post("/call", body, "text/plain");
    ++c.sent;
    // A note whose call ends here may or may not have been stored, so it stays out of the
    // acknowledged list and is not checked later.
    if (!res || res->status != 200) {
      ++c.unanswered;
      continue;
    }
    c.ms.push_back(ms_since(t0));
    // With exceptions off, a malformed body parses to a discarded value, which is not an object
    // and so counts as an error below.
    const json envelope = json::parse(res->body, nullptr, false);
    if (!envelope.is_object() || envelope.value("ok", false) != true) {
      const std::string text = envelope.is_object() ? as_text(envelope["error"]) : res->body.substr(0, 200);
      ++c.errors[op + ": " + text];
      continue;
    }
    ++c.ok;
    if (!note.empty()) c.acknowledged.push_back(note);
    if (op == "events.since" && envelope["data"].is_object()) seq = as_whole(envelope["data"]["seq"]).value_or(seq);
  }
}

// Sorts its own copy and takes the element at q * (n - 1), rounded down: for 200 times and q =
// 0.99 that is 197.01, so index 197. q must lie in 0 to 1.
double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

int run(int argc, char** argv) {
  const int clients = std::stoi(flag(argc, argv, "clients", "64"));
  const double seconds = std::stod(flag(argc, argv, "seconds", "60"));
  const uint64_t seed = std::stoull(flag(argc, argv, "seed", "52"));
  const std::string dir = temp_folder("crm-load");
  auto program = start(dir);
  const int port = program->port();
  call(port, "workspace.start_sample");
  const std::vector<Person> people = sign_in_everyone(port);
  const int64_t leads = as_whole(call(port, "leads.list", {{"limit", 1}}, people.front().token)["total"]).value_or(1);

  std::atomic<bool> stop{false};
  // Sized before the threads start and not resized after, because each thread holds a reference to
  // its element.
  std::vector<Client> per(static_cast<size_t>(clients));
  std::vector<std::thread> threads;
  const auto t0 = std::chrono::steady_clock::now();
  // Clients beyond the number of people share accounts: with 6 people, client 7 acts as people[1],
  // over a connection of its own.
  for (int i = 0; i < clients; ++i)
    threads.emplace_back(run_client, port, i, std::cref(people[static_cast<size_t>(i) % people.size()]), leads, seed,
                         std::cref(stop), std::ref(per[static_cast<size_t>(i)]));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  const double ran_s = ms_since(t0) / 1000;
  // Whatever the program took, it has written for good: a kill now loses nothing it answered.
  program->kill_now();

  Client all;
  for (Client& c : per) {
    all.sent += c.sent;
    all.ok += c.ok;
    all.unanswered += c.unanswered;
    for (auto& [text, n] : c.errors) all.errors[text] += n;
    all.acknowledged.insert(all.acknowledged.end(), c.acknowledged.begin(), c.acknowledged.end());
    all.ms.insert(all.ms.end(), c.ms.begin(), c.ms.end());
  }
  Reopened file = reopen(dir);
  std::map<std::string, int64_t> stored;
  for (const json& row : query_rows(*file.db, "SELECT body FROM activities WHERE kind = 'note' AND body LIKE 'load %'"))
    ++stored[as_text(row["body"])];
  int64_t lost = 0, doubled = 0;
  for (const std::string& note : all.acknowledged) {
    // Looked up with count() first, since [] alone would add an entry for a missing note.
    const int64_t n = stored.count(note) ? stored[note] : 0;
    if (n == 0) ++lost;
    if (n > 1) ++doubled;
  }
  int64_t errors = 0;
  for (auto& [text, n] : all.errors) errors += n;
  const json summary = {{"clients", clients},
                        {"seconds", ran_s},
                        {"calls", all.sent},
                        {"answered_ok", all.ok},
                        {"error_answers", errors},
                        {"unanswered", all.unanswered},
                        {"writes_acknowledged", all.acknowledged.size()},
                        {"writes_lost", lost},
                        {"writes_doubled", doubled},
                        {"integrity", file.integrity},
                        {"calls_per_second", static_cast<double>(all.sent) / ran_s},
                        {"p50_ms", quantile(all.ms, 0.5)},
                        {"p99_ms", quantile(all.ms, 0.99)},
                        {"max_ms", quantile(all.ms, 1.0)}};
  std::cout << summary.dump() << std::endl;
  int shown = 0;
  for (auto& [text, n] : all.errors)
    if (shown++ < 10) std::cout << "  " << n << " x " << text << std::endl;
  // The database is closed before its folder is removed.
  file.db.reset();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::remove(dir + ".log", ec);
  // A run in which no note was acknowledged fails too, as it has shown nothing about writes.
  const bool clean = errors == 0 && all.unanswered == 0 && lost == 0 && doubled == 0 && file.integrity == "ok" &&
                     !all.acknowledged.empty();
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace crm::hostile

int main(int argc, char** argv) {
  try {
    return crm::hostile::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "crm_bridge_load: " << e.what() << std::endl;
    return 2;
  }
}
