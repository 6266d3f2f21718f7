// What the call desk's files share: the call record as the screens get it, the guard of a
// live call, the script a call uses, transcript timing and the outcomes. Callers hold the
// database lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"

namespace crm {

// The eight outcomes, in the order the screens offer them.
extern const std::vector<std::string> CALL_OUTCOMES;
bool is_call_outcome(const std::string& outcome);
// interested, trial_booked, enrolled, callback and not_interested reached the family.
bool outcome_reached(const std::string& outcome);

// The call with lead_name, lead_phone, user_name and script_name, or "not_found". A call
// whose lead is gone is not found.
json get_call(Db& db, int64_t call_id);
// steps_done and transcript made arrays.
void normalise_call_arrays(json& call);

// The live call `call_id` for the signed-in user (the plain calls row with its arrays made
// arrays). Refuses, in this order: nobody signed in, no such call, an ended call (conflict,
// also for someone else's call), someone else's call unless the user is leadership.
json call_guard(const OpContext& ctx, int64_t call_id);

struct CallScript {
  json steps = json::array();
  json objections = json::array();
};
// The steps and objections of a script; none for no script id or a missing script.
CallScript call_script(Db& db, std::optional<int64_t> script_id);
// The active script a call to a lead in that stage starts with, or none.
std::optional<int64_t> pick_call_script(Db& db, const std::string& stage_key, const std::string& stage_kind);

// The `at` of a new transcript line: seconds since the call started, never before the
// last line's `at` + 1.
int64_t next_line_at(const json& call, const json& transcript);
// The live hint for the call; a failing hint is written to standard error and gives none.
std::optional<std::string> live_hint_for_call(Db& db, int64_t call_id, const std::optional<std::string>& heard);

// calls.finish: the outcome, the lead's timeline, times and follow-ups, the call-back, the
// stage move, the local review, the events. Throws on the first failure, after which the
// caller rolls back whatever was written.
json finish_call(OpContext& ctx, const json& args);
std::optional<int64_t> stage_position(Db& db, const std::string& stage_key);
std::string call_activity_title(const std::string& outcome);

// Seconds from an instant to now, cut toward zero and never below 0; 0 when unreadable.
int64_t seconds_since(const json& instant, int64_t now);

}  // namespace crm
