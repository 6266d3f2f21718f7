// Phone numbers of leads: the stored form, the duplicate key and the duplicate search.
// A family is recognised by the last nine digits of its number.
#include "core/leads.h"

#include "db/lead_view.h"
#include "db/text.h"

namespace crm {

const char* const PHONE_KEY_SQL =
    "substr(replace(replace(replace(replace(replace(l.phone, '+', ''), ' ', ''), '-', ''), '(', ''), ')', ''), -9)";

namespace {
std::string ascii_digits(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c >= '0' && c <= '9') out.push_back(c);
  return out;
}
}  // namespace

std::string normalise_lead_phone(const std::string& text) {
  const std::string digits = ascii_digits(text);
  if (digits.size() == 9) return "+998" + digits;
  if (digits.size() == 12 && digits.compare(0, 3, "998") == 0) return "+" + digits;
  return trim(text);
}

std::string phone_key(const std::string& text) {
  const std::string digits = ascii_digits(text);
  return digits.size() <= 9 ? digits : digits.substr(digits.size() - 9);
}

std::vector<json> find_duplicates(Db& db, const std::string& phone, std::optional<int64_t> leave_out) {
  const std::string key = phone_key(phone);
  if (key.size() < 7) return {};
  return query_rows(
      db,
      std::string(LEAD_SELECT) + " WHERE " + PHONE_KEY_SQL + " = ?1 AND l.id != ?2 ORDER BY l.created_at DESC LIMIT 20",
      {key, leave_out.value_or(0)});
}

}  // namespace crm
