// The register's search at scale and the import of large sheets (see scale_cases.h).
#include <chrono>
#include <iostream>

#include "scale_cases.h"
#include "stats.h"

namespace crm::bench {

namespace {

// Takes six parameters. The last is compared with the phone stripped of '+' and spaces, so a run
// of digits matches however the number was spaced when it was stored.
const char* const SEARCH_WHERE =
    " WHERE (l.full_name LIKE ? OR l.student_name LIKE ? OR l.email LIKE ? OR l.tags_json LIKE ? OR l.district LIKE ? "
    "OR replace(replace(l.phone, '+', ''), ' ', '') LIKE ?)";

}  // namespace

// Reads the search terms from the data itself, so the cases fit the sample and a grown workspace
// alike. Needs a lead whose full name holds a space, as the surname is whatever follows the first
// one.
std::vector<Case> search_cases(Workspace& ws, json& notes) {
  Db& db = ws.app->db;
  // The surname most leads share, and how many leads carry it.
  const json common = query_row(db,
                                "SELECT substr(full_name, instr(full_name, ' ') + 1) AS s, COUNT(*) AS n FROM leads "
                                "WHERE instr(full_name, ' ') > 0 GROUP BY s ORDER BY n DESC, s LIMIT 1");
  const std::string surname = common["s"].get<std::string>();
  // Seven digits from the middle of the newest lead's phone.
  std::string digits;
  for (char c : query_text(db, "SELECT phone FROM leads ORDER BY id DESC LIMIT 1").value_or(""))
    if (c >= '0' && c <= '9') digits.push_back(c);
  // Starts eight digits from the end and leaves out the last one: 998931000012 gives 3100001.
  // Seven digits or fewer are kept whole.
  if (digits.size() > 7) digits = digits.substr(digits.size() - 8, 7);
  notes["common_search"] = surname;
  notes["common_search_leads"] = common["n"];
  notes["phone_search"] = digits;

  const std::string pattern = "%" + surname + "%";
  std::vector<Case> out;
  // Five conditions and five patterns; the phone is not searched here.
  out.push_back({"leads.list q common",
                 "leads.list",
                 {{"q", surname}},
                 leads_page(" WHERE (l.full_name LIKE ? OR l.student_name LIKE ? OR l.email LIKE ? OR l.tags_json "
                            "LIKE ? OR l.district LIKE ?)",
                            {pattern, pattern, pattern, pattern, pattern})});
  const std::string dp = "%" + digits + "%";
  out.push_back(
      {"leads.list q phone", "leads.list", {{"q", digits}}, leads_page(SEARCH_WHERE, {dp, dp, dp, dp, dp, dp})});
  return out;
}

json import_runs(Workspace& sample) {
  using Clock = std::chrono::steady_clock;
  json out = json::object();
  const json courses = ids_of(sample.app->db, "courses");
  const json sources = ids_of(sample.app->db, "sources");
  // Starts at seven digits and moves on by the sheet's rows after each run, so no two sheets share
  // a number: the small sheets end at 1005000 and the large ones at 1045000.
  int64_t next_number = 1000000;
  for (auto [rows, runs] : {std::pair<int64_t, int>{1000, 5}, std::pair<int64_t, int>{20000, 2}}) {
    std::vector<double> us;
    json run = json::object();
    try {
      for (int r = 0; r < runs; ++r) {
        // Each run on a fresh copy of the sample, so every sheet meets the same register.
        auto ws = fresh_copy(sample, "import");
        // Built before the clock starts, so that the time covers the import alone.
        const json args = {{"rows", import_sheet(rows, next_number, courses, sources)}};
        next_number += rows;
        const auto t0 = Clock::now();
        const json answer = call_or_throw(*ws, "leads.import", args);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        run["answer"] = answer;
      }
    } catch (const std::exception& e) {
      // A failure ends the runs of this size only; the samples taken before it are still reported,
      // and the next size still runs.
      run["error"] = e.what();
    }
    run.update(runs_us(us));
    out[std::to_string(rows)] = run;
    std::cerr << "bench: leads.import of " << rows << " rows: " << run.dump() << std::endl;
  }
  return out;
}

}  // namespace crm::bench
