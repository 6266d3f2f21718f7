// The writes of the calls table. The call desk records, finishes and discards calls; the
// review stores its verdict; the sync links a call to the centre and stores what the centre
// knows of it; the sample's pulse records a missed call. Each writes through these, none of
// which writes a timeline entry or raises an event: the callers do what their Part asks.
// Callers hold the database lock.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/rows.h"
#include "db/sql.h"

namespace crm {

// Call rows as given (their keys checked against the table's columns).
extern const RowStore CALL_ROWS;
// The live calls of a person (no outcome yet) are discarded: a person has one live call.
void discard_live_calls(Db& db, int64_t user_id);
// Discards a live call; with `user_id` only that person's.
void discard_live_call(Db& db, int64_t call_id, std::optional<int64_t> user_id);
// The call ended at `at` after `seconds`, with its outcome and notes.
void end_call(Db& db, int64_t call_id, const std::string& at, int64_t seconds, const std::string& outcome,
              const std::string& notes);
// The review document (JSON text) of a call.
void store_call_review(Db& db, int64_t call_id, const std::string& review);
// The same through one prepared statement, for a pass over many calls.
class CallReviews {
 public:
  explicit CallReviews(Db& db);
  void store(int64_t call_id, const std::string& review);

 private:
  RowCursor update_;
};
// The call's key at the centre.
void set_call_external_id(Db& db, int64_t call_id, const std::string& key);
// The centre's transcript of the call; none keeps the one stored.
void store_server_transcript(Db& db, int64_t call_id, const std::optional<std::string>& transcript);

}  // namespace crm
