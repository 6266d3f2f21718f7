// The person an answer of the assistant is written for, and the SQL filters that keep an
// agent's answers to their own leads. Plain values and text; no database, no lock.
#pragma once
#include <cstdint>
#include <string>

namespace crm {

// Leadership sees the whole centre, an agent their own.
struct Viewer {
  int64_t user_id = 0;
  bool is_leadership = false;
};

// " AND l.owner_id = N" for an agent, nothing for leadership.
inline std::string own_leads_filter(const Viewer& v) {
  return v.is_leadership ? "" : " AND l.owner_id = " + std::to_string(v.user_id);
}

// The same, with the leads nobody owns.
inline std::string own_or_unassigned_filter(const Viewer& v) {
  return v.is_leadership ? "" : " AND (l.owner_id = " + std::to_string(v.user_id) + " OR l.owner_id IS NULL)";
}

}  // namespace crm
