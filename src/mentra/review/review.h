// Call review: the seven-key rubric, the rule-based review of a finished call, the live hint,
// the centre's recording grades and the review asked of the centre's model.
// The review is a JSON document in calls.ai_json (members in key order, compact text). Every routine
// runs under the database lock its caller holds and takes none of its own, but the review worker:
// it asks and waits with no lock, and calls.finish waits for it a few seconds, without the lock.
#pragma once
#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/app.h"
#include "db/sql.h"

namespace crm {

namespace review {

struct RubricEntry {
  const char* key;
  const char* label;
  int weight;
};

// Always in this order; the weights add up to 100.
inline constexpr std::array<RubricEntry, 7> kRubric = {{{"greeting", "Greeting", 5},
                                                        {"discovery", "Discovery", 20},
                                                        {"value", "Value before price", 15},
                                                        {"objections", "Objections", 10},
                                                        {"closing", "Closing", 20},
                                                        {"script", "Script", 20},
                                                        {"tone", "Tone and balance", 10}}};

// Halves away from zero, saturating at the signed 64-bit range; not a number is 0.
int64_t round_whole(double v);

}  // namespace review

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

// The review asked of the centre's model: the request built under the database lock, the
// answer merged into the stored review, and the worker that asks and waits.
struct ReviewPrompt {
  std::string system;
  std::string user;
  int64_t call_id = 0;
  int64_t lead_id = 0;
  std::string outcome;
  int64_t duration_sec = 0;
  bool has_transcript = false;
};

// None when the centre's AI is off or the call has no stored review. Throws ApiError.
std::optional<ReviewPrompt> review_prompt(Db& db, int64_t call_id, const std::string& language);
// The server's transcript, else the newest recording's; none when both are blank.
std::optional<std::string> call_transcript(Db& db, int64_t call_id);
// Merges the model's answer into the stored review, stores it and records call.finished.
// False (with a line on standard error) when nothing was stored.
bool apply_call_review(Db& db, const ReviewPrompt& prompt, const std::string& answer);
void log_review_error(const std::string& text);
// Where calls.finish and the review worker meet: while calls.finish still waits, the worker
// hands the answer (or none, when asking failed) over; once it stopped waiting, the worker
// stores a late answer itself.
struct ReviewHandoff {
  std::mutex mutex;
  std::condition_variable settled_signal;
  bool settled = false;
  bool abandoned = false;
  std::optional<std::string> answer;
};
// Asks the centre's model for the review and waits the finish wait and the worker's wait
// for its answer, so that no request of it holds calls.finish. No lock held on entry.
void review_call_worker(const ReviewPrompt& prompt, const std::shared_ptr<ReviewHandoff>& handoff, App& app);
inline std::string review_job_key(int64_t call_id) { return "review:" + std::to_string(call_id); }

}  // namespace crm
