// What the sync cycle shows and the library hand-over it ends with. Run by the cycle under
// sync_cycle_lock; the routines that take a Db run inside the caller's pulling transaction.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "db/app.h"
#include "sync/detail/requests.h"

namespace crm {

extern const char* const kNoDeskService;
extern const char* const kCentreUnreachable;

// Ends a cycle: the sync status of its outcome; none after a good cycle, else "offline" or
// the failure's text.
std::optional<std::string> finish_sync_cycle(const std::optional<SyncFailure>& failure);

// The stage keys of this workspace that the stock library's stage words are
// fitted to.
struct LibraryStageKeys {
  std::set<std::string> all;
  std::vector<std::string> open;  // by position
  std::optional<std::string> won;
  std::optional<std::string> lost;
};
LibraryStageKeys read_library_stage_keys(Db& db);
// A stock stage word as a key of this workspace, or none.
std::optional<std::string> library_stage_key(const LibraryStageKeys& keys, const std::string& word);

// The stock library records that have no local row yet, written as pulled
// records; the number written. Inside a pulling transaction.
int64_t apply_library_records(Db& db, const LibraryStageKeys& keys);

}  // namespace crm
