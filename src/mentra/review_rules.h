// What the rule-based review reads of a call and its script, read once from either the call record
// or the calls row itself, and the review written as the compact JSON text stored in calls.ai_json.
// Used by the review files only.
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

// The review, exactly as the document's dump() writes it.
std::string review_text(const CallFacts& call, const ScriptFacts& script);

}  // namespace crm::review
