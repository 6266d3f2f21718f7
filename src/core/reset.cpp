// Making the sample centre fresh again: the sample is rebuilt from its fixed seed, every
// lead is scored, and the screens are told to reload everything.
#include "core/desk.h"
#include "db/records.h"
#include "db/session.h"
#include "mentra/mentra.h"
#include "seed/seed.h"

namespace crm {

namespace {

json reset_sample_workspace(OpContext& ctx, const json&) {
  require_admin(ctx);
  seed_sample(ctx.db);
  daily_rescore(ctx.db);
  emit_event(ctx.db, "data.reset", "The sample centre is fresh again", "", std::nullopt, std::nullopt, false,
             json::object());
  return nullptr;
}

}  // namespace

void add_reset_arms(DeskArms& arms) {
  arms["demo.reset"] = {reset_sample_workspace, false,
                        "This device works with your centre's real data: there is no sample to reset."};
}

}  // namespace crm
