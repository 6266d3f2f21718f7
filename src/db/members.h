// The readers of what comes in: one member of a JSON object (an operation's arguments, a
// pulled record, a stored row, a reply of the centre) taken out by one stated rule. Every
// reader takes any JSON value: one that is not an object has no members, and an absent member
// reads as the reader says. Only the `required_` readers throw. Pure and thread-safe.
//
// Mind that nlohmann::json keeps every non-negative integer as an unsigned number: the readers
// treat a JSON integer alike whether it is held signed or unsigned.
//
// A caller that needs another rule says so by name; a new rule is added here, never beside its
// caller.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace crm {

using json = nlohmann::json;

// The member itself; nullptr when absent or when `object` is not an object.
const json* find_arg(const json& object, std::string_view key);
// The member itself; JSON null when absent. The reference lives as long as `object`.
const json& member_or_null(const json& object, std::string_view key);

// --- Text ---
// The value's text; empty when it is not a text. The reference lives as long as `value`.
const std::string& as_text(const json& value);
// The value's text trimmed of white space; none when it is not a text or is blank.
std::optional<std::string> trimmed_text(const json& value);
// The member's text as given; empty when absent or not a text. The reference lives as long
// as `object`.
const std::string& text_or_empty(const json& object, std::string_view key);
// The member's text as given; none when absent or not a text (an empty text stays).
std::optional<std::string> text_member(const json& object, std::string_view key);
// The member's text trimmed of white space; none when absent, not a text or blank.
std::optional<std::string> arg_text(const json& object, std::string_view key);
// The texts among the items of an array, as given and in order; anything else yields none.
std::vector<std::string> text_items(const json& array);
// text_items of the member; none when absent or not an array.
std::vector<std::string> arg_texts(const json& object, std::string_view key);
// arg_text, or "invalid: `{key}` is required.".
std::string required_text(const json& args, std::string_view key);

// --- Whole numbers ---
// A JSON integer within the signed 64-bit range; a fraction (2.5, also 2.0), a text ("7"), a
// boolean, null and integers from 2^63 on are none.
std::optional<int64_t> as_whole(const json& value);
// as_whole of the member; none when absent.
std::optional<int64_t> arg_int(const json& object, std::string_view key);
// arg_int, or "invalid: `{key}` is required." (the ids of the operations' arguments).
int64_t required_int(const json& args, std::string_view key);
// The whole numbers (as_whole) among the items of an array, in order; anything else yields
// none.
std::vector<int64_t> whole_items(const json& array);
// whole_items of the member (the ids of a filter); none when absent or not an array.
std::vector<int64_t> arg_ids(const json& object, std::string_view key);
// Any JSON integer, signed or unsigned, brought into lo..hi (2^64 - 1 gives hi, -5 gives lo);
// anything else (absent, a fraction, a text, a boolean, null) gives `fallback`.
int64_t clamped_int(const json& object, std::string_view key, int64_t lo, int64_t hi, int64_t fallback);
// A JSON number truncated toward zero (2.5 gives 2, -2.5 gives -2) and saturated at the
// signed 64-bit range; NaN, texts, booleans, null and everything else 0.
int64_t truncated_int(const json& value);
// A JSON number rounded half away from zero (2.5 gives 3, -2.5 gives -3) and saturated at
// the signed 64-bit range; NaN, texts, booleans, null and everything else 0. For figures that
// may arrive as reals (averages, shares), never for arguments.
int64_t rounded_int(const json& value);
// rounded_int of the member; 0 when absent.
int64_t rounded_member(const json& object, std::string_view key);

// --- Booleans ---
// True only when the member is the JSON value true (1, "true" and null are false).
bool is_true(const json& object, std::string_view key);
// The member when it is a JSON boolean; `fallback` for anything else.
bool flag_or(const json& object, std::string_view key, bool fallback);

// --- Ids ---
// The record's `id` (as_whole); 0 when absent or not a whole number.
int64_t id_of(const json& record);

}  // namespace crm
