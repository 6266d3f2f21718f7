// The workspace schema: one batch of CREATE ... IF NOT EXISTS statements, and the
// in-place upgrade that start-up runs after it on every start. No version number.
#pragma once
#include <string>

#include "db/sql.h"

namespace crm {

extern const char* const SCHEMA_BATCH;

void apply_schema(Db& db);
// Adds missing columns and indexes, builds the leads' search index when the file lacks it,
// and marks an old database with staff as the sample workspace. The outbox triggers are the
// sync's: open_workspace (lib/startup.h) installs them after this.
void upgrade_schema(Db& db);
void ensure_column(Db& db, const std::string& table, const std::string& column, const std::string& type);

// Answered calls still without a review, as the partial index calls_unreviewed_answered holds
// them: a query reads that index only when its WHERE names this very condition. Comparisons, not
// an IN list: the index's condition is tested as each review is stored, and a list would be
// built into a temporary table each time.
inline constexpr const char* kUnreviewedCall =
    "ai_json IS NULL AND (outcome = 'interested' OR outcome = 'trial_booked' OR outcome = 'enrolled' OR "
    "outcome = 'callback' OR outcome = 'not_interested')";

// Figures of a call's review document (calls.ai_json) that the index calls_review_figures
// holds beside each call's person, start and outcome: a query over calls that uses these very
// expressions reads them from the index instead of parsing each document. Each stands NULL
// for a call without a document or with one that does not parse.
namespace review_figures {
// The review's rubric entries the index holds one by one (the local rubric's length).
constexpr int kRubricEntries = 7;
std::string reviewed();                        // 1 for a call with a document, else 0
std::string value(const std::string& path);    // json_extract of the path
std::string number(const std::string& path);   // a JSON number at the path
std::string text(const std::string& path);     // a JSON string at the path
std::string is_true(const std::string& path);  // 1 for JSON true at the path, else 0
std::string length(const std::string& path);   // json_array_length at the path
std::string whole_rubric();                    // the rubric when it is longer than kRubricEntries
std::string steps_done();                      // entries of steps_done_json
// The marks the agents' figures sum, in this order: the score as a number, the facts
// ask_done, ask_total, agent_words and client_words, price_first, the rubric's length, the
// whole rubric when longer, then each entry's key and score.
std::string marks();
}  // namespace review_figures

}  // namespace crm
