// The leads namespace of the desk dispatcher.
#include "core/leads.h"
#include "core/core.h"
#include "core/desk.h"

namespace crm {

void add_lead_arms(OpTable& arms) {
  arms["leads.list"] = {.handler = list_leads_op, .run = OpRun::reads};
  arms["leads.duplicates"] = {lead_duplicates};
  arms["leads.create"] = {add_lead};
  // A sheet takes the lock in steps, so that nobody waits for the whole of it.
  arms["leads.import"] = {
      .handler = import_lead_rows, .run = OpRun::waits, .waits = [](App& app, const json& args, const Token& token) {
        return import_leads_in_steps(app, args, token);
      }};
  arms["leads.tags"] = {.handler = list_lead_tags, .run = OpRun::reads};
  arms["leads.get"] = {get_lead};
  arms["leads.update"] = {update_lead};
  arms["leads.note"] = {add_lead_note};
  arms["leads.move"] = {move_lead_op};
  arms["leads.bulk_move"] = {bulk_move_leads};
  arms["leads.assign"] = {assign_leads};
  arms["leads.bulk_tag"] = {tag_leads};
  arms["leads.delete"] = {delete_leads, false,
                          "Your centre keeps every enquiry: move the lead to Lost instead of deleting it."};
}

}  // namespace crm
