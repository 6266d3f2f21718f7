#include "core/hooks.h"

#include <iostream>
#include <vector>

namespace crm {

namespace {

// Filled at start-up before any thread reads them, so they need no lock.
std::vector<LeadEventHandler>& lead_event_handlers() {
  static std::vector<LeadEventHandler> handlers;
  return handlers;
}
LeadScorer& lead_scorer() {
  static LeadScorer scorer;
  return scorer;
}
LeadsScorer& leads_scorer() {
  static LeadsScorer scorer;
  return scorer;
}
NewLeadScorer& new_lead_scorer() {
  static NewLeadScorer scorer;
  return scorer;
}
LeadInsight& insight_source() {
  static LeadInsight insight;
  return insight;
}
CallQueueCount& queue_counter() {
  static CallQueueCount count;
  return count;
}

}  // namespace

void add_lead_event_handler(LeadEventHandler handler) { lead_event_handlers().push_back(std::move(handler)); }

void raise_lead_event(Db& db, const LeadEvent& event) {
  for (const LeadEventHandler& handler : lead_event_handlers()) {
    try {
      handler(db, event);
    } catch (const std::exception& e) {
      std::cerr << "[crm] lead event: " << e.what() << std::endl;
    }
  }
}

LeadScorer set_lead_scorer(LeadScorer scorer) { return std::exchange(lead_scorer(), std::move(scorer)); }

void rescore_lead(Db& db, int64_t lead_id) {
  const LeadScorer& scorer = lead_scorer();
  if (!scorer) return;
  try {
    in_transaction(db, [&] { scorer(db, lead_id); });
  } catch (const std::exception& e) {
    std::cerr << "[crm] rescore: " << e.what() << std::endl;
  }
}

LeadsScorer set_leads_scorer(LeadsScorer scorer) { return std::exchange(leads_scorer(), std::move(scorer)); }

void rescore_leads_after(Db& db, int64_t after_id) {
  const LeadsScorer& scorer = leads_scorer();
  if (!scorer) {
    for (const json& row : query_rows(db, "SELECT id FROM leads WHERE id > ?1 ORDER BY id", {after_id}))
      rescore_lead(db, json_to_int(row["id"]));
    return;
  }
  try {
    in_transaction(db, [&] { scorer(db, after_id); });
  } catch (const std::exception& e) {
    std::cerr << "[crm] rescore: " << e.what() << std::endl;
  }
}

void set_new_lead_scorer(NewLeadScorer scorer) { new_lead_scorer() = std::move(scorer); }

std::optional<std::pair<int64_t, std::string>> score_of_new_lead(const json& lead) {
  if (!new_lead_scorer()) return std::nullopt;
  return new_lead_scorer()(lead);
}

void set_lead_insight(LeadInsight insight) { insight_source() = std::move(insight); }

json lead_insight(Db& db, int64_t lead_id) { return insight_source() ? insight_source()(db, lead_id) : json(nullptr); }

void set_call_queue_count(CallQueueCount count) { queue_counter() = std::move(count); }

int64_t call_queue_count(Db& db, std::optional<int64_t> user_id) {
  return queue_counter() ? queue_counter()(db, user_id) : 0;
}

}  // namespace crm
