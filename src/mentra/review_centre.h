// A finished call's review asked of the centre's model: the request built under the
// database lock, the answer merged into the stored review, and the worker that asks and
// waits. calls.finish waits for the worker a few seconds, without the lock.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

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
