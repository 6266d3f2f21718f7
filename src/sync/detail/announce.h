// What a pull feed tells the desk once its rows are committed: the appliers note what
// arrived in a PullNews while they write inside the pulling transaction, and
// announce_pulled turns it into re-scores, notices and events afterwards; and the rows a
// feed left out, each rolled back alone and reported together.
#pragma once
#include <functional>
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

// Rows a feed could not apply. Each is rolled back alone, logged once and counted, so that
// one bad row never stops a feed; the pull reports them together with one notice.
struct RowSkips {
  int64_t count = 0;
  std::string first;  // the first failure's text
};

// Raises the one "sync.failed" notice for the rows a pull left out; nothing when none was.
// Takes the database lock; a failure to write it is only logged.
void report_skips(App& app, const RowSkips& skips);

// Runs one row's writes in a savepoint of its own. With `skips` a failure is rolled back,
// logged as "[crm] pull: {what}: {error}" and noted, and false is returned; without, it is
// thrown as it came.
bool apply_one_row(Db& db, RowSkips* skips, const std::string& what, const std::function<void()>& write);

}  // namespace crm
