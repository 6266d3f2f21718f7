#include "lib/call_text.h"

namespace crm {

const char* const kTooDeepError = "invalid: The request is nested too deeply.";

CallText parse_call_text(const std::string& text) {
  CallText out;
  bool too_deep = false;
  // The call object itself starts at depth 0, its `args` at 1.
  json::parser_callback_t limit = [&too_deep](int depth, json::parse_event_t event, json&) {
    if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
        depth > kMaxCallDepth) {
      too_deep = true;
      return false;  // skipped: nothing below it is built
    }
    return true;
  };
  out.value = json::parse(text, limit, false);
  if (too_deep) {
    out.status = CallText::Status::TooDeep;
    out.value = nullptr;
  } else if (out.value.is_discarded()) {
    out.status = CallText::Status::NotJson;
    out.value = nullptr;
  }
  return out;
}

}  // namespace crm
