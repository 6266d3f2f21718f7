#include "mentra/mentra.h"

#include <iostream>

#include "db/lead_view.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/session.h"
#include "db/settings.h"
#include "mentra/agents/agents.h"
#include "mentra/coach.h"
#include "mentra/conversations/conversations.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/drafts/drafts.h"
#include "mentra/relay.h"
#include "mentra/stories/stories.h"

namespace crm {

namespace {

// The card or report as built here, with a fitting coach text of the centre's model laid over it.
json with_coach_text(OpContext& ctx, const json& args, json built, void (*coach)(App&, json&, const std::string&)) {
  try {
    coach(ctx.app, built, answer_language(ctx.db, args).value_or("en"));
  } catch (const ApiError& e) {
    std::cerr << "[crm] Mentra coach: " << e.text() << "\n";
  }
  return built;
}

}  // namespace

const OpTable& ai_operations() {
  static const OpTable arms = {
      // They take the database lock themselves, for their own steps, and wait on the centre between.
      {"ai.ask", {.run = OpRun::waits, .waits = ai_ask}},
      {"ai.draft", {.run = OpRun::waits, .waits = ai_draft}},
      {"ai.lead", {[](OpContext& c, const json& a) { return next_best_action(c.db, required_int(a, "lead_id")); }}},
      {"ai.agent", {[](OpContext& c, const json& a) {
         return ai_agent_op(c, a, [&](json& card) { card = with_coach_text(c, a, std::move(card), coach_text_agent); });
       }}},
      {"ai.team",
       {[](OpContext& c, const json& a) { return with_coach_text(c, a, ai_team_op(c, a), coach_text_team); }, true}},
      {"ai.insights", {[](OpContext& c, const json&) { return insight_cards(c.db); }}},
      // The settings alone decide: whether anyone is signed in at the centre does not.
      {"ai.status", {[](OpContext& c, const json&) {
         if (centre_ai_enabled(c.db))
           return json{
               {"mode", "centre"}, {"centre", centre_display_name(c.db)}, {"model", "Mentra (through your centre)"}};
         return json{{"mode", "local"}, {"centre", nullptr}, {"model", "Mentra analyst (on this computer)"}};
       }}},
      {"ai.conversations", {ai_conversations_op}},
      {"ai.conversation", {ai_conversation_op}},
      {"ai.delete_conversation", {ai_delete_conversation_op}},
  };
  return arms;
}

json ai_op(OpContext& ctx, const std::string& op, const json& args) {
  return run_op(ai_operations(), ctx, op, args).value();
}

}  // namespace crm
