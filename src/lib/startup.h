// The whole life of the process: data folder, database, shared state, background
// threads, then the bridge (headless) or the desktop shell.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"

namespace crm {

// Runs the desktop shell until the window closes; returns the exit status.
using ShellRunner = std::function<int(std::shared_ptr<App>)>;

// Returns the process's exit status.
int start_app(const std::vector<std::string>& args, const ShellRunner& run_shell);

// At most kMallocArenas malloc arenas unless MALLOC_ARENA_MAX is set. glibc's own limit (eight a
// core) lets the heap grow with every read side by side; one arena makes the bridge's workers
// wait on each other's allocations. start_app calls it first.
constexpr int kMallocArenas = 4;
void limit_malloc_arenas();

// The data folder from ORRINVALE_CRM_DIR, XDG_DATA_HOME and HOME (nullptr: unset).
std::string choose_data_dir(const char* crm_dir, const char* xdg_data_home, const char* home);
// Creates the folder with its missing parents; the folders it creates are private.
void prepare_data_dir(const std::string& dir);
// Takes the folder for this process alone (a lock on crm.lock in it, held until the process
// ends); fails when another program holds it.
void lock_data_dir(const std::string& dir);
// Registers what the desk raises and asks for (core/hooks.h): on lead events the engine's
// automations and then the rescoring; the scorer, the lead insight and the call queue's count.
// The program calls it before anything else; the tests through tests/fixture.h. A second
// call does nothing.
void register_start_up_hooks();
// How long start-up checks the file's pages before it opens the desk anyway: the whole check
// takes about 10 ms on the sample and several seconds at 100,000 leads, and the desk should be
// open within 200 ms, so the check has half of that. What the check had no time for is still
// caught by the statement that meets a damaged page.
constexpr std::chrono::milliseconds kFileCheckTime{100};
// Opens crm.db in the folder, refuses it untouched when its pages are damaged (kDamagedFile),
// runs the schema batch and the upgrade, then installs the outbox triggers.
Db open_workspace(const std::string& dir);
// Start-up's work on the workspace before the desk opens: opens it, reviews the answered
// calls still without a review when the daily pass is due, and loads the workspace state.
// Returns the day whose rescoring is left to the tick thread, if any. A failure of the
// daily pass is logged and never stops the start.
std::optional<std::string> open_app_workspace(App& app);

}  // namespace crm
