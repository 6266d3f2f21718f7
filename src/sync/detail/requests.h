// Every request the sync makes to the centre, reduced to what its callers handle: an answer
// of any status, no answer at all, or a text that ends the caller's work; the refusal text
// shown when the centre turns a change down; and the small routines all feeds and senders share.
// Requests are made without the database lock; the routines taking a Db run under the caller's.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "centre/http.h"
#include "db/app.h"
#include "db/text.h"
#include "sync/sync.h"

namespace crm {

// An answer of the centre, whatever its status, or the failure that stands for it.
using CentreOutcome = std::variant<CentreAnswer, SyncFailure>;

// What every 401 becomes, so that callers recognise it by its "unauthorized:" prefix.
extern const char* const kCentreSessionEnded;

// One request on the given person's key (none: the key the client chooses). No answer is
// Offline; a 401, sent or made by the client for want of an address or key, is Failed with
// kCentreSessionEnded. Called without the database lock.
CentreOutcome centre_request(App& app, std::optional<int64_t> user, const std::string& method, const std::string& path,
                             const QueryPairs& query = {}, const std::optional<json>& body = std::nullopt,
                             const RequestOptions& options = {});
// A plain GET for nobody in particular.
CentreOutcome centre_get(App& app, const std::string& path);

// What a person is told when the centre refused a change: the message of the answer's error
// text, with the first field error (by name) in parentheses when it holds a text.
std::string centre_refusal_text(const CentreAnswer& answer);

// Runs a step of the sync, turning a thrown error into Failed with its text.
template <typename Fn>
std::optional<SyncFailure> sync_step(Fn&& fn) {
  try {
    fn();
    return std::nullopt;
  } catch (const ApiError& e) {
    return SyncFailure::failed(e.text());
  } catch (const std::exception& e) {
    return SyncFailure::failed(std::string("error: ") + e.what());
  }
}

// False only once the desk check found the centre without the CRM desk service.
bool centre_has_desk();

// The row's centre id: none for an empty text or no row.
std::optional<std::string> external_id_of(Db& db, const std::string& table, int64_t id);
// The first row whose external_id is the reference, or none.
std::optional<int64_t> local_id_of(Db& db, const std::string& table, const std::string& reference);

// An RFC 3339 time as UTC with whole seconds and "Z" (texts of that form compare as plain text).
std::optional<std::string> time_text_of(const json& value);
// An RFC 3339 time as UTC with whole seconds and "+00:00"; any other text unchanged.
std::string normalise_time_text(const std::string& text);
// Seconds since the time (negative ahead of now); the largest integer for a text that is no time.
int64_t age_in_seconds(const std::string& text);
std::string text_or_now(const std::optional<std::string>& text);
// A text read as a signed 64-bit decimal integer ("+" or "-" and digits only), or none.
std::optional<int64_t> decimal_integer(const std::string& text);
// The first n characters (code points, not bytes) of a UTF-8 text.
std::string first_chars(const std::string& text, size_t n);

}  // namespace crm
