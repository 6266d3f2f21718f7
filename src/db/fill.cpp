/*
 * Puts a lead's values into message templates and formats money amounts. fill_record_fields goes
 * through an array of objects and hands the named text fields to fill_template, which reads the
 * lead only when the text holds "{{" and passes it to fill_template_for. There an ordered table
 * pairs each placeholder name with a function that works out its value from the lead, the settings
 * or the database. Placeholders with other names stay in the text as they are.
 */
#include "db/fill.h"

#include <functional>

#include "db/lead_view.h"
#include "db/settings.h"

namespace crm {

namespace {
void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    // The search goes on behind the inserted text, so a replacement that itself contains `from` is
    // not replaced again and the loop ends.
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
}

}  // namespace

std::string format_som(int64_t amount) {
  const bool neg = amount < 0;
  // Work in unsigned so that the smallest value has an absolute value too.
  uint64_t a = neg ? uint64_t(0) - uint64_t(amount) : uint64_t(amount);
  std::string digits = std::to_string(a);
  std::string grouped;
  const size_t n = digits.size();
  for (size_t i = 0; i < n; ++i) {
    // A blank goes before a digit when a multiple of three digits is left: 1234567 has n = 7, so
    // blanks come at i = 1 and i = 4, giving "1 234 567".
    if (i && (n - i) % 3 == 0) grouped.push_back(' ');
    grouped.push_back(digits[i]);
  }
  return (neg ? "-" : "") + grouped + " so'm";
}

std::string fill_template(Db& db, const std::string& text, int64_t lead_id, std::optional<int64_t> acting_user) {
  if (text.find("{{") == std::string::npos) return text;
  return fill_template_for(db, text, lead_by_id(db, lead_id), acting_user);
}

std::string fill_template_for(Db& db, const std::string& text, const json& lead, std::optional<int64_t> acting_user) {
  if (text.find("{{") == std::string::npos) return text;
  auto field = [&](const char* key) -> const json& {
    // Static, because field returns a reference that must outlive the call when the key is
    // missing.
    static const json none;
    auto it = lead.find(key);
    return it == lead.end() ? none : *it;
  };
  const std::string full_name = as_text(field("full_name"));
  // Each value is worked out (read) only when the text, as filled so far, names it: the names
  // are filled in this order, so a value that holds a later name is filled at that name's turn.
  using Value = std::function<std::string()>;
  const std::pair<const char*, Value> values[] = {
      {"name", [&] { return first_word(full_name); }},
      {"full_name", [&] { return full_name; }},
      {"student",
       [&] {
         return field("student_name").is_string() ? first_word(field("student_name").get<std::string>())
                                                  : first_word(full_name);
       }},
      {"course",
       [&] { return field("course_name").is_string() ? field("course_name").get<std::string>() : "our courses"; }},
      {"price",
       [&] {
         int64_t price = 0;
         // The lead's own value counts only when it has no whole-number course_id; with neither,
         // the price stays 0.
         if (auto course = as_whole(field("course_id")))
           price = query_int(db, "SELECT price FROM courses WHERE id = ?1", {*course});
         else if (auto value = as_whole(field("value"))) price = *value;
         return format_som(price);
       }},
      // Only the two keys it fills, each by its key: automatic messages fill texts inside the engine pass.
      {"centre", [&] { return as_text(effective_setting(db, "centre_name")); }},
      {"branch", [&] { return as_text(effective_setting(db, "branch")); }},
      {"manager",
       [&] {
         std::string manager_name;
         if (field("owner_name").is_string()) manager_name = field("owner_name").get<std::string>();
         else if (acting_user)
           manager_name = query_text(db, "SELECT full_name FROM users WHERE id = ?1", {*acting_user}).value_or("");
         return first_word(manager_name).empty() ? std::string("your manager") : first_word(manager_name);
       }},
  };
  std::string out = text;
  for (const auto& [key, value] : values) {
    const std::string tight = std::string("{{") + key + "}}", spaced = std::string("{{ ") + key + " }}";
    if (out.find(tight) == std::string::npos && out.find(spaced) == std::string::npos) continue;
    // One result serves both spellings, so a lookup runs at most once per name.
    const std::string filled = value();
    replace_all(out, tight, filled);
    replace_all(out, spaced, filled);
  }
  return out;
}

// Changes `value` in place; items that are not objects and fields that are absent or not texts
// stay as they are. The lead is read anew for each text holding "{{".
void fill_record_fields(Db& db, json& value, const std::vector<std::string>& fields, int64_t lead_id,
                        std::optional<int64_t> acting_user) {
  if (!value.is_array()) return;
  for (json& item : value) {
    if (!item.is_object()) continue;
    for (const std::string& f : fields) {
      auto it = item.find(f);
      if (it != item.end() && it->is_string()) *it = fill_template(db, it->get<std::string>(), lead_id, acting_user);
    }
  }
}

}  // namespace crm
