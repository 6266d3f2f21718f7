/*
 * Reads a one-level JSON object into a list of members by driving JsonScanner with a callback per
 * member.
 */
#include "db/json_scan.h"

namespace crm {

std::optional<std::vector<FlatMember>> read_flat_object(std::string_view text) {
  JsonScanner s(text);
  std::vector<FlatMember> members;
  auto member = [&] {
    FlatMember m;
    if (!s.plain_string(m.key) || !s.colon()) return false;
    if (s.peek('"')) {
      if (!s.plain_string(m.text)) return false;
      m.kind = FlatMember::Kind::Text;
    } else if (s.starts_number()) {
      if (!s.whole(&m.whole)) return false;
      m.kind = FlatMember::Kind::Whole;
    } else if (!s.literal()) {
      return false;
    }
    // A literal keeps the default kind Other, so true, false and null look alike to the caller.
    members.push_back(m);
    return true;
  };
  s.skip_space();
  if (!s.object(member) || !s.at_end()) return std::nullopt;
  return members;
}

}  // namespace crm
