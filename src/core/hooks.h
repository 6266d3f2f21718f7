// What the desk raises and asks for while the layers above it answer: lead events, the
// lead's score and insight, and the size of the call queue. The layers above register once,
// at start-up, before any operation runs (register_start_up_hooks in lib/startup.h; the
// tests do the same through tests/fixture.h); nothing is registered afterwards.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "db/sql.h"

namespace crm {

struct LeadEvent {
  // CallFinished: a call ended, with its outcome (busy and no_answer are missed calls).
  enum class Kind { Created, StageChanged, TaskDone, CallFinished } kind;
  std::optional<int64_t> lead_id;
  std::string old_stage_key;
  std::string new_stage_key;
  std::optional<int64_t> task_id;
  std::string outcome = {};
};

using LeadEventHandler = std::function<void(Db&, const LeadEvent&)>;
// Handlers run in the order they were added: the engine's automations, then the rescoring.
void add_lead_event_handler(LeadEventHandler handler);
// Runs every handler. Never fails its caller: a handler's failure goes to standard error.
void raise_lead_event(Db& db, const LeadEvent& event);

// Scores one lead and stores the score; may throw.
using LeadScorer = std::function<void(Db&, int64_t lead_id)>;
// Returns the scorer it replaces (empty when none was set).
LeadScorer set_lead_scorer(LeadScorer scorer);
// Recomputes a lead's score in a savepoint of its own; a failure is written to standard
// error, never returned. Nothing happens while no scorer is set.
void rescore_lead(Db& db, int64_t lead_id);

// Scores every lead after `after_id` at once (a sheet just imported) and stores the scores.
using LeadsScorer = std::function<void(Db&, int64_t after_id)>;
LeadsScorer set_leads_scorer(LeadsScorer scorer);
// The same answers as rescore_lead on each of those leads, in one savepoint; without a
// scorer of many it falls back to rescore_lead one lead at a time.
void rescore_leads_after(Db& db, int64_t after_id);

// The score and temperature of a lead about to be written, from its own fields (its lead
// view's stage_kind, stage_key, stage_name, source_key, source_name, value, tags, created_at,
// app_installed, do_not_contact); none while no scorer is set.
using NewLeadScorer = std::function<std::pair<int64_t, std::string>(const json& lead)>;
void set_new_lead_scorer(NewLeadScorer scorer);
std::optional<std::pair<int64_t, std::string>> score_of_new_lead(const json& lead);

// The insight of leads.get (null while none is set).
using LeadInsight = std::function<json(Db&, int64_t lead_id)>;
void set_lead_insight(LeadInsight insight);
json lead_insight(Db& db, int64_t lead_id);

// How many leads the call queue holds for a person, or for the whole desk without one
// (0 while none is set).
using CallQueueCount = std::function<int64_t(Db&, std::optional<int64_t> user_id)>;
void set_call_queue_count(CallQueueCount count);
int64_t call_queue_count(Db& db, std::optional<int64_t> user_id);

}  // namespace crm
