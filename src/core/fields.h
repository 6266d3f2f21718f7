// Checks for values that a save writes into a column as they came: a value of the wrong
// JSON type is refused with an `invalid` text naming the field, never stored.
#pragma once
#include <initializer_list>
#include <string>

#include "db/sql.h"

namespace crm {

enum class FieldType { Text, NullableText, Whole, NullableWhole, Boolean, NullableBoolean, TextList, NullableTextList };

// Refuses fields[name] when it is present and not of the type; absent is fine.
void check_field_type(const json& fields, const std::string& name, FieldType type);

// Refuses fields[name] when it is a text, or a list holding a text, of more than `max`
// characters; anything else is left to the type checks.
void check_text_length(const json& fields, const std::string& name, size_t max);
// The short texts people type (names, titles, tags) at kMaxShortText, the bodies at kMaxLongText.
void check_short_texts(const json& fields, std::initializer_list<const char*> names);
void check_long_texts(const json& fields, std::initializer_list<const char*> names);
// The same for each object of the list (a script's steps, an automation's actions).
void check_item_texts(const json& list, std::initializer_list<const char*> short_names,
                      std::initializer_list<const char*> long_names);

// Refuses fields[name] when it is a whole number beyond kMaxMoney either way, so that no sum
// of such values can overflow.
void check_money(const json& fields, const std::string& name);

// An instant from outside (a text, trimmed) as UTC with whole seconds and "Z"; anything that does not read
// as an ISO-8601 instant is refused with `invalid` naming the field.
std::string instant_arg(const json& value, const std::string& field);

}  // namespace crm
