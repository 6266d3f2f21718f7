// Finishing a call: its outcome, notes and length, the lead's timeline and contact time, the
// call follow-ups it settles, the promised call-back, the stage move the outcome calls for,
// the local review, and the events and lead events that refresh the screens and run the
// automations. The caller holds the lock and one transaction around all of it, so a failure
// part-way leaves the call live and nothing of it written.
#include <iostream>
#include <map>

#include "core/calls.h"
#include "core/hooks.h"
#include "core/leads.h"
#include "core/tasks.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/session.h"
#include "insight/calls.h"
#include "mentra/review/review.h"

namespace crm {

namespace {

std::optional<std::string> callback_at_arg(const json& args) {
  if (!args.is_object() || !args.contains("callback_at") || !args["callback_at"].is_string()) return std::nullopt;
  const std::string given = trim(args["callback_at"].get<std::string>());
  if (given.empty()) return std::nullopt;
  auto at = normalise_instant(given);
  if (!at) throw invalid_error("The call-back time could not be read.");
  return at;
}

// The call's length: the time since it started, or what the page measured, and never
// shorter than its conversation.
int64_t call_length(const json& call, const json& args, int64_t now) {
  int64_t length = seconds_since(call.value("started_at", json()), now);
  if (auto given = arg_int(args, "duration_sec")) length = std::max<int64_t>(0, *given);
  const json& transcript = call["transcript"];
  if (!transcript.empty() && transcript.back().is_object())
    if (auto last = as_whole(transcript.back().value("at", json()))) length = std::max(length, *last + 2);
  return length;
}

// Closes the lead's call follow-ups due by the end of today; answers how many.
int64_t close_due_call_tasks(Db& db, int64_t lead_id, const std::string& now) {
  const std::string day_end = iso_from_epoch(local_midnight(now_seconds()) + 86400);
  int64_t closed = 0;
  for (const json& row : query_rows(db,
                                    "SELECT id FROM tasks WHERE lead_id = ?1 AND kind = 'call' AND done_at IS NULL "
                                    "AND due_at < ?2",
                                    {lead_id, day_end})) {
    const int64_t task_id = json_to_int(row["id"]);
    close_task(db, task_id, now);
    raise_lead_event(db, LeadEvent{LeadEvent::Kind::TaskDone, lead_id, "", "", task_id});
    ++closed;
  }
  return closed;
}

// The stage the outcome moves the lead to, or none.
std::optional<std::string> target_stage(Db& db, const json& lead, const std::string& outcome,
                                        const std::optional<std::string>& chosen) {
  if (chosen) return chosen;
  const std::string key = as_text(lead["stage_key"]);
  const std::string kind = as_text(lead["stage_kind"]);
  if (outcome == "enrolled" && kind != "won")
    return query_text(db,
                      "SELECT key FROM stages WHERE kind = 'won' ORDER BY (key = 'enrolled') DESC, position, id "
                      "LIMIT 1");
  if (outcome == "trial_booked") {
    const auto here = stage_position(db, key);
    const auto trial = stage_position(db, "trial");
    if (here && trial && kind == "open" && *here < *trial) return "trial";
    return std::nullopt;
  }
  if (outcome_reached(outcome) && key == "new" && query_int(db, "SELECT COUNT(*) FROM stages WHERE key = 'contacted'"))
    return "contacted";
  return std::nullopt;
}

}  // namespace

std::string call_activity_title(const std::string& outcome) {
  static const std::map<std::string, std::string> titles = {
      {"interested", "Call: interested"},
      {"not_interested", "Call: not interested"},
      {"callback", "Call: asked to be called back"},
      {"trial_booked", "Call: trial lesson booked"},
      {"enrolled", "Call: enrolled"},
      {"no_answer", "Call: no answer"},
      {"busy", "Call: the line was busy"},
      {"wrong_number", "Call: wrong number"},
  };
  auto it = titles.find(outcome);
  return it == titles.end() ? "Call" : it->second;
}

std::optional<int64_t> stage_position(Db& db, const std::string& stage_key) {
  return as_whole(query_value(db, "SELECT position FROM stages WHERE key = ?1", {stage_key}));
}

json finish_call(OpContext& ctx, const json& args) {
  // Checks and reads first: a refusal writes nothing.
  const int64_t me = require_user_id(ctx);
  const int64_t id = required_int(args, "id");
  const json call = call_guard(ctx, id);
  const std::string outcome = required_text(args, "outcome");
  if (!is_call_outcome(outcome)) throw invalid_error("Choose how the call ended.");
  Db& db = ctx.db;
  const int64_t lead_id = as_whole(call["lead_id"]).value_or(0);
  const json lead = lead_by_id(db, lead_id);
  const auto callback_at = callback_at_arg(args);
  const auto chosen_stage = arg_text(args, "stage_key");
  if (chosen_stage && !query_int(db, "SELECT COUNT(*) FROM stages WHERE key = ?1", {*chosen_stage}))
    throw invalid_error("There is no stage `" + *chosen_stage + "`.");
  const int64_t now_s = now_seconds();
  const std::string now = iso_from_epoch(now_s);
  const int64_t length = call_length(call, args, now_s);
  const std::string notes = arg_text(args, "notes").value_or("");
  const bool reached = outcome_reached(outcome);
  const std::string title = call_activity_title(outcome);

  end_call(db, id, now, length, outcome, notes);
  const std::string direction = call["direction"].is_string() ? call["direction"].get<std::string>() : "out";
  add_activity_at(db, lead_id, me, "call", direction, title, notes,
                  {{"call_id", id}, {"outcome", outcome}, {"duration_sec", length}}, now);

  if (!reached) {
    mark_lead_updated(db, lead_id, now);
  } else {
    mark_lead_contacted(db, lead_id, now);
    if (const int64_t closed = close_due_call_tasks(db, lead_id, now); closed > 0) {
      // The next action follows the follow-ups still open.
      recompute_next_action(db, lead_id);
      emit_event(db, "task.changed", "Call made", "", lead_id, me, false, {{"completed", closed}});
    }
  }

  if (callback_at) {
    const std::string task_title = "Call back " + first_word(as_text(lead["full_name"]));
    const int64_t task_id = insert_task(db, {{"lead_id", lead_id},
                                             {"assignee_id", me},
                                             {"created_by", me},
                                             {"title", task_title},
                                             {"kind", "call"},
                                             {"priority", lead["temperature"] == "hot" ? "high" : "normal"},
                                             {"due_at", *callback_at},
                                             {"note", notes},
                                             {"created_at", now}});
    recompute_next_action(db, lead_id);
    emit_event(db, "task.changed", task_title, "", lead_id, me, false, {{"task_id", task_id}});
  }

  if (auto target = target_stage(db, lead, outcome, chosen_stage))
    move_lead(db, lead_id, *target, StageMoveBy{StageMoveBy::Kind::Call, me, std::nullopt, 0, {}});

  try {
    // Its own savepoint: a review that fails takes back only its own writes.
    in_transaction(db, [&] { review_call_locally(db, id); });
  } catch (const std::exception& e) {
    std::cerr << "[crm] call review: " << e.what() << std::endl;
  }

  emit_event(db, "call.finished", title, as_text(lead["full_name"]), lead_id, std::nullopt, false,
             {{"call_id", id}, {"outcome", outcome}, {"user_id", me}});
  raise_lead_event(db, LeadEvent{LeadEvent::Kind::CallFinished, lead_id, "", "", std::nullopt, outcome});
  return get_call(db, id);
}

}  // namespace crm
