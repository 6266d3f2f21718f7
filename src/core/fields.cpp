#include "core/fields.h"

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/text.h"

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

void check_text_length(const json& fields, const std::string& name, size_t max) {
  if (!fields.is_object()) return;
  if (auto it = fields.find(name); it != fields.end()) check_value_length(*it, name, max);
}

void check_value_length(const json& value, const std::string& field, size_t max) {
  auto over = [&](const json& v) { return v.is_string() && char_count(v.get_ref<const std::string&>()) > max; };
  bool refused = over(value);
  if (value.is_array())
    for (const json& m : value) refused = refused || over(m);
  if (refused) throw too_long(field, max);
}

ApiError too_long(const std::string& field, size_t max) {
  return invalid_error("`" + field + "` is too long: at most " + std::to_string(max) + " characters.");
}

void check_short_texts(const json& fields, std::initializer_list<const char*> names) {
  for (const char* name : names) check_text_length(fields, name, kMaxShortText);
}

void check_long_texts(const json& fields, std::initializer_list<const char*> names) {
  for (const char* name : names) check_text_length(fields, name, kMaxLongText);
}

void check_item_texts(const json& list, std::initializer_list<const char*> short_names,
                      std::initializer_list<const char*> long_names) {
  if (!list.is_array()) return;
  for (const json& item : list) {
    check_short_texts(item, short_names);
    check_long_texts(item, long_names);
  }
}

void check_whole_range(const json& fields, const std::string& name, int64_t lo, int64_t hi, const std::string& unit) {
  if (!fields.is_object()) return;
  auto it = fields.find(name);
  if (it == fields.end() || !it->is_number()) return;
  const bool beyond = it->is_number_unsigned()  ? hi < 0 || it->get<uint64_t>() > uint64_t(hi)
                      : it->is_number_integer() ? (it->get<int64_t>() > hi || it->get<int64_t>() < lo)
                                                : !(it->get<double>() >= double(lo) && it->get<double>() <= double(hi));
  if (beyond)
    throw invalid_error("`" + name + "` must lie between " + std::to_string(lo) + " and " + std::to_string(hi) + unit +
                        ".");
}

void check_money(const json& fields, const std::string& name) {
  check_whole_range(fields, name, -kMaxMoney, kMaxMoney, " so'm");
}

std::string instant_arg(const json& value, const std::string& field) {
  if (value.is_string())
    if (auto iso = normalise_instant(trim(value.get<std::string>()))) return *iso;
  throw invalid_error("`" + field + "` is not a valid date and time.");
}

}  // namespace crm
