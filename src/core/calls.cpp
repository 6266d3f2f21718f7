/*
 * Changes rows of the calls table, one SQL statement per function, on the database handle the
 * caller passes. A null outcome marks a call as live: the discards match only such rows, so once
 * end_call has stored an outcome they leave that call alone.
 */
#include "core/calls.h"

namespace crm {

namespace {
// Shared by store_call_review and CallReviews, so both depend on its order: the review first, then
// the id.
const char* const kStoreReview = "UPDATE calls SET ai_json = ?1 WHERE id = ?2";
}  // namespace

const RowStore CALL_ROWS{"calls"};

void discard_live_calls(Db& db, int64_t user_id) {
  execute_sql(db, "DELETE FROM calls WHERE user_id = ?1 AND outcome IS NULL", {user_id});
}

void discard_live_call(Db& db, int64_t call_id, std::optional<int64_t> user_id) {
  if (!user_id) execute_sql(db, "DELETE FROM calls WHERE id = ?1 AND outcome IS NULL", {call_id});
  else execute_sql(db, "DELETE FROM calls WHERE id = ?1 AND outcome IS NULL AND user_id = ?2", {call_id, *user_id});
}

void end_call(Db& db, int64_t call_id, const std::string& at, int64_t seconds, const std::string& outcome,
              const std::string& notes) {
  // The outcome already stored is not looked at, so ending a call twice keeps the second ending.
  execute_sql(db, "UPDATE calls SET ended_at = ?1, duration_sec = ?2, outcome = ?3, notes = ?4 WHERE id = ?5",
              {at, seconds, outcome, notes, call_id});
}

void store_call_review(Db& db, int64_t call_id, const std::string& review) {
  execute_sql(db, kStoreReview, {review, call_id});
}

CallReviews::CallReviews(Db& db) : update_(db, kStoreReview, RowCursor::Unbound{}) {}

void CallReviews::store(int64_t call_id, const std::string& review) {
  update_.reset();  // after a failed write
  update_.bind(1, review);
  update_.bind(2, call_id);
  update_.run();
}

void set_call_external_id(Db& db, int64_t call_id, const std::string& key) {
  execute_sql(db, "UPDATE calls SET external_id = ?1 WHERE id = ?2", {key, call_id});
}

void store_server_transcript(Db& db, int64_t call_id, const std::optional<std::string>& transcript) {
  execute_sql(db, "UPDATE calls SET server_transcript = COALESCE(?1, server_transcript) WHERE id = ?2",
              {opt_param(transcript), call_id});
}

}  // namespace crm
