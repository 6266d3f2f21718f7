// The assistant's English phrases (counts, durations, hour windows, days ago, call outcomes),
// the Markdown pieces of its answers, and the guard against a centre model's leftover
// placeholders. Shared by the assistant's parts; pure text, no database, never fail.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "db/sql.h"

namespace crm {

// "1 lead is", "3 leads are": the singular only for exactly 1.
std::string count_noun(int64_t n, const std::string& singular, const std::string& plural);
// "45 min", "1 h 5 min", "2 h", "1 day", "3 days".
std::string minutes_text(int64_t minutes);
// "09:00–11:00" for 9; no wrap at midnight.
std::string hour_window_text(int hour);
// "today", "yesterday" or "N days ago", by whole 24-hour periods; unreadable or future: "today".
std::string relative_day_text(std::string_view instant);
const char* outcome_words(std::string_view outcome);
// True for a text that still holds a placeholder: a brace, or a short bracketed run of letters.
bool has_placeholder(std::string_view text);

// "[Name](/leads?lead=ID)".
std::string lead_link(const json& lead);
// Stage and course, joined with " · ".
std::string lead_line(const json& lead);
// Every line as "> line", paragraphs kept apart by a blank line.
std::string quote_block(const std::string& text);

}  // namespace crm
