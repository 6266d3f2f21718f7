// The one layer every exchange with the centre goes through: one HTTP client per base
// address, every request built in one shape, every answer read into one record. It knows
// nothing of the database and takes no lock but its own short ones: callers never hold the
// database lock or the workspace-state lock across a request. Safe from any thread.
#pragma once
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "centre/address.h"
#include "db/sql.h"

namespace crm {

struct RequestOptions {
  std::optional<std::string> idempotency_key;
  std::optional<std::string> if_match;
  std::optional<std::chrono::milliseconds> timeout;
};

// One answer of the centre; every status is an answer, callers test for 2xx themselves.
struct CentreAnswer {
  uint16_t status = 0;
  std::optional<std::string> etag;
  json data = nullptr;
  json pagination = nullptr;
  std::string code;
  std::string message;
  json errors = nullptr;

  bool ok() const { return status >= 200 && status <= 299; }
};

// How a piece of background work with the centre failed: no answer at all, or a refusal
// or local failure with its error text.
struct CentreFailure {
  enum class Kind { Offline, Failed };
  Kind kind = Kind::Failed;
  std::string text;

  static CentreFailure offline() { return {Kind::Offline, ""}; }
  static CentreFailure failed(std::string text) { return {Kind::Failed, std::move(text)}; }
  // "Offline", or "Failed(\"text\")".
  std::string debug() const { return kind == Kind::Offline ? "Offline" : "Failed(" + json(text).dump() + ")"; }
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// The answer of a raw HTTP exchange: status, the ETag header as received (none when
// absent), the body.
CentreAnswer read_centre_answer(uint16_t status, const std::optional<std::string>& etag_header,
                                const std::string& body);

// Sends one request to base + path; none when nothing usable came back (no client, a
// transport failure or time-out, an invalid method name).
std::optional<CentreAnswer> run_centre_request(const CentreAddress& address, const std::optional<std::string>& key,
                                               const std::string& method, const std::string& path,
                                               const QueryPairs& query, const std::optional<json>& body,
                                               const RequestOptions& options = {});

// One multipart POST: the text fields in order, then the file as the part "file", with the
// Idempotency-Key given (none: a fresh one). None when nothing came back or the file cannot
// be opened.
std::optional<CentreAnswer> run_centre_upload(const CentreAddress& address, const std::string& key,
                                              const std::string& path,
                                              const std::vector<std::pair<std::string, std::string>>& fields,
                                              const std::string& file_path,
                                              const std::optional<std::string>& idempotency_key = std::nullopt);

// The content type of an uploaded file by its extension; application/octet-stream when none fits.
std::string centre_upload_content_type(const std::string& file_path);

// What every request says it is.
extern const char* const kCentreUserAgent;

// The client's own connect and whole-request time-outs (6 s and 25 s); tests shorten them.
void set_centre_client_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds whole);

}  // namespace crm
