/*
 * Turns numbers, times, outcomes and leads into the short English and Markdown pieces that answers
 * are built from, and detects placeholders left in a text. The functions keep no state and can be
 * called in any order, but the wording of relative days depends on the current clock.
 */
#include "mentra/detail/phrases.h"

#include <cmath>
#include <cstdio>

#include "db/clock.h"
#include "db/members.h"
#include "db/text.h"

namespace crm {

namespace {

std::string pad2(int n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

}  // namespace

std::string count_noun(int64_t n, const std::string& singular, const std::string& plural) {
  return std::to_string(n) + " " + (n == 1 ? singular : plural);
}

std::string minutes_text(int64_t m) {
  if (m < 60) return std::to_string(m) + " min";
  if (m < 1440) {
    const int64_t h = m / 60, r = m % 60;
    return r == 0 ? std::to_string(h) + " h" : std::to_string(h) + " h " + std::to_string(r) + " min";
  }
  // Rounded to the nearest day, halves up: 2159 minutes is "1 day" and 2160 is "2 days". From 1440
  // on the result is at least 1.
  const auto d = static_cast<int64_t>(std::round(static_cast<double>(m) / 1440.0));
  return d == 1 ? "1 day" : std::to_string(d) + " days";
}

// The end is plain addition, so 23 gives "23:00–25:00".
std::string hour_window_text(int hour) { return pad2(hour) + ":00\u2013" + pad2(hour + 2) + ":00"; }

std::string relative_day_text(std::string_view instant) {
  const auto t = parse_date_time(instant);
  if (!t) return "today";
  // Counts elapsed time, not calendar dates: something from 23:00 last night is still "today" at
  // 09:00, and becomes "yesterday" after 24 full hours.
  const int64_t days = (now_seconds() - *t) / 86400;
  if (days <= 0) return "today";
  if (days == 1) return "yesterday";
  return std::to_string(days) + " days ago";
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
  // An empty or unknown outcome also ends up here.
  return "unfinished";
}

bool has_placeholder(std::string_view text) {
  if (text.find_first_of("{}") != std::string_view::npos) return true;
  // Each opening bracket is tried in turn, so in "[a [b]" the first fails on the inner bracket and
  // the second matches. If no closing bracket follows one, none follows the later ones either, and
  // the search can stop.
  for (size_t open = text.find('['); open != std::string_view::npos; open = text.find('[', open + 1)) {
    const size_t close = text.find(']', open + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view inside = text.substr(open + 1, close - open - 1);
    // The limit is in bytes, so 30 Latin letters fit but only 15 Cyrillic ones in UTF-8.
    if (inside.size() > 30) continue;
    bool only_letters = true;
    for (size_t i = 0; i < inside.size() && only_letters;) {
      uint32_t cp;
      const size_t len = decode_char(inside, i, cp);
      // Digits and punctuation rule a run out, so "[12]" passes as ordinary text, while an empty
      // "[]" counts as a placeholder. An undecodable byte also rules it out; the step of 1 below
      // keeps the index moving.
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
    // The separator waits for earlier text, so a lead with only a course gets no leading dot.
    if (!out.empty()) out += " \u00b7 ";
    out += v;
  }
  return out;
}

std::string quote_block(const std::string& text) {
  if (text.empty()) return text;
  std::string out;
  size_t start = 0;
  // The outer loop takes paragraphs and the inner one their lines: "a\nb\n\nc" becomes "> a\n>
  // b\n\n> c". The blank line between paragraphs gets no "> ", which makes them separate quotes.
  while (true) {
    const size_t end = text.find("\n\n", start);
    const std::string para = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (start > 0) out += "\n\n";
    size_t ls = 0;
    while (true) {
      const size_t le = para.find('\n', ls);
      std::string line = para.substr(ls, le == std::string::npos ? std::string::npos : le - ls);
      // Windows line ends leave a carriage return before the newline. It is dropped only where a
      // newline followed, so a last line keeps its own.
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
}  // namespace crm
