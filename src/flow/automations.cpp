/*
 * Saves automations, runs them against leads and keeps a record of each run. A lead event is
 * turned into a trigger type and matched with the enabled automations of that type; each match
 * goes through run_automation, which calls run_step per action and stores the step records as JSON
 * on the run's row. A step that waits for a message is found again later by its message id, and
 * the run's status is then worked out anew from its steps. The parsed automations and the notice
 * gate live as long as the process, so they carry over from one call to the next.
 */
#include "flow/automations.h"

#include <algorithm>
#include <atomic>
#include <iostream>
#include <map>
#include <mutex>

#include "core/fields.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/rows.h"
#include "db/session.h"
#include "flow/flow.h"

namespace crm {

namespace {

// The types a save accepts. run_event_automations yields only the first three, so a lead event
// never starts an automation of the other four.
const char* const kTriggerTypes[] = {"lead_created", "stage_changed", "missed_call",   "no_reply",
                                     "inactive",     "task_overdue",  "trial_reminder"};

const char* const kNeedName = "Give the automation a name.";

// Touched only with the database lock held; the counter is atomic all the same.
int64_t g_gate_window_start = 0;
std::atomic<int64_t> g_gate_count{0};

bool is_trigger_type(const std::string& type) {
  // Since type is a std::string, the entries are compared by content and not by pointer.
  return std::find(std::begin(kTriggerTypes), std::end(kTriggerTypes), type) != std::end(kTriggerTypes);
}

// Reads the linked flag; a failing read fails the save rather than counting as not linked.
bool workspace_linked(Db& db) {
  // MAX over no rows is null, which COALESCE turns into 0, so a missing row reads as not linked.
  return query_int(db, "SELECT COALESCE(MAX(active), 0) FROM sync_control WHERE id = 1") == 1;
}

json automation_by_id(Db& db, int64_t id) { return query_row(db, "SELECT * FROM automations WHERE id = ?1", {id}); }

// The part of an error text after its code.
std::string error_message(const std::string& text) {
  // Only the first ": " cuts, so later ones stay: "invalid: Time: none" gives "Time: none".
  const auto at = text.find(": ");
  return at == std::string::npos ? text : text.substr(at + 2);
}

// The left joins keep runs whose automation or lead is gone. Their names come back null, and
// run_view puts the "Removed" words in their place.
const char* const RUN_VIEW_SELECT =
    "SELECT r.id, r.automation_id, a.name AS automation_name, r.lead_id, l.full_name AS lead_name, r.status, "
    "r.steps_json, r.started_at FROM automation_runs r LEFT JOIN automations a ON a.id = r.automation_id LEFT JOIN "
    "leads l ON l.id = r.lead_id";

// Shapes a row of RUN_VIEW_SELECT for the page. The steps_json column is read here under the key
// steps, already parsed; when that is missing or not an array, the view has an empty list.
json run_view(const json& row) {
  json steps = json::array();
  auto it = row.find("steps");
  if (it != row.end() && it->is_array())
    for (const json& s : *it) {
      // Only these three keys are passed on, so a step's message_id stays inside. A stored step
      // that is not an object still gives an entry, with three nulls, so positions match the
      // stored list.
      json step = json::object();
      for (const char* key : {"label", "status", "at"}) {
        auto v = s.is_object() ? s.find(key) : s.end();
        step[key] = s.is_object() && v != s.end() ? *v : json(nullptr);
      }
      steps.push_back(step);
    }
  auto name_or = [&](const char* key, const char* fallback) {
    auto v = row.find(key);
    return v != row.end() && v->is_string() ? *v : json(fallback);
  };
  return {{"id", row.value("id", json())},
          {"automation_id", row.value("automation_id", json())},
          {"automation_name", name_or("automation_name", "Removed automation")},
          {"lead_id", row.value("lead_id", json())},
          {"lead_name", name_or("lead_name", "Removed lead")},
          {"status", row.value("status", json())},
          {"steps", steps},
          {"started_at", row.value("started_at", json())}};
}

// The newest run of the automation for the lead whose steps hold the message, with the index
// of that step; every run is looked at, whatever its status.
std::optional<std::pair<json, size_t>> run_holding(Db& db, int64_t automation_id, int64_t lead_id, int64_t message_id) {
  for (json& run : query_rows(db,
                              "SELECT id, steps_json FROM automation_runs WHERE automation_id = ?1 AND lead_id = ?2 "
                              "ORDER BY id DESC",
                              {automation_id, lead_id})) {
    // On a row without the key this adds a null, which the next line skips like other steps that
    // are not an array.
    const json& steps = run["steps"];
    if (!steps.is_array()) continue;
    // A step without a message_id gives no number and so never equals the one looked for.
    for (size_t i = 0; i < steps.size(); ++i)
      if (arg_int(steps[i], "message_id") == message_id) return std::make_pair(std::move(run), i);
  }
  return std::nullopt;
}

// Moves one waiting step to its final state and brings the run's own status into line. When no run
// of this automation and lead holds the message, it does nothing and reports nothing.
void set_run_step(Db& db, int64_t automation_id, int64_t lead_id, int64_t message_id, const std::string& status,
                  const std::string& at, const char* title) {
  auto found = run_holding(db, automation_id, lead_id, message_id);
  if (!found) return;
  json& run = found->first;
  // A copy of the whole array: step below refers into it, and the full array is written back,
  // since the steps are stored as one JSON text.
  json steps = run["steps"];
  json& step = steps[found->second];
  // A repeated report of the same status ends here, so the first time stays and no second event
  // goes out.
  if (step.value("status", json()) == json(status)) return;
  step["status"] = status;
  step["at"] = at;
  const int64_t run_id = id_of(run);
  // The status is computed after the step has changed. With steps done and scheduled the run was
  // running; once the second turns done the run is done, and it is done too if the second fails,
  // because not every step failed.
  execute_sql(db, "UPDATE automation_runs SET steps_json = ?1, status = ?2 WHERE id = ?3",
              {steps.dump(), run_status(steps), run_id});
  // The false stands where run_automation passes the gate's answer, so a late step change is not
  // marked for notice and uses up none of the gate's three.
  emit_event(db, "automation.run", title, "", lead_id, std::nullopt, false,
             {{"automation_id", automation_id}, {"run_id", run_id}});
}

// An enabled automation as the engine read it: its row record (what a run reads of it) and the
// type of its trigger, with the stored texts they came from.
struct KeptAutomation {
  // The stored texts exactly as read. They serve only to tell whether record and type are still
  // current.
  std::optional<std::string> name, trigger, actions;
  json record;
  std::optional<std::string> type;  // none when the trigger does not read as JSON or has no text type
};

// A null or non-text column gives none, which differs from an empty text, so a change between the
// two is noticed when the kept texts are compared.
std::optional<std::string> text_of(const RowCursor& row, int col) {
  if (!row.is_text(col)) return std::nullopt;
  return std::string(*row.text(col));
}

// The enabled automations whose trigger is of `type`, in id order, as row records of id, name,
// trigger and actions. Every event reads the definitions, and every run rewrites the table (its
// counts), so the parsed records are kept by id and read again only when a stored text changed.
std::vector<json> enabled_automations_of(Db& db, const std::string& type) {
  // Both are shared by every call in the process, and the map has its own mutex.
  static std::mutex kept_mutex;
  static std::map<int64_t, KeptAutomation> kept;
  std::vector<json> out;
  RowCursor rows(db, "SELECT id, name, trigger_json, actions_json FROM automations WHERE enabled = 1 ORDER BY id");
  std::lock_guard<std::mutex> lock(kept_mutex);
  while (rows.next()) {
    const int64_t id = rows.integer(0).value_or(0);
    auto texts_are = [&](const KeptAutomation& k) {
      return k.name == text_of(rows, 1) && k.trigger == text_of(rows, 2) && k.actions == text_of(rows, 3);
    };
    auto it = kept.find(id);
    // New or changed: the texts come from the cursor, while the parsed record is read through
    // query_row, so it has the same shape as other row records.
    if (it == kept.end() || !texts_are(it->second)) {
      KeptAutomation k{text_of(rows, 1), text_of(rows, 2), text_of(rows, 3), json(), std::nullopt};
      k.record = query_row(db, "SELECT id, name, trigger_json, actions_json FROM automations WHERE id = ?1", {id});
      // A trigger that does not read as JSON has no type and starts nothing.
      k.type = query_text(db, "SELECT CASE WHEN json_valid(?1) THEN json_extract(?1, '$.type') END",
                          {k.trigger ? Param(*k.trigger) : Param(nullptr)});
      // Entries of disabled or deleted automations are not removed one by one, so this bounds the
      // map. Clearing costs only a fresh read, and the iterator is set after it by the insert.
      if (kept.size() >= 256) kept.clear();
      it = kept.insert_or_assign(id, std::move(k)).first;
    }
    // A type of none equals no text. The record is copied out, so a later clear of the map does
    // not touch the result.
    if (it->second.type == type) out.push_back(it->second.record);
  }
  return out;
}

}  // namespace

// --- The operations.

Answer automations_list_op(OpContext& ctx, const json& /*args*/) {
  return written_rows(ctx.db, "SELECT * FROM automations ORDER BY enabled DESC, id");
}

// Creates or changes an automation. The checks come before the first write, so a refused save
// leaves the table as it was. A positive id means a change of the given fields only; no id, 0 or a
// negative one means a new row.
json automations_save_op(OpContext& ctx, const json& args) {
  Db& db = ctx.db;
  const json* given = args.is_object() && args.contains("automation") ? &args["automation"] : nullptr;
  if (!given || !given->is_object()) throw invalid_error("An automation was expected.");
  json record = json::object();
  // Only these five keys are taken over, so a runs_count or created_at sent along by the caller is
  // dropped.
  for (const char* key : {"name", "description", "enabled", "trigger", "actions"})
    if (given->contains(key)) record[key] = (*given)[key];
  // A null leaves the field as it is (its default, for a new automation); any other value
  // must be of the column's type, since the engine only runs what reads `enabled = 1`.
  for (const char* key : {"description", "enabled"})
    if (record.contains(key) && record[key].is_null()) record.erase(key);
  check_field_type(record, "description", FieldType::Text);
  check_field_type(record, "enabled", FieldType::Boolean);
  // Every new lead copies the name into its timeline: a person's line, not a file.
  check_short_texts(record, {"name", "description"});
  check_item_texts(record.value("actions", json()),
                   {"type", "title", "kind", "tag", "stage_key", "channel", "strategy"}, {"text"});
  // Unlike description and enabled, a null name is refused and not ignored, and so are null
  // trigger and actions below.
  if (record.contains("name") && (!record["name"].is_string() || trim(record["name"].get<std::string>()).empty()))
    throw invalid_error(kNeedName);
  if (record.contains("trigger")) {
    const json& trigger = record["trigger"];
    if (!trigger.is_object() || !is_trigger_type(text_or_empty(trigger, "type")))
      throw invalid_error("Choose what starts the automation.");
  }
  if (record.contains("actions") && !record["actions"].is_array())
    throw invalid_error("The steps of the automation could not be read.");

  // Read from the given object, because record holds only the five column values.
  const auto id = arg_int(*given, "id");
  if (id && *id > 0) {
    // The result is dropped; if this read fails, the save stops before the row is changed.
    automation_by_id(db, *id);
    // With no fields given there is nothing to set, and the row is returned as it stands.
    if (!record.empty()) update_row(db, "automations", *id, record);
    return automation_by_id(db, *id);
  }
  if (!record.contains("name")) throw invalid_error(kNeedName);
  if (!record.contains("description")) record["description"] = "";
  // In a linked workspace a new automation starts switched off, even when the caller asked for
  // enabled. This holds at creation only: the change branch above and the toggle do not look at
  // the link.
  if (workspace_linked(db)) record["enabled"] = false;
  else if (!record.contains("enabled")) record["enabled"] = true;
  // Without a source_key this default trigger matches a new lead from any source.
  if (!record.contains("trigger")) record["trigger"] = {{"type", "lead_created"}};
  if (!record.contains("actions")) record["actions"] = json::array();
  record["runs_count"] = 0;
  record["created_at"] = now_iso();
  return automation_by_id(db, insert_row(db, "automations", record));
}

// Only a boolean true switches on. A missing value, a null or a number such as 1 switches off.
json automations_toggle_op(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  automation_by_id(ctx.db, id);
  const json* enabled = args.contains("enabled") ? &args["enabled"] : nullptr;
  const bool on = enabled && enabled->is_boolean() && enabled->get<bool>();
  execute_sql(ctx.db, "UPDATE automations SET enabled = ?1 WHERE id = ?2", {int64_t{on}, id});
  return automation_by_id(ctx.db, id);
}

json automations_delete_op(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  // Removing an automation's row leaves its runs, so they are deleted explicitly. For an unknown
  // id both statements match nothing and the answer is still null.
  execute_sql(ctx.db, "DELETE FROM automation_runs WHERE automation_id = ?1", {id});
  execute_sql(ctx.db, "DELETE FROM automations WHERE id = ?1", {id});
  return nullptr;
}

json automations_runs_op(OpContext& ctx, const json& args) { return list_automation_runs(ctx.db, args); }

// A real run, not a rehearsal: steps, timeline entry and counts are written as for an event.
// Neither the trigger nor enabled is looked at, so a switched-off automation can be tried too.
json automations_test_op(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  const json automation = automation_by_id(ctx.db, id);
  const int64_t lead_id = required_int(args, "lead_id");
  const auto acting = ctx.user ? arg_int(*ctx.user, "id") : std::nullopt;
  return get_automation_run(ctx.db, run_automation(ctx.db, automation, lead_id, acting));
}

// --- Runs.

std::string run_status(const json& steps) {
  // Must come first: all_of is true for an empty list, so a run without steps would otherwise read
  // as failed.
  if (!steps.is_array() || steps.empty()) return "done";
  auto all = [&](const char* status) {
    return std::all_of(steps.begin(), steps.end(), [&](const json& s) { return text_or_empty(s, "status") == status; });
  };
  // One waiting step outweighs the rest: failed and scheduled gives running. A mix such as failed
  // and skipped matches neither test below and ends as done.
  if (std::any_of(steps.begin(), steps.end(), [](const json& s) { return text_or_empty(s, "status") == "scheduled"; }))
    return "running";
  if (all("failed")) return "failed";
  if (all("skipped")) return "skipped";
  return "done";
}

// Counts in fixed windows, each opened by the first call at least ten seconds after the last
// opening. Calls at seconds 100, 101 and 102 get true, 103 gets false, and 110 opens a new window
// and gets true. Asking uses up a place, so call it once per event.
bool automation_notice_allowed() {
  const int64_t now = now_seconds();
  if (now - g_gate_window_start >= 10) {
    g_gate_window_start = now;
    g_gate_count.store(0);
  }
  return g_gate_count.fetch_add(1) < 3;
}

void reset_automation_notice_gate() {
  g_gate_window_start = 0;
  g_gate_count.store(0);
}

// Works inside an outer savepoint with one inner savepoint per step. An exception outside the
// steps leaves before the final commit and takes the run row, the steps' writes and the counts
// with it.
int64_t run_automation(Db& db, const json& automation, int64_t lead_id, std::optional<int64_t> acting_user) {
  const int64_t automation_id = id_of(automation);
  const std::string name = text_or_empty(automation, "name");
  // Not const, because run_step may replace it; a later step then sees what an earlier one
  // changed.
  json lead = lead_by_id(db, lead_id);
  const std::string full_name = text_or_empty(lead, "full_name");
  // Taken once, so the run, its steps, the timeline entry and last_run_at carry the same time.
  const std::string now = now_iso();

  Savepoint run_sp(db);
  // The row goes in first with placeholder values because the timeline entry and events need its
  // id; the real steps and status are written further down.
  execute_sql(db,
              "INSERT INTO automation_runs (automation_id, lead_id, status, steps_json, started_at) VALUES (?1, ?2, "
              "'running', '[]', ?3)",
              {automation_id, lead_id, now});
  // Read before any step runs, since a step may insert rows of its own.
  const int64_t run_id = db.last_insert_id();
  json steps = json::array();
  // Actions that are missing or not an array give a run with no steps, which is still recorded and
  // ends as done.
  const json actions = automation.is_object() ? automation.value("actions", json()) : json();
  if (actions.is_array())
    for (const json& action : actions) {
      // A step that fails takes back what it wrote and is recorded as failed.
      try {
        // Destroyed without a commit when run_step throws, which undoes that step alone. The loop
        // then goes on, so one failed step does not hold back the next.
        Savepoint step_sp(db);
        json record = run_step(db, automation_id, name, action, lead, acting_user, now);
        step_sp.commit();
        steps.push_back(std::move(record));
      } catch (const std::exception& e) {
        steps.push_back({{"label", error_message(e.what())}, {"status", "failed"}, {"at", now}});
      }
    }

  std::string body;
  for (size_t i = 0; i < steps.size(); ++i) body += (i ? " · " : "") + text_or_empty(steps[i], "label");
  add_activity_at(db, lead_id, std::nullopt, "automation", std::nullopt, "Automation: " + name, body,
                  {{"automation_id", automation_id}, {"run_id", run_id}}, now);
  // The count is raised in SQL, so it does not depend on how old the passed automation record is.
  execute_sql(db, "UPDATE automations SET runs_count = runs_count + 1, last_run_at = ?1 WHERE id = ?2",
              {now, automation_id});
  execute_sql(db, "UPDATE automation_runs SET steps_json = ?1, status = ?2 WHERE id = ?3",
              {steps.dump(), run_status(steps), run_id});
  emit_event(db, "lead.updated", "Lead updated by an automation", "", lead_id, std::nullopt, false,
             {{"automation_id", automation_id}});
  const size_t n = steps.size();
  // The only event that asks the notice gate. The body reads like "Full Name · 1 step" or "Full
  // Name · 3 steps".
  emit_event(db, "automation.run", "Automation ran: " + name,
             full_name + " · " + std::to_string(n) + (n == 1 ? " step" : " steps"), lead_id, std::nullopt,
             automation_notice_allowed(), {{"automation_id", automation_id}, {"run_id", run_id}});
  run_sp.commit();
  return run_id;
}

void update_run_step(Db& db, int64_t automation_id, int64_t lead_id, int64_t message_id, const std::string& at) {
  set_run_step(db, automation_id, lead_id, message_id, "done", at, "Automation step done");
}

void fail_run_step(Db& db, int64_t automation_id, int64_t lead_id, int64_t message_id, const std::string& at) {
  set_run_step(db, automation_id, lead_id, message_id, "failed", at, "Automation step failed");
}

json list_automation_runs(Db& db, const json& args) {
  std::string sql = RUN_VIEW_SELECT;
  Params params;
  std::string where;
  // The column names come from this fixed list and the values are bound. With only lead_id given,
  // the condition is r.lead_id = ?1 and the limit becomes ?2.
  for (const char* key : {"automation_id", "lead_id"})
    if (auto v = arg_int(args, key)) {
      params.push_back(*v);
      where += std::string(where.empty() ? " WHERE " : " AND ") + "r." + key + " = ?" + std::to_string(params.size());
    }
  params.push_back(clamped_int(args, "limit", 1, 500, 50));
  // Runs with the same started_at are ordered by id, which keeps the newest first and the order
  // stable.
  sql += where + " ORDER BY r.started_at DESC, r.id DESC LIMIT ?" + std::to_string(params.size());
  json out = json::array();
  for (const json& row : query_rows(db, sql, params)) out.push_back(run_view(row));
  return out;
}

json get_automation_run(Db& db, int64_t run_id) {
  return run_view(query_row(db, std::string(RUN_VIEW_SELECT) + " WHERE r.id = ?1", {run_id}));
}

// --- Lead events.

void run_event_automations(Db& db, const LeadEvent& event) {
  // Turns a lead event into runs. An event without a lead, or of a kind that maps to no type,
  // returns before the database is touched.
  if (!event.lead_id) return;
  std::string type;
  switch (event.kind) {
    case LeadEvent::Kind::Created:
      type = "lead_created";
      break;
    case LeadEvent::Kind::StageChanged:
      type = "stage_changed";
      break;
    case LeadEvent::Kind::CallFinished:
      // Other call outcomes leave the type empty and so start nothing.
      if (event.outcome == "busy" || event.outcome == "no_answer") type = "missed_call";
      break;
    default:
      break;
  }
  if (type.empty()) return;
  const int64_t lead_id = *event.lead_id;
  std::vector<json> matching;
  std::string source_key;
  try {
    // Read once before the first run, so changes that a step makes to automations do not alter
    // what this event starts.
    matching = enabled_automations_of(db, type);
    if (matching.empty()) return;
    source_key =
        query_text(db,
                   "SELECT COALESCE((SELECT s.key FROM leads l JOIN sources s ON s.id = l.source_id WHERE l.id "
                   "= ?1), '')",
                   {lead_id})
            .value_or("");
  } catch (const std::exception& e) {
    std::cerr << "[crm] automations: " << e.what() << std::endl;
    return;
  }
  for (const json& a : matching) {
    const json trigger = a.value("trigger", json());
    // An empty or absent key in the trigger matches everything. With stage_key "won", only a move
    // to "won" starts the automation. A missed call has no such filter.
    if (type == "lead_created") {
      const std::string want = text_or_empty(trigger, "source_key");
      if (!want.empty() && want != source_key) continue;
    } else if (type == "stage_changed") {
      const std::string want = text_or_empty(trigger, "stage_key");
      if (!want.empty() && want != event.new_stage_key) continue;
    }
    // Caught per automation, so one that fails is logged and the next still runs.
    try {
      run_automation(db, a, lead_id, std::nullopt);
    } catch (const std::exception& e) {
      std::cerr << "[crm] automation " << text_or_empty(a, "name") << ": " << e.what() << std::endl;
    }
  }
}

}  // namespace crm
