/*
 * Makes requests and uploads to the linked centre under one person's key and turns the answers
 * into the program's data or error texts. authorised_centre_call and upload_to_centre both read
 * the address, choose a key, put local commits on the disk and only then go to the network. The
 * locks taken here are released before the transfer starts. An empty optional means that no answer
 * was had, while a missing address or key gives a 401 answer made on the spot. centre_json_call
 * sits on top and throws for everything but success.
 */
#include "centre/authorised.h"

#include "centre/workspace_state.h"
#include "db/error.h"
#include "db/session.h"
#include "db/text.h"

namespace crm {

std::optional<std::pair<int64_t, std::string>> centre_key_for_request(App& app, std::optional<int64_t> user_id) {
  // A request made for a person uses that person's key or none: never a colleague's. Only
  // work done for nobody in particular (the sync's pulls) takes the highest holder's key.
  const int64_t acting = acting_user_id();
  // Guards the key table only while choosing; the result is a copy, so it stays usable after the
  // lock is released.
  std::lock_guard<std::mutex> lock(app.ws_mutex);
  const auto& keys = app.ws.centre_keys;
  // With keys for persons 3 and 7, an explicit 5 gets none, an acting 3 gets the key of 3, and
  // with nobody named and an acting id of 0 the key of 7 is used.
  const std::optional<int64_t> person =
      user_id ? user_id : (acting > 0 ? std::optional<int64_t>(acting) : std::nullopt);
  if (person) {
    if (auto it = keys.find(*person); it != keys.end()) return *it;
    return std::nullopt;
  }
  if (keys.empty()) return std::nullopt;
  return *keys.rbegin();
}

CentreAnswer no_session_error() {
  CentreAnswer answer;
  answer.status = 401;
  answer.code = "no_session";
  answer.message = "Sign in with your Orrinvale account first.";
  return answer;
}

std::optional<CentreAddress> linked_centre(App& app) {
  const std::optional<json> stored = current_centre_address(app);
  if (!stored) return std::nullopt;
  return CentreAddress::from_json(*stored);
}

namespace {

// A request that is not a plain read tells the centre of what is stored here: a change, the
// key it goes under, an id made here. All of it reaches the disk first, so that a power cut
// never leaves the centre holding what this device lost (the key made again for another try,
// a message sent twice).
void durable_before(App& app, const std::string& method) {
  const std::string verb = lower_text(method);
  if (verb == "get" || verb == "head") return;
  // The mutex is not recursive, so a caller already holding it would block here for good.
  std::lock_guard<std::mutex> lock(app.db_mutex);
  make_durable(app.db);
}

}  // namespace

std::optional<CentreAnswer> authorised_centre_call(App& app, std::optional<int64_t> user_id, const std::string& method,
                                                   const std::string& path, const QueryPairs& query,
                                                   const std::optional<json>& body, const RequestOptions& options) {
  const std::optional<CentreAddress> address = linked_centre(app);
  if (!address) return no_session_error();
  const auto chosen = centre_key_for_request(app, user_id);
  if (!chosen) return no_session_error();
  durable_before(app, method);
  std::optional<CentreAnswer> answer = run_centre_request(*address, chosen->second, method, path, query, body, options);
  // The refused key goes along with its holder, since a new one may have been stored while the
  // request was under way; the caller still receives the 401.
  if (answer && answer->status == 401) end_centre_session(app, chosen->first, chosen->second);
  return answer;
}

std::string centre_error_message(const CentreAnswer& answer) {
  const std::string message = trim(answer.message);
  // A 409 with the message "Taken" gives "invalid: Taken"; a blank message gives the fallback
  // after the same code.
  auto text = [&](const char* code, const char* fallback) {
    return std::string(code) + ": " + (message.empty() ? std::string(fallback) : message);
  };
  const int status = answer.status;
  switch (status) {
    case 400:
    case 409:
    case 412:
    case 422:
    case 428:
      return text("invalid", "The centre did not accept that.");
    case 401:
      return text("unauthorized", "Your session with the centre has ended. Sign in again.");
    case 403:
      return text("forbidden", "The centre does not allow this account to do that.");
    case 404:
      return text("not_found", "The centre does not have that.");
    case 429:
      return text("busy", "The centre is busy. Try again in a moment.");
    default:
      break;
  }
  // Must come before the next test, which would report this 503 as offline; with a code it counts
  // as a refusal by the centre.
  if (status == 503 && !answer.code.empty()) return text("invalid", "The centre has this switched off.");
  if (status >= 500) return "offline: The centre had a problem answering (" + std::to_string(status) + ").";
  return "error: The centre answered in a way this app does not understand (" + std::to_string(status) + ").";
}

json centre_json_call(App& app, const std::string& method, const std::string& path, const QueryPairs& query,
                      const std::optional<json>& body) {
  // Tested apart from the call so that a missing centre has its own text; a missing key comes back
  // as a 401 answer and is thrown below.
  if (!current_centre_address(app)) throw api_error("unauthorized", "Sign in with your Orrinvale centre first.");
  const std::optional<CentreAnswer> answer = authorised_centre_call(app, std::nullopt, method, path, query, body);
  if (!answer) throw api_error("offline", "The centre cannot be reached.");
  if (!answer->ok()) throw ApiError(centre_error_message(*answer));
  // The pagination is null when the centre sent none.
  if (answer->data.is_array()) return {{"items", answer->data}, {"pagination", answer->pagination}};
  return answer->data;
}

std::optional<CentreAnswer> upload_to_centre(App& app, std::optional<int64_t> user_id, const std::string& path,
                                             const std::vector<std::pair<std::string, std::string>>& fields,
                                             const std::string& file_path,
                                             const std::optional<std::string>& idempotency_key) {
  const std::optional<CentreAddress> address = linked_centre(app);
  if (!address) return no_session_error();
  const auto chosen = centre_key_for_request(app, user_id);
  if (!chosen) return no_session_error();
  durable_before(app, "POST");
  return run_centre_upload(*address, chosen->second, path, fields, file_path, idempotency_key);
}

}  // namespace crm
