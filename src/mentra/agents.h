// An admissions manager's score and Grade over recent days, for the leaderboard and coaching.
// Runs on a thread that holds the database lock; takes no lock of its own.
#pragma once
#include <cstdint>
#include <string>

#include "db/sql.h"

namespace crm {

struct AgentScore {
  int score;          // 0 .. 100
  std::string grade;  // the one Grade scale of calls, agents and staff
};

// days is clamped to 1 .. 365. Throws the error text of a failed read.
AgentScore agent_score(Db& db, int64_t user_id, int days);

}  // namespace crm
