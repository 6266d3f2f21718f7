/*
 * Supplies the text, formatting and lead-query routines that the assistant's answers and drafts
 * are built from. Text is measured in UTF-8 characters: one decoder finds where each character
 * ends, and the clipping and placeholder routines step through text with it. The lead queries are
 * assembled from a select, a fixed condition and a scope string made from the viewer, so they rely
 * on shared table aliases. The remaining reads pick a date, language or name from several sources
 * in a fixed order.
 */
#include "mentra/helpers.h"

#include <cmath>
#include <cstdio>
#include <cwctype>
#include <limits>

#include <locale.h>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/rows.h"
#include "db/settings.h"
#include "db/text.h"

namespace crm {

namespace {

// Length of the valid UTF-8 character at s[i] and its code point, or 0.
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len;
  // The high bits of the first byte give the length, and the rest of it starts the code point. A
  // continuation byte in first place matches none of the patterns and counts as broken.
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
  else return 0;
  // A sequence cut off by the end of the text is refused before its missing bytes are read.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values above 0x10FFFF. For example, the bytes C0 AF
  // decode to 0x2F, which fits in one byte, so they are rejected.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

// Bytes of the character at s[i]: a whole UTF-8 sequence, or one byte of broken text.
size_t char_len(std::string_view s, size_t i) {
  // Returns at least 1, which keeps every loop that steps by it moving through broken text.
  uint32_t cp;
  const size_t n = decode_utf8(s, i, cp);
  return n ? n : 1;
}

// Byte offset just past the first n characters.
size_t prefix_bytes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += char_len(s, i);
  return i;
}

// Unicode classes independent of the process's locale.
locale_t unicode_ctype() {
  // Created once and kept for the life of the process. If the system lacks this locale the handle
  // is null; callers test for that and then accept ASCII letters and digits only.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

bool is_letter(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  const locale_t loc = unicode_ctype();
  return loc && iswalpha_l(static_cast<wint_t>(cp), loc);
}

std::string pad2(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

// Must name the same outcomes as ANSWERED_OUTCOMES, which last_contact uses in its SQL.
bool is_answered_outcome(std::string_view o) {
  return o == "interested" || o == "trial_booked" || o == "enrolled" || o == "callback" || o == "not_interested";
}

// Adds the bounds check that decode_utf8 leaves to its callers. The code point is meaningful only
// when the result is not 0.
size_t decode_char(std::string_view s, size_t i, uint32_t& cp) { return i < s.size() ? decode_utf8(s, i, cp) : 0; }

bool is_letter_or_digit(uint32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || is_letter(cp);
  const locale_t loc = unicode_ctype();
  return loc && iswalnum_l(static_cast<wint_t>(cp), loc);
}

std::string count_noun(int64_t n, const std::string& singular, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::string minutes_text(int64_t m) {
  if (m < 60) return std::to_string(m) + " min";
  if (m < 1440) {
    const int64_t h = m / 60, r = m % 60;
    return r == 0 ? std::to_string(h) + " h" : std::to_string(h) + " h " + std::to_string(r) + " min";
  }
  // Rounded to the nearest day, unlike the exact hours above: 2159 minutes is "1 day" and 2160 is
  // "2 days".
  const auto d = static_cast<int64_t>(std::round(static_cast<double>(m) / 1440.0));
  return d == 1 ? "1 day" : std::to_string(d) + " days";
}

std::string hour_window_text(int hour) { return pad2(hour) + ":00\u2013" + pad2(hour + 2) + ":00"; }

std::string relative_day_text(std::string_view instant) {
  const auto t = parse_date_time(instant);
  if (!t) return "today";
  // Counts elapsed 24-hour periods, not calendar dates: 23 hours ago is still "today", even if it
  // was the evening before, and 47 hours ago is "yesterday".
  const int64_t days = (now_seconds() - *t) / 86400;
  if (days <= 0) return "today";
  if (days == 1) return "yesterday";
  return std::to_string(days) + " days ago";
}

std::string clip_text(const std::string& text, size_t n) {
  std::string joined;
  joined.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t w = space_len(text, i)) {
      i += w;
      continue;
    }
    size_t j = i;
    while (j < text.size() && space_len(text, j) == 0) j += char_len(text, j);
    // The blank is added only before a further word, so the joined text has none at either end.
    if (!joined.empty()) joined.push_back(' ');
    joined.append(text, i, j - i);
    i = j;
  }
  if (char_count(joined) <= n) return joined;
  // The ellipsis takes the last of the n places. The test for 0 keeps n - 1 from wrapping round to
  // a huge number. With "hello world" and n = 7, the first six characters end in a blank, which is
  // removed to give "hello…".
  std::string cut = n == 0 ? std::string() : joined.substr(0, prefix_bytes(joined, n - 1));
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "\u2026";
}

std::string clip_chars(const std::string& text, size_t n) { return text.substr(0, prefix_bytes(text, n)); }

std::string lowercase_first(const std::string& text) {
  if (text.empty()) return text;
  // Takes the whole first character, so a two-byte Cyrillic capital is lowered without being
  // split.
  const size_t n = char_len(text, 0);
  return lower_text(text.substr(0, n)) + text.substr(n);
}

const char* outcome_words(std::string_view o) {
  if (o == "interested") return "interested";
  if (o == "not_interested") return "not interested";
  if (o == "trial_booked") return "trial lesson booked";
  if (o == "callback") return "call back later";
  if (o == "no_answer") return "no answer";
  if (o == "wrong_number") return "wrong number";
  if (o == "busy") return "busy";
  if (o == "enrolled") return "enrolled";
  // Also the answer for an empty or unknown outcome.
  return "unfinished";
}

bool has_placeholder(std::string_view text) {
  if (text.find_first_of("{}") != std::string_view::npos) return true;
  // The search resumes just after each opening bracket, so nested ones are tried too: in
  // "[[name]]" the first try holds a bracket and fails, and the second finds "name".
  for (size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
    const size_t close = text.find(']', open + 1);
    // With no closing bracket after this point, no later opening one can have a match either.
    if (close == std::string_view::npos) return false;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    // The limit is in bytes, so it allows about 15 Cyrillic letters. Longer bracketed text is
    // taken as ordinary prose.
    if (inside.size() > 30) continue;
    bool only_letters = true;
    for (size_t i = 0; i < inside.size() && only_letters;) {
      uint32_t cp;
      const size_t len = decode_utf8(inside, i, cp);
      // Blanks and underscores count as letters here, while a digit or broken byte does not:
      // "[first_name]" is a placeholder and "[2]" is not. Empty brackets pass as one.
      only_letters = len && (cp == ' ' || cp == '_' || is_letter(cp));
      i += len ? len : 1;
    }
    if (only_letters) return true;
  }
  return false;
}

std::string lead_link(const json& lead) {
  return "[" + std::string(text_or_empty(lead, "full_name")) +
         "](/leads?lead=" + std::to_string(rounded_member(lead, "id")) + ")";
}

std::string lead_line(const json& lead) {
  std::string out;
  for (const char* key : {"stage_name", "course_name"}) {
    const std::string_view v = text_or_empty(lead, key);
    if (v.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += v;
  }
  return out;
}

std::string quote_block(const std::string& text) {
  if (text.empty()) return text;
  std::string out;
  size_t start = 0;
  while (true) {
    // Splits on blank lines first, then on single breaks: "a\nb\n\nc" becomes "> a\n> b\n\n> c".
    // The separating blank line gets no mark, which keeps the paragraphs as separate quotes.
    const size_t end = text.find("\n\n", start);
    const std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (start > 0) out += "\n\n";
    size_t ls = 0;
    while (true) {
      const size_t le = para.find('\n', ls);
      std::string line = para.substr(ls, le == std::string::npos ? std::string::npos : le - ls);
      // Drops the carriage return of a Windows line ending.
      if (le != std::string::npos && !line.empty() && line.back() == '\r') line.pop_back();
      if (ls > 0) out += "\n";
      out += "> " + line;
      if (le == std::string::npos) break;
      ls = le + 1;
    }
    if (end == std::string::npos) break;
    start = end + 2;
  }
  return out;
}

// Starts with AND and uses the alias l, so it can only follow an existing WHERE in a query that
// names leads l. The id is an integer, so joining it into the text needs no quoting.
std::string own_leads_filter(const Viewer& v) {
  return v.is_leadership ? "" : " AND l.owner_id = " + std::to_string(v.user_id);
}

std::string own_or_unassigned_filter(const Viewer& v) {
  return v.is_leadership ? "" : " AND (l.owner_id = " + std::to_string(v.user_id) + " OR l.owner_id IS NULL)";
}

std::string waiting_new_leads_sql(const std::string& scope, const std::string& select) {
  // The scope goes in before ORDER BY, as it extends the WHERE. Outgoing messages without a
  // user_id do not count as contact, so a lead that received only those is still waiting.
  return select +
         " WHERE s.key = 'new' AND l.do_not_contact = 0 AND NOT EXISTS (SELECT 1 FROM calls c WHERE c.lead_id = l.id) "
         "AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.lead_id = l.id AND m.direction = 'out' AND m.user_id IS NOT "
         "NULL)" +
         scope + " ORDER BY l.created_at";
}

std::vector<json> waiting_new_leads(Db& db, const std::string& scope) {
  return query_rows(db, waiting_new_leads_sql(scope, LEAD_SELECT));
}

WaitingCount count_waiting_new_leads(Db& db, const std::string& scope, int64_t minutes) {
  WaitingCount out;
  const int64_t now = now_seconds();
  RowCursor rows(db,
                 waiting_new_leads_sql(scope, "SELECT l.created_at FROM leads l JOIN stages s ON s.id = l.stage_id"),
                 RowCursor::Unbound{});
  while (rows.next()) {
    ++out.all;
    const auto t = parse_date_time(rows.text(0).value_or(""));
    // Whole minutes, never below 0. An unreadable date gives age 0, so the lead still counts in
    // all; at a limit of 30, a wait of 30 min 59 s is not yet late.
    const int64_t age = t ? std::max<int64_t>(0, (now - *t) / 60) : 0;
    if (age > minutes) ++out.late;
  }
  return out;
}

std::optional<std::string> last_contact(Db& db, const json& lead) {
  std::optional<std::string> newest = query_text(
      db,
      std::string("SELECT MAX(x) FROM (SELECT MAX(created_at) AS x FROM messages WHERE lead_id = ?1 UNION ALL SELECT "
                  "MAX(started_at) FROM calls WHERE lead_id = ?1 AND outcome IN ") +
          ANSWERED_OUTCOMES + ")",
      {rounded_member(lead, "id")});
  if (auto it = lead.find("last_contact_at"); it != lead.end() && it->is_string()) {
    const std::string& column = it->get_ref<const std::string&>();
    // Times are compared as text, which gives the right order only while all three sources write
    // them in the same format.
    if (!newest || column > *newest) newest = column;
  }
  return newest;
}

std::optional<std::string> answer_language(Db& db, const json& args) {
  auto known = [](const std::string& v) { return v == "uz" || v == "ru" || v == "en"; };
  // An unknown lang value is not refused; it falls through to the setting.
  if (auto lang = arg_text(args, "lang"); lang && known(*lang)) return lang;
  if (auto ui = get_setting(db, "ui_language"); ui && ui->is_string() && known(ui->get<std::string>()))
    return ui->get<std::string>();
  return std::nullopt;
}

std::string centre_display_name(Db& db) {
  auto named = [](const json& v, const char* key) -> std::optional<std::string> {
    const std::string_view t = text_or_empty(v, key);
    if (t.empty() || trim(std::string(t)).empty()) return std::nullopt;
    return std::string(t);
  };
  // The first stored name that is not blank wins, so the order of these keys is their priority.
  // Within each one, name comes before centre_name and then the nested centre object.
  for (const char* key : {"centre", "centre_link", "workspace"}) {
    const auto stored = get_setting(db, key);
    if (!stored) continue;
    if (auto n = named(*stored, "name")) return *n;
    if (auto n = named(*stored, "centre_name")) return *n;
    if (stored->is_object() && stored->contains("centre"))
      if (auto n = named((*stored)["centre"], "name")) return *n;
  }
  const json settings = effective_settings(db);
  if (auto it = settings.find("centre_name"); it != settings.end() && it->is_string()) return it->get<std::string>();
  return "the centre";
}

}  // namespace crm
