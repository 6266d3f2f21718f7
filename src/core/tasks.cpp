// Follow-ups: listing by scope, planning, changing, completing and deleting them. Every
// change keeps the lead's next action equal to its earliest open due time.
#include "core/tasks.h"

#include "core/desk.h"
#include "core/fields.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/rows.h"

namespace crm {

// Left joins keep a follow-up that has no lead or no matching person: lead_name and lead_phone are
// then null, while assignee_name becomes an empty text. The text stops before WHERE, so each
// caller appends its own conditions and order.
const char* const TASK_SELECT =
    "SELECT t.*, l.full_name AS lead_name, l.phone AS lead_phone, COALESCE(u.full_name, '') AS assignee_name FROM "
    "tasks t LEFT JOIN leads l ON l.id = t.lead_id LEFT JOIN users u ON u.id = t.assignee_id";

json task_by_id(Db& db, int64_t id) { return query_row(db, std::string(TASK_SELECT) + " WHERE t.id = ?1", {id}); }

// MIN over no rows is NULL in SQL, so a lead whose last open follow-up is done, moved or deleted
// loses its next action. It reads the tasks table, so call it after the task row has been written.
void recompute_next_action(Db& db, int64_t lead_id) {
  execute_sql(db,
              "UPDATE leads SET next_action_at = (SELECT MIN(due_at) FROM tasks WHERE lead_id = ?1 AND done_at IS "
              "NULL) WHERE id = ?1",
              {lead_id});
}

// Moves the time only earlier, and an empty text counts as none. With 10:00 stored, a due time of
// 09:00 replaces it and 11:00 changes nothing. After a follow-up is postponed, closed or deleted,
// only recompute_next_action gives the right time.
void advance_next_action(Db& db, int64_t lead_id, const std::string& due_at) {
  execute_sql(db,
              "UPDATE leads SET next_action_at = ?1 WHERE id = ?2 AND (next_action_at IS NULL OR next_action_at = '' "
              "OR next_action_at > ?1)",
              {due_at, lead_id});
}

int64_t insert_task(Db& db, const json& row) { return insert_row(db, "tasks", row); }

// Writes only the task row: a follow-up already done gets the new time, and the lead's next action
// stays as it was until the caller recomputes it.
void close_task(Db& db, int64_t task_id, const std::string& at) {
  execute_sql(db, "UPDATE tasks SET done_at = ?1 WHERE id = ?2", {at, task_id});
}

void update_task_row(Db& db, int64_t task_id, const json& fields) { update_row(db, "tasks", task_id, fields); }

void delete_task_row(Db& db, int64_t task_id) { delete_row(db, "tasks", task_id); }

void set_task_external_id(Db& db, int64_t task_id, const std::optional<std::string>& external_id) {
  execute_sql(db, "UPDATE tasks SET external_id = ?1 WHERE id = ?2", {opt_param(external_id), task_id});
}

namespace {

// done_at is left out because completing goes through complete_task, which also records the
// activity and raises the lead event.
const std::vector<std::string> TASK_PATCH_FIELDS = {"title", "kind",        "priority", "due_at",
                                                    "note",  "assignee_id", "lead_id"};

// Builds the query from a scope and optional filters. The question marks bind by position, so each
// condition must push its parameters in the same order as it is added.
Answer list_tasks(OpContext& ctx, const json& args) {
  const std::string scope = arg_text(args, "scope").value_or("open");
  const auto [day_start, day_end] = today_bounds();
  std::vector<std::string> conds;
  Params params;
  std::string order = "t.due_at, t.id";
  int limit = 500;
  if (scope == "today") {
    // The range is half open: a follow-up due exactly at day_end falls under "upcoming", not under
    // "today".
    conds.push_back("t.done_at IS NULL AND t.due_at >= ? AND t.due_at < ?");
    params.emplace_back(day_start);
    params.emplace_back(day_end);
  } else if (scope == "overdue") {
    conds.push_back("t.done_at IS NULL AND t.due_at < ?");
    // Compared with the present moment, not the start of the day: at 10:00 an open follow-up due
    // at 09:00 today is listed under both "today" and "overdue".
    params.emplace_back(now_iso());
  } else if (scope == "upcoming") {
    conds.push_back("t.done_at IS NULL AND t.due_at >= ?");
    params.emplace_back(day_end);
  } else if (scope == "open") {
    conds.push_back("t.done_at IS NULL");
  } else if (scope == "done") {
    conds.push_back("t.done_at IS NOT NULL");
    order = "t.done_at DESC, t.id DESC";
    limit = 100;
  } else {
    // Any other scope lists open and done together. The bracketed test is 0 for open rows and 1
    // for done ones, so open follow-ups come first.
    order = "(t.done_at IS NOT NULL), t.due_at, t.id";
  }
  if (auto assignee = arg_int(args, "assignee_id")) {
    conds.push_back("t.assignee_id = ?");
    params.emplace_back(*assignee);
  }
  if (auto lead = arg_int(args, "lead_id")) {
    conds.push_back("t.lead_id = ?");
    params.emplace_back(*lead);
  }
  std::string sql = TASK_SELECT;
  // The first condition opens with WHERE and later ones with AND; with no conditions the query has
  // no WHERE at all.
  for (size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : " WHERE ") + conds[i];
  sql += " ORDER BY " + order + " LIMIT " + std::to_string(limit);
  return written_rows(ctx.db, sql, params);
}

// Every check comes before the insert, so a refused request leaves no row, activity or event
// behind.
json create_follow_up(OpContext& ctx, const json& args) {
  const auto me = signed_in_user_id(ctx);
  if (!me) throw unauthorized();
  const json task = args.is_object() && args.contains("task") ? args["task"] : json::object();
  const auto title = arg_text(task, "title");
  if (!title) throw invalid_error("Say what needs to be done.");
  check_field_type(task, "lead_id", FieldType::NullableWhole);
  check_field_type(task, "assignee_id", FieldType::NullableWhole);
  for (const char* f : {"kind", "priority", "due_at", "note"}) check_field_type(task, f, FieldType::NullableText);
  check_short_texts(task, {"title", "kind", "priority"});
  check_long_texts(task, {"note"});
  const auto lead_id = arg_int(task, "lead_id");
  // Without an assignee the follow-up belongs to its creator; only another person is looked up in
  // the team.
  const int64_t assignee = arg_int(task, "assignee_id").value_or(*me);
  if (lead_id) require_record(ctx.db, "leads", *lead_id);
  if (assignee != *me) require_team_member(ctx.db, assignee);
  // With no due time given, the follow-up falls due in one hour (3600 seconds).
  std::string due_at = seconds_from_now(3600);
  if (auto due = arg_text(task, "due_at")) due_at = instant_arg(json(*due), "due_at");

  const int64_t id = insert_row(ctx.db, "tasks",
                                {{"lead_id", opt_json(lead_id)},
                                 {"assignee_id", assignee},
                                 {"created_by", *me},
                                 {"title", *title},
                                 {"kind", arg_text(task, "kind").value_or("follow_up")},
                                 {"priority", arg_text(task, "priority").value_or("normal")},
                                 {"due_at", due_at},
                                 {"note", arg_text(task, "note").value_or("")},
                                 {"created_at", now_iso()}});
  if (lead_id) {
    // The new row must already be stored here, since the recompute reads the lead's open tasks.
    recompute_next_action(ctx.db, *lead_id);
    add_activity(ctx.db, *lead_id, me, "task", std::nullopt, "Follow-up planned: " + *title, "",
                 {{"due_at", due_at}, {"task_id", id}});
  }
  // Work given to someone else sends an event addressed to that person, with the title and the
  // sender's name; one's own follow-up only announces the change.
  if (assignee != *me) {
    const json& name = (*ctx.user)["full_name"];
    emit_event(ctx.db, "task.changed", "A follow-up for you: " + *title,
               "From " + (name.is_string() ? name.get<std::string>() : std::string()), lead_id, assignee, true,
               {{"task_id", id}});
  } else {
    emit_change_event(ctx.db, "task.changed", lead_id);
  }
  return task_by_id(ctx.db, id);
}

json update_task(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  // Read before the update, because the old lead is needed afterwards and unchanged links are
  // recognised by comparing with it.
  const json before = task_by_id(ctx.db, id);
  json fields =
      pick_fields(args.is_object() && args.contains("patch") ? args["patch"] : json(nullptr), TASK_PATCH_FIELDS);
  // A patch may leave the title out, but a title it does carry must be a text with more than
  // blanks.
  if (fields.contains("title") && !(fields["title"].is_string() && !trim(fields["title"].get<std::string>()).empty()))
    throw invalid_error("Say what needs to be done.");
  check_field_type(fields, "kind", FieldType::Text);
  check_field_type(fields, "priority", FieldType::Text);
  check_field_type(fields, "note", FieldType::Text);
  check_field_type(fields, "assignee_id", FieldType::Whole);
  check_field_type(fields, "lead_id", FieldType::NullableWhole);
  check_short_texts(fields, {"title", "kind", "priority"});
  check_long_texts(fields, {"note"});
  if (fields.contains("due_at")) fields["due_at"] = instant_arg(fields["due_at"], "due_at");
  // A follow-up moves only to a lead and a person that are there.
  if (auto lead = fields.contains("lead_id") ? as_whole(fields["lead_id"]) : std::nullopt;
      lead && as_whole(before["lead_id"]) != lead)
    require_record(ctx.db, "leads", *lead);
  // Only a changed assignee is looked up, so a patch that repeats the current one passes without
  // the check.
  if (auto assignee = fields.contains("assignee_id") ? as_whole(fields["assignee_id"]) : std::nullopt;
      assignee && as_whole(before["assignee_id"]) != assignee)
    require_team_member(ctx.db, *assignee);
  update_task_row(ctx.db, id, fields);

  json after = task_by_id(ctx.db, id);
  // Moving a follow-up from lead 4 to lead 9 changes the earliest due time of both, so both are
  // recomputed. If the lead stays the same, the second run gives the same result.
  if (auto old_lead = as_whole(before["lead_id"])) recompute_next_action(ctx.db, *old_lead);
  const auto new_lead = as_whole(after["lead_id"]);
  if (new_lead) recompute_next_action(ctx.db, *new_lead);
  emit_change_event(ctx.db, "task.changed", new_lead);
  return after;
}

json complete_task(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  // A missing or non-boolean "done" means complete; only an explicit false reopens.
  bool done = true;
  if (args.is_object() && args.contains("done") && args["done"].is_boolean()) done = args["done"].get<bool>();
  const json task = task_by_id(ctx.db, id);
  // Already in the wanted state: returning here keeps a repeated request from moving done_at or
  // adding a second activity and event.
  if (done ? task["done_at"].is_string() : task["done_at"].is_null()) return task;

  const auto lead_id = as_whole(task["lead_id"]);
  if (done) {
    execute_sql(ctx.db, "UPDATE tasks SET done_at = ?1 WHERE id = ?2", {now_iso(), id});
    if (lead_id) {
      const std::string title = task["title"].is_string() ? task["title"].get<std::string>() : "";
      add_activity(ctx.db, *lead_id, signed_in_user_id(ctx), "task", std::nullopt, "Done: " + title, "",
                   {{"task_id", id}});
    }
  } else {
    execute_sql(ctx.db, "UPDATE tasks SET done_at = NULL WHERE id = ?1", {id});
  }
  // Runs after done_at is written, because the recompute counts only rows where it is null;
  // reopening can bring the time forward again.
  if (lead_id) recompute_next_action(ctx.db, *lead_id);
  emit_change_event(ctx.db, "task.changed", lead_id);
  // Raised last, when the task and the lead's next action are already up to date in the database.
  // Reopening raises nothing.
  if (done) raise_lead_event(ctx.db, LeadEvent{LeadEvent::Kind::TaskDone, lead_id, "", "", id});
  return task_by_id(ctx.db, id);
}

json delete_task(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  // The lead must be read before the delete, as the row that names it is gone afterwards.
  const auto lead_id = as_whole(query_value(ctx.db, "SELECT lead_id FROM tasks WHERE id = ?1", {id}));
  delete_task_row(ctx.db, id);
  if (lead_id) recompute_next_action(ctx.db, *lead_id);
  emit_change_event(ctx.db, "task.changed", lead_id);
  return nullptr;
}

}  // namespace

void add_task_arms(OpTable& arms) {
  // Marked as reads because it only queries; the four handlers below write.
  arms["tasks.list"] = {.handler = list_tasks, .run = OpRun::reads};
  arms["tasks.create"] = {create_follow_up};
  arms["tasks.update"] = {update_task};
  arms["tasks.complete"] = {complete_task};
  arms["tasks.delete"] = {delete_task};
}

}  // namespace crm
