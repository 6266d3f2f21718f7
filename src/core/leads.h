// Lead routines the desk operations share: phone keys and duplicates, the array
// readers of the register, creation, stage moves and owner changes.
// All of them run under the database lock the router holds; none takes a lock.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/app.h"

namespace crm {

// The duplicate key of a stored phone, in SQL over the lead alias `l`.
extern const char* const PHONE_KEY_SQL;

// "+998" and nine digits for a number of the country; otherwise the text, trimmed.
std::string normalise_lead_phone(const std::string& text);
// The digits of a phone, at most the last nine.
std::string phone_key(const std::string& text);
// Lead views sharing the phone's key, newest first, at most 20; none for keys under 7 digits.
std::vector<json> find_duplicates(Db& db, const std::string& phone, std::optional<int64_t> leave_out);

// A LIKE pattern matching the tag as one whole JSON string of a stored tags array.
std::string tag_like_pattern(const std::string& tag);

using TextCounts = std::vector<std::pair<std::string, int64_t>>;
TextCounts collect_text_counts(const std::map<std::string, int64_t>& counts);
// Most counted first; equal counts by ascending byte order of the text. Stable.
void sort_text_counts(TextCounts& pairs);

// The register page of leads.list: {items, total}.
json list_leads(Db& db, const json& args);
// The query of the search index that finds every lead a search text `q` can match (and
// maybe more); none when the text has no run of three characters between wildcards, so
// that only a scan can answer it.
std::optional<std::string> search_index_query(const std::string& q);

// Timeline entries with the names of their person and lead (a, u, l), and calls with their
// lead, person and script (c, l, u, sc); callers add WHERE and ORDER BY.
extern const char* const ACTIVITY_SELECT;
extern const char* const CALL_SELECT;

// Stores a lead from a lead object and writes its first timeline entry; an announced lead
// is also notified and raises the Created lead event (automations, then its one rescoring).
// Returns the new id.
int64_t create_lead(Db& db, const json& lead, std::optional<int64_t> actor, bool announce);
// Quiet creation for an imported lead object, announced creation otherwise.
int64_t intake_lead(Db& db, const json& lead, std::optional<int64_t> actor);

struct MoveResult {
  bool changed = false;
  json lead;  // the lead view, read after the move when it changed
};
// Every stage change of the desk; a change raises the StageChanged lead event, which rescores
// the lead. Refuses an unknown stage and a lost stage without a reason before writing anything.
MoveResult move_lead(Db& db, int64_t lead_id, const std::string& stage_key, const std::optional<std::string>& reason,
                     std::optional<int64_t> actor);
// Gives the lead a new owner (an active user) or none; false when nothing changed.
bool assign_lead(Db& db, int64_t lead_id, std::optional<int64_t> owner, std::optional<int64_t> actor);

// Operation handlers of the leads namespace, split over several files.
json add_lead(OpContext& ctx, const json& args);
json import_lead_rows(OpContext& ctx, const json& args);
json list_lead_tags(OpContext& ctx, const json& args);
json get_lead(OpContext& ctx, const json& args);
json update_lead(OpContext& ctx, const json& args);
json add_lead_note(OpContext& ctx, const json& args);
json list_leads_op(OpContext& ctx, const json& args);
json lead_duplicates(OpContext& ctx, const json& args);
json move_lead_op(OpContext& ctx, const json& args);
json bulk_move_leads(OpContext& ctx, const json& args);
json assign_leads(OpContext& ctx, const json& args);
json tag_leads(OpContext& ctx, const json& args);
json delete_leads(OpContext& ctx, const json& args);

}  // namespace crm
