// Acting at the centre in a person's name: which key a call uses, the call itself with its
// reaction to an ended session, the one table of error texts, the assistant's JSON call and
// the recording upload. Callers hold neither the database lock nor the workspace-state lock.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "centre/http.h"
#include "db/app.h"

namespace crm {

// The given person's key, else the acting user's; with neither (background work done for
// nobody in particular) the highest-numbered holder's. Never another person's key.
std::optional<std::pair<int64_t, std::string>> centre_key_for_request(App& app, std::optional<int64_t> user_id);

// Made here, never received: status 401, code "no_session".
CentreAnswer no_session_error();

// The linked centre's address, or none.
std::optional<CentreAddress> linked_centre(App& app);

// A request with the chosen person's key; a 401 drops exactly that key and queues the
// person to be signed out. No centre or no key gives the no-session answer. Any request but
// a read first takes the database lock for a moment to put every commit on the disk
// (make_durable); the uploads below do the same.
std::optional<CentreAnswer> authorised_centre_call(App& app, std::optional<int64_t> user_id, const std::string& method,
                                                   const std::string& path, const QueryPairs& query,
                                                   const std::optional<json>& body, const RequestOptions& options = {});

// The program's error text ("code: message") for a centre answer.
std::string centre_error_message(const CentreAnswer& answer);

// JSON of a 2xx answer (a list as {items, pagination}); throws the error text otherwise.
json centre_json_call(App& app, const std::string& method, const std::string& path, const QueryPairs& query,
                      const std::optional<json>& body);

// A multipart upload in a person's name, with the Idempotency-Key given (none: a fresh one);
// a 401 here leaves the keys as they are.
std::optional<CentreAnswer> upload_to_centre(App& app, std::optional<int64_t> user_id, const std::string& path,
                                             const std::vector<std::pair<std::string, std::string>>& fields,
                                             const std::string& file_path,
                                             const std::optional<std::string>& idempotency_key = std::nullopt);

}  // namespace crm
