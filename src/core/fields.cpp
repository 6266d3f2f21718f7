#include "core/fields.h"

#include "db/clock.h"
#include "db/lead_view.h"

namespace crm {

void check_field_type(const json& fields, const std::string& name, FieldType type) {
  if (!fields.is_object()) return;
  auto it = fields.find(name);
  if (it == fields.end()) return;
  const json& v = *it;
  const std::string field = "`" + name + "`";
  switch (type) {
    case FieldType::NullableText:
      if (v.is_null()) return;
      [[fallthrough]];
    case FieldType::Text:
      if (!v.is_string()) throw invalid_error(field + " must be a text.");
      return;
    case FieldType::NullableWhole:
      if (v.is_null()) return;
      [[fallthrough]];
    case FieldType::Whole:
      if (!as_whole(v)) throw invalid_error(field + " must be a whole number.");
      return;
    case FieldType::NullableBoolean:
      if (v.is_null()) return;
      [[fallthrough]];
    case FieldType::Boolean:
      if (!v.is_boolean()) throw invalid_error(field + " must be true or false.");
      return;
    case FieldType::NullableTextList:
      if (v.is_null()) return;
      [[fallthrough]];
    case FieldType::TextList:
      if (!v.is_array()) throw invalid_error(field + " must be a list of texts.");
      for (const json& m : v)
        if (!m.is_string()) throw invalid_error(field + " must be a list of texts.");
      return;
  }
}

namespace {

FieldType nullable(FieldType type) {
  switch (type) {
    case FieldType::Text:
      return FieldType::NullableText;
    case FieldType::Whole:
      return FieldType::NullableWhole;
    case FieldType::Boolean:
      return FieldType::NullableBoolean;
    case FieldType::TextList:
      return FieldType::NullableTextList;
    default:
      return type;
  }
}

}  // namespace

void check_lead_fields(const json& lead, LeadFieldUse save) {
  for (const LeadField& f : LEAD_FIELDS) {
    if (f.use != LeadFieldUse::Both && f.use != save) continue;
    check_field_type(lead, f.name, save == LeadFieldUse::Create ? nullable(f.type) : f.type);
  }
}

std::string instant_arg(const json& value, const std::string& field) {
  if (value.is_string())
    if (auto iso = normalise_instant(trim(value.get<std::string>()))) return *iso;
  throw invalid_error("`" + field + "` is not a valid date and time.");
}

}  // namespace crm
