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
#include "db/rows.h"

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
Answer list_leads(Db& db, const json& args);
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
// Refuses a lead object or patch whose texts are longer than people type (a note is a body)
// or whose value lies beyond kMaxMoney, naming the field.
void check_lead_bounds(const json& fields);
// Quiet creation for an imported lead object, announced creation otherwise.
int64_t intake_lead(Db& db, const json& lead, std::optional<int64_t> actor);

struct MoveResult {
  bool changed = false;
  json lead;  // the desk's moves: the lead view, read after the move when it changed
};
// Who moves a lead, and so how the move is checked and told. The desk's own moves (a person
// moving it) need a reason for a lost stage, store it, name both stages on the timeline and
// announce the change. A finished call keeps the stored lost reason on a lost stage and clears
// it off any other, and titles its event. An automation's step moves it at the step's instant,
// leaves the lost reason as it is, names the automation on the timeline and announces nothing:
// the engine is itself answering a lead event.
struct StageMoveBy {
  enum class Kind { Desk, Call, Automation } kind = Kind::Desk;
  std::optional<int64_t> actor;
  std::optional<std::string> reason;  // the desk's lost reason
  int64_t automation_id = 0;
  std::string at;  // the automation's instant
};
// Every stage change of a lead; the desk's and the call's raise the StageChanged lead event,
// which rescores the lead. Refuses an unknown stage (and for the desk a lost stage without a
// reason) before writing anything.
MoveResult move_lead(Db& db, int64_t lead_id, const std::string& stage_key, const StageMoveBy& by);
inline MoveResult move_lead(Db& db, int64_t lead_id, const std::string& stage_key,
                            const std::optional<std::string>& reason, std::optional<int64_t> actor) {
  return move_lead(db, lead_id, stage_key, StageMoveBy{StageMoveBy::Kind::Desk, actor, reason, 0, {}});
}
// Gives the lead a new owner (an active user) or none; false when nothing changed. The desk's
// change names the owners before and after and tells the new owner; an automation's step
// (automation_id, at its instant) names the automation on the timeline and tells nobody.
struct AssignBy {
  std::optional<int64_t> actor;
  std::optional<int64_t> automation_id;
  std::string at;  // the automation's instant
};
bool assign_lead(Db& db, int64_t lead_id, std::optional<int64_t> owner, const AssignBy& by);
inline bool assign_lead(Db& db, int64_t lead_id, std::optional<int64_t> owner, std::optional<int64_t> actor) {
  return assign_lead(db, lead_id, owner, AssignBy{actor, std::nullopt, {}});
}

// The lead was reached or written to at `at`: its last contact and its last change.
void mark_lead_contacted(Db& db, int64_t lead_id, const std::string& at);
// The lead changed at `at` through a record of its own (a call that reached nobody, a note).
void mark_lead_updated(Db& db, int64_t lead_id, const std::string& at);
// Stores the lead's tags (a JSON list) as changed at `at`.
void set_lead_tags(Db& db, int64_t lead_id, const json& tags, const std::string& at);

// Stores scores (of one lead, or of a pass over many) through prepared statements. Only what changed
// is written: an index that holds the other column then keeps its entry as it was.
class LeadScores {
 public:
  explicit LeadScores(Db& db);
  // A score or temperature left out stays as stored; with neither, nothing is written.
  void store(int64_t lead_id, std::optional<int64_t> score, const std::optional<std::string>& temperature);

 private:
  RowCursor both_, score_, temperature_;
};

// Operation handlers of the leads namespace, split over several files.
json add_lead(OpContext& ctx, const json& args);
json import_lead_rows(OpContext& ctx, const json& args);
json list_lead_tags(OpContext& ctx, const json& args);
json get_lead(OpContext& ctx, const json& args);
json update_lead(OpContext& ctx, const json& args);
json add_lead_note(OpContext& ctx, const json& args);
Answer list_leads_op(OpContext& ctx, const json& args);
json lead_duplicates(OpContext& ctx, const json& args);
json move_lead_op(OpContext& ctx, const json& args);
json bulk_move_leads(OpContext& ctx, const json& args);
json assign_leads(OpContext& ctx, const json& args);
json tag_leads(OpContext& ctx, const json& args);
json delete_leads(OpContext& ctx, const json& args);

}  // namespace crm
