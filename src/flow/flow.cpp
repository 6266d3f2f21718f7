/*
 * Passes lead events to the automations, except finished tasks and leadless events.
 */
#include "flow/flow.h"

#include "flow/automations.h"

namespace crm {

void on_lead_event(Db& db, const LeadEvent& event) {
  if (event.kind == LeadEvent::Kind::TaskDone || !event.lead_id) return;
  run_event_automations(db, event);
}

}  // namespace crm
