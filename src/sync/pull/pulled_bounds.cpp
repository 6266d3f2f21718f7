/*
 * Checks values taken from the centre's answers against local limits before they are used. A value
 * that breaks a rule raises an "invalid" error whose text names the value and the rule, except in
 * the range check, which answers with none. The text and phone checks let non-string values pass,
 * so they do not prove that a text is present.
 */
#include "sync/pull/detail/pulled_bounds.h"

#include <limits>

#include "db/error.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/text.h"

namespace crm {

namespace {

[[noreturn]] void out_of_bounds(const char* what, const std::string& rule) {
  throw api_error("invalid", std::string("The centre sent ") + what + " " + rule + ".");
}

bool has_control_character(const std::string& text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return true;
  return false;
}

}  // namespace

bool positive_whole(const json& value) {
  // An unsigned number above the int64 maximum is refused here, since reading it as int64_t would
  // not keep its value. Fractions fail both tests, so 5.0 is no id.
  if (value.is_number_unsigned())
    return value.get<uint64_t>() >= 1 && value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max());
  return value.is_number_integer() && value.get<int64_t>() >= 1;
}

int64_t pulled_id(const json& value, const char* what) {
  if (!positive_whole(value)) out_of_bounds(what, "that is not a positive whole number");
  return value.get<int64_t>();
}

void check_pulled_optional_id(const json& value, const char* what) {
  if (!value.is_null()) pulled_id(value, what);
}

void check_pulled_text(const json& value, size_t max_chars, const char* what) {
  if (!value.is_string()) return;
  const std::string& text = value.get_ref<const std::string&>();
  if (!is_valid_utf8(text) || has_control_character(text)) out_of_bounds(what, "with characters a text cannot hold");
  if (char_count(text) > max_chars) out_of_bounds(what, "longer than " + int_text(int64_t(max_chars)) + " characters");
}

void check_pulled_phone(const json& value, const char* what) {
  check_pulled_text(value, kMaxShortText, what);
  // The text check also returns quietly for a non-string, so the type is tested again before the
  // string is read.
  if (!value.is_string()) return;
  // Only digits count towards this limit: "+1 (555) 010-0000" has 11, whatever its punctuation.
  size_t digits = 0;
  for (char c : value.get_ref<const std::string&>())
    if (c >= '0' && c <= '9') ++digits;
  if (digits > kMaxPhoneDigits) out_of_bounds(what, "with more than " + int_text(int64_t(kMaxPhoneDigits)) + " digits");
}

std::optional<int64_t> pulled_whole_within(const json& value, int64_t lo, int64_t hi) {
  const std::optional<int64_t> whole = as_whole(value);
  if (!whole || *whole < lo || *whole > hi) return std::nullopt;
  return whole;
}

}  // namespace crm
