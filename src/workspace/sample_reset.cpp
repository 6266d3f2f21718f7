// demo.reset, making the sample centre fresh again: the sample is rebuilt from its fixed seed,
// every lead is scored, and the screens are told to reload everything.
#include "db/ops.h"
#include "db/records.h"
#include "db/session.h"
#include "mentra/coach.h"
#include "mentra/mentra.h"
#include "seed/seed.h"
#include "workspace/workspace.h"

namespace crm {

namespace {

json reset_sample(OpContext& ctx, const json&) {
  seed_sample(ctx.db);
  // Coach texts written about the old sample's people would be laid over the new one's.
  empty_text_cache(ctx.db);
  daily_rescore(ctx.db);
  emit_event(ctx.db, "data.reset", "The sample centre is fresh again", "", std::nullopt, std::nullopt, false,
             json::object());
  return nullptr;
}

}  // namespace

const OpTable& sample_operations() {
  static const OpTable arms = {
      {"demo.reset",
       {reset_sample, true, "This device works with your centre's real data: there is no sample to reset."}},
  };
  return arms;
}

json sample_op(OpContext& ctx, const std::string& op, const json& args) {
  return run_op(sample_operations(), ctx, op, args).value();
}

}  // namespace crm
