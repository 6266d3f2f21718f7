#include "flow/flow.h"

#include <iostream>

#include "flow/automations.h"
#include "mentra/mentra.h"

namespace crm {

void on_lead_event(Db& db, const LeadEvent& event) {
  if (event.kind == LeadEvent::Kind::TaskDone || !event.lead_id) return;
  run_event_automations(db, event);
  // The automations have run, so the score sees their tags, stage, owner and follow-ups.
  try {
    save_lead_score(db, *event.lead_id);
  } catch (const std::exception& e) {
    std::cerr << "[crm] mentra: " << e.what() << std::endl;
  }
}

}  // namespace crm
