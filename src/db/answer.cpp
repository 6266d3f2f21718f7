/*
 * Hands an answer out as text or as a value, passing written text on unparsed unless a value is
 * asked for.
 */
#include "db/answer.h"

#include "db/json_writer.h"

namespace crm {

std::string Answer::text() && {
  if (written_) return std::move(text_);
  return value_.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void Answer::append_to(std::string& out) const {
  if (written_) {
    out += text_;
    return;
  }
  JsonWriter w;
  // The swap lends the caller's buffer to the writer, so the value is appended behind what is
  // already there; the second swap gives it back.
  w.out.swap(out);
  w.value(value_);
  w.out.swap(out);
}

nlohmann::json Answer::value() && {
  if (written_) return nlohmann::json::parse(text_);
  return std::move(value_);
}

nlohmann::json Answer::value() const& {
  if (written_) return nlohmann::json::parse(text_);
  return value_;
}

}  // namespace crm
