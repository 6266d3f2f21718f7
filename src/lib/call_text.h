// One operation call as the page sends it, read from its JSON text. Nesting is limited
// while parsing, so that no deeper value is ever built, copied or walked by a handler.
#pragma once
#include <string>

#include "db/sql.h"

namespace crm {

// Levels of arrays and objects allowed inside the call (its `args` and what they hold).
constexpr int kMaxCallDepth = 64;
extern const char* const kTooDeepError;  // "invalid: ..." for a call nested deeper

struct CallText {
  enum class Status { Ok, NotJson, TooDeep };
  Status status = Status::Ok;
  json value;  // the call when Ok
};

CallText parse_call_text(const std::string& text);

}  // namespace crm
