// Pieces shared by the agents files only: the texts and the card with the centre's calling
// hours read once by the caller, so that a report over many agents asks for them once.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mentra/agents/agents.h"
#include "mentra/scoring/scoring.h"

namespace crm {

// "09:00–11:00" for the centre's best two-hour window, else the evening default.
std::string calling_hours_text(Db& db);
std::string calling_hours_text(const std::optional<BestHour>& best);
// "7.5": a mark or a mean as the texts show it.
std::string one_decimal(double v);
// active_agents with the caller's reads `also` run beside the figures' own (see run_reads).
std::vector<AgentMetrics> active_agents(Db& db, int64_t days, const std::vector<std::function<void(Db&)>>& also);
// The team as a card compares its agent with it (see TeamAndHours), without the calling hours,
// with the caller's reads `also` run beside the figures' own.
TeamAndHours team_for_cards(Db& db, int64_t days, const std::vector<std::function<void(Db&)>>& also);
std::vector<TextItem> agent_texts(Db& db, const AgentMetrics& agent, const std::vector<AgentMetrics>& team,
                                  const std::string& calling_hours);

}  // namespace crm
