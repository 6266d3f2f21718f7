/*
 * Sends requests to the centre and converts what passes between it and the local tables: refusal
 * texts, ids, whole numbers and times. A request ends either as a SyncFailure or as an answer
 * whose status the caller still has to judge. The converters report unusable input through their
 * result, mostly as none, instead of throwing.
 */
#include "sync/detail/requests.h"

#include <cctype>
#include <limits>
#include <string>

#include "centre/authorised.h"
#include "db/clock.h"
#include "db/text.h"
#include "sync/sync.h"

namespace crm {

const char* const kCentreSessionEnded = "unauthorized: Your session with the centre has ended. Sign in again.";

// Only a missing answer and a 401 become failures here; a 404 or a 500 comes back as an ordinary
// answer, so callers must check the status themselves.
CentreOutcome centre_request(App& app, std::optional<int64_t> user, const std::string& method, const std::string& path,
                             const QueryPairs& query, const std::optional<json>& body, const RequestOptions& options) {
  std::optional<CentreAnswer> answer = authorised_centre_call(app, user, method, path, query, body, options);
  if (!answer) return SyncFailure::offline();
  if (answer->status == 401) return SyncFailure::failed(kCentreSessionEnded);
  return std::move(*answer);
}

CentreOutcome centre_get(App& app, const std::string& path) {
  return centre_request(app, std::nullopt, "GET", path, {}, std::nullopt, {});
}

// The part up to the first ": " is cut off and the first field error added: "invalid: Bad data"
// with errors {"name": ["Required"]} gives "Bad data (name: Required)". A first error that is
// neither a text nor a list starting with one adds nothing.
std::string centre_refusal_text(const CentreAnswer& answer) {
  const std::string text = centre_error_message(answer);
  const size_t cut = text.find(": ");
  const std::string message = cut == std::string::npos ? text : text.substr(cut + 2);
  if (!answer.errors.is_object() || answer.errors.empty()) return message;
  // nlohmann's objects keep their members in byte order of the names.
  const auto first = answer.errors.begin();
  const json& value = first.value();
  std::string detail;
  if (value.is_string()) detail = value.get<std::string>();
  else if (value.is_array() && !value.empty() && value.front().is_string()) detail = value.front().get<std::string>();
  if (detail.empty()) return message;
  return message + " (" + first.key() + ": " + detail + ")";
}

// Only a known false counts as no; while the status holds no value yet, the desk service is
// assumed to be there.
bool centre_has_desk() { return sync_status().desk != std::optional<bool>(false); }

// A table name cannot be bound as a parameter and becomes part of the SQL, so it must be one of
// the program's own names. An empty external id counts as none.
std::optional<std::string> external_id_of(Db& db, const std::string& table, int64_t id) {
  std::optional<std::string> text = query_text(db, "SELECT external_id FROM " + table + " WHERE id = ?1", {id});
  if (!text || text->empty()) return std::nullopt;
  return text;
}

std::optional<int64_t> decimal_integer(const std::string& text) {
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  if (i == text.size()) return std::nullopt;
  // std::stoll alone would skip leading blanks and stop at the first stray character, so " 12" and
  // "12x" are turned away here; "+12" and "-12" pass.
  for (size_t j = i; j < text.size(); ++j)
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  try {
    size_t used = 0;
    const long long value = std::stoll(text, &used, 10);
    if (used != text.size()) return std::nullopt;
    return int64_t(value);
  } catch (const std::exception&) {
    // Digits beyond the 64-bit range make std::stoll throw, which also ends as none.
    return std::nullopt;
  }
}

std::optional<int64_t> local_id_of(Db& db, const std::string& table, const std::string& reference) {
  const std::vector<json> rows = query_rows(db, "SELECT id FROM " + table + " WHERE external_id = ?1", {reference});
  if (rows.empty()) return std::nullopt;
  const json& id = rows.front()["id"];
  if (!id.is_number_integer()) return std::nullopt;
  return id.get<int64_t>();
}

std::optional<std::string> time_text_of(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::optional<int64_t> t = parse_instant(value.get<std::string>(), InstantForm::Rfc3339);
  if (!t) return std::nullopt;
  return iso_from_epoch(*t);
}

// A time ending in "12:00:00+02:00" comes back ending in "10:00:00+00:00"; a text that does not
// parse is returned as it came, unlike in time_text_of.
std::string normalise_time_text(const std::string& text) {
  const std::optional<int64_t> t = parse_instant(text, InstantForm::Rfc3339);
  if (!t) return text;
  std::string utc = iso_from_epoch(*t);
  utc.pop_back();  // the "Z"
  return utc + "+00:00";
}

int64_t age_in_seconds(const std::string& text) {
  const std::optional<int64_t> t = parse_instant(text, InstantForm::Rfc3339);
  // An unreadable time counts as older than any limit. A time still to come gives a negative age.
  if (!t) return std::numeric_limits<int64_t>::max();
  return now_seconds() - *t;
}

std::string text_or_now(const std::optional<std::string>& text) { return text ? *text : now_iso(); }

// Counts UTF-8 code points, not bytes: after each lead byte the continuation bytes (10xxxxxx) are
// taken along, so the cut never splits a character. With n = 1, "é!" gives the two bytes of "é".
std::string first_chars(const std::string& text, size_t n) {
  size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++count;
  }
  return text.substr(0, i);
}

}  // namespace crm
