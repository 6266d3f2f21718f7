// demo.reset, making the sample centre fresh again: the sample is rebuilt from its fixed seed,
// every lead is scored, and the screens are told to reload everything.
#include "db/ops.h"
#include "db/records.h"
#include "db/session.h"
#include "mentra/mentra.h"
#include "seed/seed.h"
#include "sync/workspace.h"

namespace crm {

json reset_sample(OpContext& ctx) {
  if (sync_tracking_active(ctx.db))
    throw invalid_error("This device works with your centre's real data: there is no sample to reset.");
  require_admin(ctx);
  seed_sample(ctx.db);
  daily_rescore(ctx.db);
  emit_event(ctx.db, "data.reset", "The sample centre is fresh again", "", std::nullopt, std::nullopt, false,
             json::object());
  return nullptr;
}

}  // namespace crm
