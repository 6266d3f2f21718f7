// What a pull feed tells the desk once its rows are committed: the appliers note what
// arrived in a PullNews while they write inside the pulling transaction, and
// announce_pulled turns it into re-scores, notices and events afterwards.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"

namespace crm {

struct PulledLead {
  std::string name;
  int64_t lead_id = 0;
  std::optional<int64_t> owner_id;
};

struct PullNews {
  std::vector<PulledLead> new_leads;                 // leads that were not on this device before
  std::vector<int64_t> rescore;                      // leads whose score may change (repeats allowed)
  std::vector<std::pair<int64_t, int64_t>> replied;  // (lead, message) of family replies stored
  bool lead_updated = false;
  bool task_changed = false;
  bool call_finished = false;
  bool message_status = false;
  bool settings_changed = false;
};

// Adds what one row's appliers noted to the feed's record.
void merge_news(PullNews& into, PullNews from);

// Takes the database lock itself, outside any transaction; each event is written on its
// own. Re-score failures are only logged; a failing event throws and ends it there. The
// re-scores of a large feed let go of the lock now and then, so the desk is not held up.
void announce_pulled(PullNews news, App& app);
// The same, for a caller that already holds the database lock.
void announce_pulled_locked(PullNews news, Db& db);

}  // namespace crm
