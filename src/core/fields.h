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

// Which saves of a lead send a field: both, only a new lead, or only a change of its details.
enum class LeadFieldUse { Both, Create, Update };

struct LeadField {
  const char* name;
  FieldType type;  // nullable for the columns that may be NULL
  LeadFieldUse use;
};

// The lead's fields a save checks by type, in the order they are checked. A change checks
// the type as written; a new lead takes null as absent for every field, so it checks each as
// nullable. A change reads its owner and stage apart, after these.
inline constexpr LeadField LEAD_FIELDS[] = {
    {"phone", FieldType::Text, LeadFieldUse::Both},
    {"email", FieldType::NullableText, LeadFieldUse::Both},
    {"contact_kind", FieldType::Text, LeadFieldUse::Both},
    {"student_name", FieldType::NullableText, LeadFieldUse::Both},
    {"student_age", FieldType::NullableWhole, LeadFieldUse::Both},
    {"school", FieldType::NullableText, LeadFieldUse::Both},
    {"district", FieldType::NullableText, LeadFieldUse::Both},
    {"course_id", FieldType::NullableWhole, LeadFieldUse::Both},
    {"source_id", FieldType::NullableWhole, LeadFieldUse::Both},
    {"stage_key", FieldType::NullableText, LeadFieldUse::Create},
    {"owner_id", FieldType::NullableWhole, LeadFieldUse::Create},
    {"language", FieldType::Text, LeadFieldUse::Both},
    {"tags", FieldType::TextList, LeadFieldUse::Both},
    {"note", FieldType::Text, LeadFieldUse::Both},
    {"app_installed", FieldType::Boolean, LeadFieldUse::Both},
    {"consent_sms", FieldType::Boolean, LeadFieldUse::Both},
    {"consent_email", FieldType::Boolean, LeadFieldUse::Both},
    {"do_not_contact", FieldType::Boolean, LeadFieldUse::Update},
    {"value", FieldType::Whole, LeadFieldUse::Update},
    {"next_action_at", FieldType::NullableText, LeadFieldUse::Update},
    {"external_id", FieldType::NullableText, LeadFieldUse::Create},
    {"imported", FieldType::NullableBoolean, LeadFieldUse::Create},
};

// Refuses the first field of LEAD_FIELDS that the save (Create or Update) sends with the
// wrong type.
void check_lead_fields(const json& lead, LeadFieldUse save);
// Refuses fields[name] when it is a text, or a list holding a text, of more than `max`
// characters; anything else is left to the type checks.
void check_text_length(const json& fields, const std::string& name, size_t max);
// The same for one value, named `field` in the refusal.
void check_value_length(const json& value, const std::string& field, size_t max);
// The refusal of both: "`field` is too long: at most `max` characters."
ApiError too_long(const std::string& field, size_t max);
// The short texts people type (names, titles, tags) at kMaxShortText, the bodies at kMaxLongText.
void check_short_texts(const json& fields, std::initializer_list<const char*> names);
void check_long_texts(const json& fields, std::initializer_list<const char*> names);
// The same for each object of the list (a script's steps, an automation's actions).
void check_item_texts(const json& list, std::initializer_list<const char*> short_names,
                      std::initializer_list<const char*> long_names);

// Refuses fields[name] when it is a number outside lo..hi ("`name` must lie between lo and hi",
// with the unit after), so that no product or sum of such values can overflow; anything but a
// number is left to the type checks.
void check_whole_range(const json& fields, const std::string& name, int64_t lo, int64_t hi,
                       const std::string& unit = "");
// A money value: within kMaxMoney either way, in so'm.
void check_money(const json& fields, const std::string& name);

// An instant from outside (a text, trimmed) as UTC with whole seconds and "Z"; anything that does not read
// as an ISO-8601 instant is refused with `invalid` naming the field.
std::string instant_arg(const json& value, const std::string& field);

}  // namespace crm
