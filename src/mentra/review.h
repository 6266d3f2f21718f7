// Call review: the seven-key rubric, the rule-based review of a finished call, the live hint and
// the centre's recording grades. The bodies live in src/mentra/review*.cpp.
// The review is a JSON document in calls.ai_json (members in key order, compact text). Every routine
// runs under the database lock its caller holds and takes none of its own.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

// The call score 0..100 from a rubric (any JSON value), the call's outcome and its length.
int64_t call_score(const json& rubric, const std::string& outcome, int64_t duration_sec);
// A whole mark 0..10 read from a model's answer (a number, or an object's `score` or `mark`); none without one.
std::optional<int64_t> read_mark(const json& value);
// The one grade scale for calls, agents and the whole staff, on the score taken to a whole number.
std::string grade_letter(double score);

// The whole review of one finished call by the local rules; reads and writes nothing, cannot fail.
// `call` is the call record with `lead_name` and `user_name`; `script` holds `steps` and `objections`.
json rule_review(const json& call, const std::optional<json>& script);

// Reviews one finished call by the local rules and stores the review in calls.ai_json; answers it.
// Calls of the five reached outcomes only: any other is left as it is and answers none.
// Throws ApiError ("not_found: …" when the call or its lead is gone).
std::optional<json> review_call_locally(Db& db, int64_t call_id);

// The daily pass's part: reviews every answered call that has no review yet; a call that cannot be
// reviewed is written to standard error and skipped, to be tried again next time.
void review_unreviewed_calls(Db& db);

// What to ask or answer next on a live call; none without a script or a call. Throws the query's error.
std::optional<std::string> live_hint(Db& db, int64_t call_id, const std::optional<std::string>& heard);

// Merges the centre's grade of a recorded call into its review (the script mark stays the local one),
// stores it and raises call.finished; answers the stored review. Throws ApiError.
json apply_recording_grade(Db& db, int64_t call_id, const json& grade);

}  // namespace crm
