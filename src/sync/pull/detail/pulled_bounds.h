// The bounds a row from the centre is held to before it is written: the same rules as the
// desk's own input (db/limits.h). A value that breaks them throws an "invalid" error naming
// it, so that the feed skips the row, logs it once and reports it with the others. Pure
// checks: no lock, no database.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

// An id or version: a JSON integer from 1 to the largest signed 64-bit one.
bool positive_whole(const json& value);
// The value must be a positive whole number; `what` names it in the error.
int64_t pulled_id(const json& value, const char* what);
// Missing or null passes; anything else must be a positive whole number.
void check_pulled_optional_id(const json& value, const char* what);
// A text (a non-text passes: the appliers read it as empty) of at most `max_chars`
// characters, in UTF-8, without control characters other than tab and line breaks.
void check_pulled_text(const json& value, size_t max_chars, const char* what);
// A phone text with at most kMaxPhoneDigits digits, within the short-text bound.
void check_pulled_phone(const json& value, const char* what);
// The value as a whole number when it is one from lo to hi; none otherwise, so that a pulled
// field beyond its bound is not taken, as one of the wrong type is not.
std::optional<int64_t> pulled_whole_within(const json& value, int64_t lo, int64_t hi);

}  // namespace crm
