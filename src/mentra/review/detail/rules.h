// What the rule-based review reads of a call and its script, read once from either the call record
// or the calls row itself, the searches its rules make, and the review written as the compact JSON
// text stored in calls.ai_json. Used by the review files only; pure functions, no lock or table.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sql.h"

namespace crm::review {

struct Line {
  bool agent;
  std::string text;  // lower-cased
};

struct CallFacts {
  std::string outcome, lead_name, user_name;
  std::vector<std::string> steps_done;  // the ids that are texts
  int64_t steps_total = 0, duration_sec = 0;
  std::vector<Line> lines;
};

struct Step {
  std::string id, kind, title;
};

// A script as the rules use it: its steps, and the objections' telling phrases lower-cased.
struct ScriptFacts {
  std::vector<Step> steps;
  std::vector<std::string> triggers, replies;
};

// Lower-cased as lower_text does it, with plain ASCII copied without the Unicode tables.
std::string lower(std::string_view s);

// From the call record (`outcome`, `steps_done`, `steps_total`, `duration_sec`, `transcript`,
// `lead_name`, `user_name`) and a script's `steps` and `objections`.
CallFacts call_facts(const json& call);
ScriptFacts script_facts(const std::optional<json>& script);

// A stored transcript's lines, read as the record's `transcript` would be: text that is not a
// JSON array gives none, an element that is not an object a client line with no text.
std::vector<Line> transcript_lines(std::string_view json_text);
// A stored list of step ids: its texts; none when the text is not a JSON array.
std::vector<std::string> step_ids(std::string_view json_text);

// The word lists of the rules, as bits of what price_or_value_in finds.
constexpr unsigned kPrice = 1, kValue = 2;
// Of `wanted`'s lists, those with a word in an agent's line (price words, the centre's value).
unsigned price_or_value_in(const std::string& text, unsigned wanted);
// Whether a client's line holds one of the usual objection phrases ("expensive", "no time" ...).
bool sounds_like_objection(const std::string& text);
// Whether a trimmed answer begins with a brush-off ("ok", "as you wish" ...).
bool starts_with_brush_off(const std::string& text);
// How many different positive and negative words a text holds.
struct Tone {
  int64_t positive = 0, negative = 0;
};
Tone tone_of(const std::string& text);
// Words as runs between spaces (ASCII and Unicode spaces alike).
size_t word_count(const std::string& s);
bool contains(const std::string& text, std::string_view word);
bool contains_any(const std::string& text, const std::vector<std::string>& words);

// The review, exactly as the document's dump() writes it.
std::string review_text(const CallFacts& call, const ScriptFacts& script);

}  // namespace crm::review
