/*
 * Takes values out of JSON of uncertain shape, so that a wrong type becomes an empty, zero or
 * fallback result. The readers that take a key look it up through find_arg, directly or by way of
 * another reader, and test the value's type before calling get, which could otherwise throw or
 * convert. The required readers are layered on the optional ones and turn an empty result into an
 * invalid_error. The only things kept between calls are constants: an empty string and a JSON null
 * that the reference-returning readers fall back on.
 */
#include "db/members.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "db/error.h"
#include "db/text.h"

namespace crm {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Static because callers return it by reference; a local string would be gone before they read it.
const std::string& empty_text() {
  static const std::string empty;
  return empty;
}

// A real brought into the signed 64-bit range, its fraction already dealt with.
int64_t saturated(double d) {
  // NaN fails both range tests below, and casting it to an integer is undefined.
  if (std::isnan(d)) return 0;
  // As a double this literal is 2^63, one above kMax, so >= catches the first value the cast could
  // not hold; the next double below it, 2^63 - 1024, still fits.
  if (d >= 9223372036854775807.0) return kMax;
  if (d <= -9223372036854775808.0) return kMin;
  return static_cast<int64_t>(d);
}

std::string required_message(std::string_view key) { return "`" + std::string(key) + "` is required."; }

}  // namespace

const json* find_arg(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  // Points into `object`, so it dangles once the member is erased or `object` is destroyed.
  return it == object.end() ? nullptr : &*it;
}

const json& member_or_null(const json& object, std::string_view key) {
  static const json none;
  const json* v = find_arg(object, key);
  return v ? *v : none;
}

const std::string& as_text(const json& value) {
  return value.is_string() ? value.get_ref<const std::string&>() : empty_text();
}

std::optional<std::string> trimmed_text(const json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string t = trim(value.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

const std::string& text_or_empty(const json& object, std::string_view key) {
  const json* v = find_arg(object, key);
  return v && v->is_string() ? v->get_ref<const std::string&>() : empty_text();
}

std::optional<std::string> text_member(const json& object, std::string_view key) {
  const json* v = find_arg(object, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::string> arg_text(const json& object, std::string_view key) {
  const json* v = find_arg(object, key);
  return v ? trimmed_text(*v) : std::nullopt;
}

std::string required_text(const json& args, std::string_view key) {
  // Reads through arg_text, so a text of blanks is refused like a missing one.
  if (auto v = arg_text(args, key)) return *v;
  throw invalid_error(required_message(key));
}

std::vector<std::string> text_items(const json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const json& m : array)
    if (m.is_string()) out.push_back(m.get<std::string>());
  return out;
}

std::vector<std::string> arg_texts(const json& object, std::string_view key) {
  return text_items(member_or_null(object, key));
}

std::optional<int64_t> as_whole(const json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  // Without this test get would wrap: 2^63 would come out as -2^63.
  if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(kMax)) return std::nullopt;
  return v.get<int64_t>();
}

std::optional<int64_t> arg_int(const json& object, std::string_view key) {
  const json* v = find_arg(object, key);
  return v ? as_whole(*v) : std::nullopt;
}

int64_t required_int(const json& args, std::string_view key) {
  // Tests whether there is a value, not what it is, so 0 is accepted.
  if (auto v = arg_int(args, key)) return *v;
  throw invalid_error(required_message(key));
}

std::vector<int64_t> whole_items(const json& array) {
  std::vector<int64_t> out;
  if (!array.is_array()) return out;
  // Unfit items are skipped, so positions may shift: [1, "2", 3.0, 4] gives [1, 4].
  for (const json& m : array)
    if (auto v = as_whole(m)) out.push_back(*v);
  return out;
}

std::vector<int64_t> arg_ids(const json& object, std::string_view key) {
  return whole_items(member_or_null(object, key));
}

int64_t clamped_int(const json& object, std::string_view key, int64_t lo, int64_t hi, int64_t fallback) {
  const json* v = find_arg(object, key);
  if (!v || !v->is_number_integer()) return fallback;
  // Read as signed, 2^64 - 1 would become -1 and land near lo instead of at hi.
  if (v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(kMax)) return hi;
  // std::clamp requires lo <= hi; `fallback`, by contrast, is returned without being clamped.
  return std::clamp(v->get<int64_t>(), lo, hi);
}

int64_t truncated_int(const json& v) {
  // Must precede the integer test, which also holds for unsigned numbers and would let those above
  // kMax wrap.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > uint64_t(kMax) ? kMax : int64_t(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) return saturated(std::trunc(v.get<double>()));
  return 0;
}

int64_t rounded_int(const json& v) {
  // Only reals take this path: passing integers through a double could lose digits above 2^53.
  if (v.is_number_float()) return saturated(std::round(v.get<double>()));
  return truncated_int(v);
}

int64_t rounded_member(const json& object, std::string_view key) {
  const json* v = find_arg(object, key);
  return v ? rounded_int(*v) : 0;
}

bool is_true(const json& object, std::string_view key) {
  const json* v = find_arg(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

bool flag_or(const json& object, std::string_view key, bool fallback) {
  const json* v = find_arg(object, key);
  return v && v->is_boolean() ? v->get<bool>() : fallback;
}

int64_t id_of(const json& record) { return arg_int(record, "id").value_or(0); }

}  // namespace crm
