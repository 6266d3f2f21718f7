// The lead card: everything the drawer shows about one lead, changes to its details
// (with its owner and stage through the same patch), and notes on its timeline.
#include "core/desk.h"
#include "core/fields.h"
#include "core/leads.h"
#include "core/tasks.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"

namespace crm {

// The left join keeps entries that have no user, such as an automation's stage move, with a null
// `user_name`. An inner join there would drop them from the timeline.
const char* const ACTIVITY_SELECT =
    "SELECT a.*, u.full_name AS user_name, l.full_name AS lead_name FROM activities a JOIN leads l ON l.id = "
    "a.lead_id LEFT JOIN users u ON u.id = a.user_id";
// A call without a user gets an empty `user_name` through COALESCE, while one without a script
// keeps a null `script_name`.
const char* const CALL_SELECT =
    "SELECT c.*, l.full_name AS lead_name, l.phone AS lead_phone, COALESCE(u.full_name, '') AS user_name, sc.name AS "
    "script_name FROM calls c JOIN leads l ON l.id = c.lead_id LEFT JOIN users u ON u.id = c.user_id LEFT JOIN "
    "scripts sc ON sc.id = c.script_id";

namespace {

// `owner_id`, `stage_key` and `lost_reason` are left out on purpose: update_lead passes them to
// assign_lead and move_lead, which also write the timeline. Listed here, they would change with no
// entry.
const std::vector<std::string> LEAD_PATCH_FIELDS = {
    "full_name",   "phone",         "email",          "contact_kind", "student_name",  "student_age", "school",
    "district",    "course_id",     "source_id",      "language",     "tags",          "note",        "app_installed",
    "consent_sms", "consent_email", "do_not_contact", "value",        "next_action_at"};

}  // namespace

json get_lead(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  Db& db = ctx.db;
  json lead = lead_by_id(db, id);
  json out = json::object();
  // Newest first, with the id settling entries of the same instant. Past 400 entries the oldest
  // are left off.
  out["activities"] = query_rows(
      db, std::string(ACTIVITY_SELECT) + " WHERE a.lead_id = ?1 ORDER BY a.created_at DESC, a.id DESC LIMIT 400", {id});
  // `done_at IS NOT NULL` is 0 for an open task and 1 for a done one, so open tasks come first,
  // each group by due time.
  out["tasks"] = query_rows(
      db, std::string(TASK_SELECT) + " WHERE t.lead_id = ?1 ORDER BY (t.done_at IS NOT NULL), t.due_at", {id});
  // Messages run oldest first, unlike the entries and calls.
  out["messages"] = query_rows(db,
                               "SELECT m.*, u.full_name AS user_name FROM messages m LEFT JOIN users u ON u.id = "
                               "m.user_id WHERE m.lead_id = ?1 ORDER BY m.created_at, m.id",
                               {id});
  out["calls"] = query_rows(db,
                            std::string(CALL_SELECT) +
                                " WHERE c.lead_id = ?1 AND c.outcome IS NOT NULL ORDER BY c.started_at DESC, c.id DESC",
                            {id});
  out["insight"] = lead_insight(db, id);
  out["lead"] = std::move(lead);
  return out;
}

json update_lead(OpContext& ctx, const json& args) {
  Db& db = ctx.db;
  const int64_t id = required_int(args, "id");
  // Read before any write: the course and source checks and the price rule below compare the patch
  // with these old values.
  const json current = lead_by_id(db, id);
  const json patch = args.is_object() && args.contains("patch") ? args["patch"] : json(nullptr);
  json fields = pick_fields(patch, LEAD_PATCH_FIELDS);
  blank_to_null(fields, {"email", "student_name", "school", "district", "next_action_at"});

  if (fields.contains("full_name") &&
      !(fields["full_name"].is_string() && !trim(fields["full_name"].get<std::string>()).empty()))
    throw invalid_error("A lead needs a name.");
  // A number beyond the bound is refused as such, before its type.
  check_lead_bounds(patch);
  check_lead_fields(fields, LeadFieldUse::Update);
  // The owner and the stage are read apart from the fields, by the same rule.
  check_field_type(patch, "owner_id", FieldType::NullableWhole);
  check_field_type(patch, "stage_key", FieldType::NullableText);
  check_field_type(patch, "lost_reason", FieldType::NullableText);
  // A course or source that changes must be one that is there.
  for (const auto& [key, table] : {std::pair{"course_id", "courses"}, std::pair{"source_id", "sources"}}) {
    // This `id` is the course's or source's and hides the lead's inside the loop.
    const auto id = fields.contains(key) ? as_whole(fields[key]) : std::nullopt;
    if (id && as_whole(current[key]) != id) require_record(db, table, *id);
  }
  if (fields.contains("phone")) fields["phone"] = normalise_lead_phone(fields["phone"].get<std::string>());
  if (fields.contains("next_action_at") && fields["next_action_at"].is_string())
    fields["next_action_at"] = instant_arg(fields["next_action_at"], "next_action_at");

  // The value follows a changed course unless the patch sets one itself. Moving from course 3 to
  // course 5 priced 900000 stores 900000; resending course 3, or clearing the course, leaves the
  // value alone.
  if (fields.contains("course_id") && !fields.contains("value")) {
    if (auto course = as_whole(fields["course_id"]); course && as_whole(current["course_id"]) != course)
      fields["value"] = query_int(db, "SELECT price FROM courses WHERE id = ?1", {*course});
  }
  // Added after the picked fields, so the update has a column to write even when the patch holds
  // only an owner or a stage.
  fields["updated_at"] = now_iso();
  update_row(db, "leads", id, fields);

  const auto actor = signed_in_user_id(ctx);
  // Tested by presence, since a null `owner_id` takes the owner away while a missing one changes
  // nothing. It runs after update_row and before the move, so a new owner's notice names the new
  // course but the old stage.
  if (patch.is_object() && patch.contains("owner_id")) assign_lead(db, id, as_whole(patch["owner_id"]), actor);
  // A stage move rescores the lead through its lead event; any other change is rescored here.
  bool moved = false;
  if (auto stage_key = arg_text(patch, "stage_key"))
    moved = move_lead(db, id, *stage_key, arg_text(patch, "lost_reason"), actor).changed;
  // `moved` is also false when the patch names the stage the lead is already in, so that case is
  // rescored here too.
  if (!moved) rescore_lead(db, id);
  emit_change_event(db, "lead.updated", id);
  return lead_by_id(db, id);
}

json add_lead_note(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  check_long_texts(args, {"body"});
  const std::string body = required_text(args, "body");
  // The result is dropped: the call is there to stop a note on a lead that does not exist before
  // an entry is written.
  lead_by_id(ctx.db, id);
  const int64_t entry =
      add_activity(ctx.db, id, signed_in_user_id(ctx), "note", std::nullopt, "Note", body, json::object());
  execute_sql(ctx.db, "UPDATE leads SET updated_at = ?1 WHERE id = ?2", {now_iso(), id});
  emit_change_event(ctx.db, "lead.updated", id);
  return query_row(ctx.db, std::string(ACTIVITY_SELECT) + " WHERE a.id = ?1", {entry});
}

}  // namespace crm
