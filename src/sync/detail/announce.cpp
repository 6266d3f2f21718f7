/*
 * Turns what a pull noted into re-scores and events, and contains rows that fail to apply. Notes
 * joined by merge_news end in one of the two announcers, which differ in locking but share an
 * order: the noted leads are re-scored first, then the events go out. Failures take a second path:
 * apply_one_row counts them in a RowSkips, and report_skips turns the total into a single notice.
 */
#include "sync/detail/announce.h"

#include <algorithm>
#include <chrono>
#include <iostream>

#include "core/hooks.h"
#include "db/records.h"
#include "sync/detail/pulling.h"

namespace crm {

namespace {

void plain_event(Db& db, const char* kind) {
  emit_event(db, kind, "", "", std::nullopt, std::nullopt, false, json::object());
}

// Sorting comes first because std::unique only drops equal neighbours: {7, 3, 7} becomes {3, 7}.
std::vector<int64_t> distinct(std::vector<int64_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Three new leads give three events, each with its lead and owner; four give one event that names
// no lead and carries count 4 in its data.
void announce_events(const PullNews& news, Db& db) {
  // A large import gives one uncounted event instead of a notice per lead.
  if (news.new_leads.size() >= 4) {
    emit_event(db, "lead.created", "", "", std::nullopt, std::nullopt, false,
               {{"count", static_cast<int64_t>(news.new_leads.size())}});
  } else {
    for (const PulledLead& lead : news.new_leads)
      emit_event(db, "lead.created", "New lead: " + lead.name, "From your centre", lead.lead_id, lead.owner_id, true,
                 {{"lead_id", lead.lead_id}, {"from_centre", true}});
  }
  if (news.lead_updated || news.settings_changed) plain_event(db, "lead.updated");
  if (news.task_changed) plain_event(db, "task.changed");
  if (news.call_finished) plain_event(db, "call.finished");
  if (news.message_status) plain_event(db, "message.status");
  // A family reply only re-scores its lead; automations do not run for it.
  for (const auto& [lead_id, message] : news.replied) rescore_lead(db, lead_id);
}

}  // namespace

// Repeated ids are kept here, as the announcers remove them from `rescore` later; a flag once true
// stays true.
void merge_news(PullNews& into, PullNews from) {
  into.new_leads.insert(into.new_leads.end(), from.new_leads.begin(), from.new_leads.end());
  into.rescore.insert(into.rescore.end(), from.rescore.begin(), from.rescore.end());
  into.replied.insert(into.replied.end(), from.replied.begin(), from.replied.end());
  into.lead_updated |= from.lead_updated;
  into.task_changed |= from.task_changed;
  into.call_finished |= from.call_finished;
  into.message_status |= from.message_status;
  into.settings_changed |= from.settings_changed;
}

void announce_pulled_locked(PullNews news, Db& db) {
  for (int64_t id : distinct(std::move(news.rescore))) rescore_lead(db, id);
  announce_events(news, db);
}

void announce_pulled(PullNews news, App& app) {
  const std::vector<int64_t> ids = distinct(std::move(news.rescore));
  for (size_t next = 0; next < ids.size();) {
    // The lock lives for one pass of the loop, so other work can take it between two slices.
    StepLock lock(app);
    const auto until = std::chrono::steady_clock::now() + kStepTime;
    // One transaction a slice: each re-score keeps its own savepoint inside it.
    try {
      in_transaction(app.db, [&] {
        // The index moves on before the re-score runs, so a lead that throws is passed over
        // instead of being tried again forever; the do-while gives a slice at least one lead even
        // when its time is already up.
        do rescore_lead(app.db, ids[next++]);
        while (next < ids.size() && std::chrono::steady_clock::now() < until);
      });
    } catch (const std::exception& e) {
      std::cerr << "[crm] rescore: " << e.what() << std::endl;
    }
  }
  StepLock lock(app);
  announce_events(news, app.db);
}

void report_skips(App& app, const RowSkips& skips) {
  if (skips.count == 0) return;
  try {
    StepLock lock(app);
    emit_event(app.db, "sync.failed", "Some records from the centre could not be saved",
               std::to_string(skips.count) + (skips.count == 1 ? " record was" : " records were") +
                   " left out; the rest arrived. " + skips.first,
               std::nullopt, std::nullopt, true, {{"skipped", skips.count}});
  } catch (const std::exception& e) {
    std::cerr << "[crm] pull: " << e.what() << std::endl;
  }
}

bool apply_one_row(Db& db, RowSkips* skips, const std::string& what, const std::function<void()>& write) {
  if (!skips) {
    write();
    return true;
  }
  try {
    // Unwinding destroys the uncommitted savepoint before the handler runs, so this row's writes
    // are already undone when the failure is logged.
    Savepoint sp(db);
    write();
    sp.commit();
    return true;
  } catch (const std::exception& e) {
    std::cerr << "[crm] pull: " << what << ": " << e.what() << std::endl;
    if (skips->count++ == 0) skips->first = e.what();
    return false;
  }
}

}  // namespace crm
