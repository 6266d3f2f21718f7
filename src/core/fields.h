// Checks for values that a save writes into a column as they came: a value of the wrong
// JSON type is refused with an `invalid` text naming the field, never stored.
#pragma once
#include <string>

#include "db/sql.h"

namespace crm {

enum class FieldType { Text, NullableText, Whole, NullableWhole, Boolean, NullableBoolean, TextList, NullableTextList };

// Refuses fields[name] when it is present and not of the type; absent is fine.
void check_field_type(const json& fields, const std::string& name, FieldType type);

// An instant from outside (a text, trimmed) as UTC with whole seconds and "Z"; anything that does not read
// as an ISO-8601 instant is refused with `invalid` naming the field.
std::string instant_arg(const json& value, const std::string& field);

}  // namespace crm
