// The client side of the centre's AI relay: whether it may be used, one question sent, its
// answer polled with a deadline, the relay's failure codes as error texts, and JSON read out
// of a model's answer. The assistant never talks to a model itself. The centre client lives
// in a layer beside this one, so the start-up hands it in (set_centre_ai_link).
// Nothing here but centre_ai_enabled may run with the database lock held: the waits happen
// on the caller's thread with no lock at all, so other operations answer meanwhile.
#pragma once
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "db/app.h"

namespace crm {

// What the relay needs of the centre client.
struct CentreAiLink {
  // Linked to a centre whose address is known, with at least one local user holding a key.
  std::function<bool(App&)> usable;
  // One JSON call to the centre; throws ApiError with the centre client's error text.
  std::function<json(App&, const std::string& method, const std::string& path, const std::optional<json>& body)> call;
};
void set_centre_ai_link(CentreAiLink link);

// The assistant's waits for the centre's model; tests shorten them.
struct AiWaits {
  std::chrono::milliseconds answer{45000};           // questions, drafts, coach texts
  std::chrono::milliseconds poll{700};               // between two polls
  std::chrono::milliseconds review_at_finish{6000};  // inside calls.finish
  std::chrono::milliseconds review_worker{90000};    // the review worker, after that
  std::chrono::milliseconds coach_rest{600000};      // no coach refresh after a failure, on the core's clock
};
AiWaits ai_waits();
void set_ai_waits(const AiWaits& waits);

// The settings say the centre's AI is on. The caller holds the database lock.
bool centre_ai_enabled(Db& db);
// The relay can be used right now. Takes the workspace-state lock, then the database lock,
// never both; the caller holds neither.
bool centre_ai_ready(App& app);

// Sends one question; the relay's number for it. Throws ApiError.
int64_t ask_centre_ai(App& app, const std::string& purpose, const std::string& system, const std::string& prompt,
                      uint32_t max_tokens);
// Polls until an answer, a failure or the deadline; none when the deadline came first.
// Throws ApiError for a failure.
std::optional<std::string> poll_centre_ai(App& app, int64_t id, std::chrono::steady_clock::time_point deadline);
// Asks and waits the answer wait (45 s); throws ApiError, "busy" when the wait ran out.
std::string ask_centre_ai_wait(App& app, const std::string& purpose, const std::string& system,
                               const std::string& prompt, uint32_t max_tokens);

// The assistant's background jobs, one at a time per in-flight key ("review:7", "coach:…").
// Starts `body` on a detached thread unless the key is already running; the key is freed
// when the body ends. True when it started.
bool start_ai_job(const std::string& key, std::function<void()> body);
bool ai_job_in_flight(const std::string& key);

// The error text for a "failed" answer's error_code (any JSON value).
std::string relay_failure_text(const json& error_code);

// The JSON object a model's answer holds, fenced or among sentences; none otherwise.
std::optional<json> strip_json_fence(const std::string& answer);
// A text member of a model's answer: trimmed, not empty, no placeholder, at most n characters.
std::optional<std::string> model_text_value(const json& value, size_t n);
// The first k usable texts (model_text_value) of an array, each cut to n; empty for anything else.
json usable_list(const json& value, size_t n, size_t k);

}  // namespace crm
