// The automations figures alone, without the rest of the in-process benchmarks:
// crm_automations_bench [--scales=100000] [--keep=DIR] prints the section's rows as JSON;
// --keep copies each workspace's crm.db into DIR afterwards for a closer look.
#include <filesystem>
#include <iostream>
#include <sstream>

#include "workspace.h"

// Builds the sample and one grown workspace per requested scale, then passes them all to
// run_bench_sections in one call. No section is named here: each registers itself through a static
// initialiser in its own source, so what is linked in decides what runs. Progress goes to stderr,
// leaving stdout as JSON only.
int main(int argc, char** argv) {
  using namespace crm::bench;
  use_bench_clock();
  std::vector<int64_t> scales = {100000};
  std::string keep_dir;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--keep=", 0) == 0) keep_dir = a.substr(7);
    if (a.rfind("--scales=", 0) != 0) continue;
    // A given list replaces the default: "--scales=1000,5000" yields two grown workspaces,
    // "--scales=" just the sample.
    scales.clear();
    std::stringstream s(a.substr(9));
    for (std::string n; std::getline(s, n, ',');)
      if (!n.empty()) scales.push_back(std::stoll(n));
  }
  try {
    std::vector<std::pair<std::string, std::unique_ptr<Workspace>>> workspaces;
    workspaces.emplace_back("sample", sample_workspace("sample"));
    for (int64_t n : scales) {
      std::cerr << "bench: growing a workspace to " << n << " leads" << std::endl;
      workspaces.emplace_back(std::to_string(n), grown_workspace(n, std::to_string(n)));
    }
    // Borrowed pointers; `workspaces` keeps ownership and must outlive the run.
    std::vector<std::pair<std::string, Workspace*>> by_scale;
    for (auto& [scale, ws] : workspaces) by_scale.emplace_back(scale, ws.get());
    std::cout << run_bench_sections(by_scale).dump(2) << std::endl;
    if (!keep_dir.empty())
      for (auto& [scale, ws] : workspaces) {
        // Moves pages still in the write-ahead log into crm.db, the only file copied.
        ws->app->db.exec_batch("PRAGMA wal_checkpoint(TRUNCATE);");
        std::filesystem::copy_file(ws->dir + "/crm.db", keep_dir + "/" + scale + ".db",
                                   std::filesystem::copy_options::overwrite_existing);
      }
  } catch (const std::exception& e) {
    std::cerr << "bench: " << e.what() << std::endl;
    return 1;
  }
  return 0;
}
