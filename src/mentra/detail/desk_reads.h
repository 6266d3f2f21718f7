// The reads of the desk the assistant's parts share: the answered outcomes, the new leads
// still waiting for a first touch, a lead's last contact and the centre's name. Each runs on
// the caller's connection under the database lock it holds and throws ApiError.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql.h"

namespace crm {

// The call outcomes in which the family was reached, as an SQL list.
inline constexpr const char* ANSWERED_OUTCOMES = "('interested','trial_booked','enrolled','callback','not_interested')";
bool is_answered_outcome(std::string_view outcome);

// New leads nobody has called or written to in person yet, oldest first.
std::vector<json> waiting_new_leads(Db& db, const std::string& scope);
// Its query, for a pass that stops early or reads fewer columns: `select` reads from the
// lead `l` joined to its stage `s`.
std::string waiting_new_leads_sql(const std::string& scope, const std::string& select);
// How many there are, and how many of them have waited longer than `minutes`, from their ages
// alone.
struct WaitingCount {
  int64_t all = 0, late = 0;
};
WaitingCount count_waiting_new_leads(Db& db, const std::string& scope, int64_t minutes);
// The newest of the lead's messages, answered calls and `last_contact_at`, or none.
std::optional<std::string> last_contact(Db& db, const json& lead);
// The centre's name for prompts and the status.
std::string centre_display_name(Db& db);

}  // namespace crm
