#include "mentra/mentra.h"

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/settings.h"

namespace crm {

json ai_wait_op(App& /*app*/, const std::string& op, const json& /*args*/,
                const std::optional<std::string>& /*token*/) {
  throw unknown_operation(op);
}

json ai_op(OpContext& /*ctx*/, const std::string& op, const json& /*args*/) { throw unknown_operation(op); }

void daily_rescore(Db& db) {
  // Calls are not reviewed yet, so only the date decides whether today's pass has run.
  const std::string today = local_today();
  auto scored_on = get_setting(db, "mentra_scored_on");
  if (scored_on && scored_on->is_string() && scored_on->get<std::string>() == today) return;
  in_transaction(db, [&] {
    for (const json& row : query_rows(db, "SELECT id FROM leads")) save_lead_score(db, row["id"].get<int64_t>());
    put_setting(db, "mentra_scored_on", today);
  });
}

// Scoring has no factors yet: the lead keeps the score it has.
void save_lead_score(Db& db, int64_t lead_id) { lead_by_id(db, lead_id); }

json next_best_action(Db& db, int64_t lead_id) {
  lead_by_id(db, lead_id);
  return json{{"summary", ""},
              {"reasons", json::array()},
              {"best_time", nullptr},
              {"risk", "low"},
              {"next_best_action", {{"label", ""}, {"detail", ""}, {"kind", "call"}, {"template_id", nullptr}}}};
}

}  // namespace crm
