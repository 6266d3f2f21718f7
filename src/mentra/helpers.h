// Small routines every part of the assistant shares (and the call review beside it): the
// short English phrases of its answers, clipping, the placeholder
// guard for the centre model's texts, the Markdown pieces of an answer, and a few reads of the
// workspace. The text and JSON routines touch no database and never fail; the workspace ones
// run on the caller's connection under the database lock it holds and throw ApiError.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/members.h"
#include "db/sql.h"
#include "db/text.h"  // int_text

namespace crm {

// The call outcomes in which the family was reached, as an SQL list.
inline constexpr const char* ANSWERED_OUTCOMES = "('interested','trial_booked','enrolled','callback','not_interested')";
bool is_answered_outcome(std::string_view outcome);

// The person an answer is written for: leadership sees the whole centre, an agent their own.
struct Viewer {
  int64_t user_id = 0;
  bool is_leadership = false;
};

// The code point of the UTF-8 character at s[i] and its length in bytes; 0 for broken text.
size_t decode_char(std::string_view s, size_t i, uint32_t& cp);
// Unicode letters and digits, whatever the process's locale.
bool is_letter_or_digit(uint32_t cp);

// "1 lead is", "3 leads are": the singular only for exactly 1.
std::string count_noun(int64_t n, const std::string& singular, const std::string& plural);
// "45 min", "1 h 5 min", "2 h", "1 day", "3 days".
std::string minutes_text(int64_t minutes);
// "09:00–11:00" for 9; no wrap at midnight.
std::string hour_window_text(int hour);
// "today", "yesterday" or "N days ago", by whole 24-hour periods; unreadable or future: "today".
std::string relative_day_text(std::string_view instant);
// White space runs become one blank; longer than n characters: cut to n - 1 and "…".
std::string clip_text(const std::string& text, size_t n);
// At most the first n characters, nothing else changed.
std::string clip_chars(const std::string& text, size_t n);
std::string lowercase_first(const std::string& text);
const char* outcome_words(std::string_view outcome);
// True for a text that still holds a placeholder: a brace, or a short bracketed run of letters.
bool has_placeholder(std::string_view text);

// "[Name](/leads?lead=ID)".
std::string lead_link(const json& lead);
// Stage and course, joined with " · ".
std::string lead_line(const json& lead);
// Every line as "> line", paragraphs kept apart by a blank line.
std::string quote_block(const std::string& text);

std::string own_leads_filter(const Viewer& viewer);
std::string own_or_unassigned_filter(const Viewer& viewer);

// New leads nobody has called or written to in person yet, oldest first.
std::vector<json> waiting_new_leads(Db& db, const std::string& scope);
// Its query, for a pass that stops early or reads fewer columns: `select` reads from the
// lead `l` joined to its stage `s`.
std::string waiting_new_leads_sql(const std::string& scope, const std::string& select);
// How many there are, and how many of them have waited longer than `minutes`, from their ages
// alone.
struct WaitingCount {
  int64_t all = 0, late = 0;
};
WaitingCount count_waiting_new_leads(Db& db, const std::string& scope, int64_t minutes);
// The newest of the lead's messages, answered calls and `last_contact_at`, or none.
std::optional<std::string> last_contact(Db& db, const json& lead);
// "uz", "ru" or "en" from `lang`, else from the `ui_language` setting, else none.
std::optional<std::string> answer_language(Db& db, const json& args);
// The centre's name for prompts and the status.
std::string centre_display_name(Db& db);

}  // namespace crm
