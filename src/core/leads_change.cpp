// Changes to one lead or many: stage moves, owners, bulk tags and deletion with
// everything that only the deleted leads owned.
#include <algorithm>
#include <set>

#include "core/desk.h"
#include "core/fields.h"
#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/tables.h"

namespace crm {

namespace {

// What a move needs of the lead before it: its stage's key and name (the desk's timeline
// entry names the stage it came from).
json lead_stage(Db& db, int64_t lead_id) {
  // The joined row gives the stage as it stands before the move, so this must run before
  // write_stage.
  auto row = query_optional_row(
      db,
      "SELECT s.key AS stage_key, s.name AS stage_name FROM leads l JOIN stages s ON s.id = l.stage_id WHERE l.id = ?1",
      {lead_id});
  if (!row) throw record_gone();
  return *row;
}

// The lead's stage columns, and its lost reason as the mover keeps it.
void write_stage(Db& db, int64_t lead_id, const json& stage, bool lost, const StageMoveBy& by, const std::string& at) {
  // `lost` describes the stage moved to, not the one left. In each case one instant goes to both
  // `stage_changed_at` and `updated_at`.
  switch (by.kind) {
    case StageMoveBy::Kind::Desk:
      // Reading `*by.reason` relies on move_lead having refused a desk move to a lost stage
      // without a reason. A move to any other stage clears the old reason.
      execute_sql(
          db, "UPDATE leads SET stage_id = ?1, stage_changed_at = ?2, updated_at = ?2, lost_reason = ?3 WHERE id = ?4",
          {json_param(stage["id"]), at, lost ? Param(*by.reason) : Param(nullptr), lead_id});
      return;
    case StageMoveBy::Kind::Call:
      // CASE without ELSE gives null, so the stored reason survives only when ?3 is 1, a lost
      // stage.
      execute_sql(db,
                  "UPDATE leads SET stage_id = ?1, stage_changed_at = ?2, updated_at = ?2, lost_reason = CASE WHEN ?3 "
                  "THEN lost_reason END WHERE id = ?4",
                  {json_param(stage["id"]), at, int64_t{lost}, lead_id});
      return;
    case StageMoveBy::Kind::Automation:
      execute_sql(db, "UPDATE leads SET stage_id = ?1, stage_changed_at = ?2, updated_at = ?2 WHERE id = ?3",
                  {json_param(stage["id"]), at, lead_id});
      return;
  }
}

}  // namespace

MoveResult move_lead(Db& db, int64_t lead_id, const std::string& stage_key, const StageMoveBy& by) {
  using Kind = StageMoveBy::Kind;
  // Taken before the write, because the old key and name go into the timeline entry and the
  // events.
  json lead = lead_stage(db, lead_id);
  const std::string old_key = as_text(lead["stage_key"]);
  // The desk answers with the lead as it is.
  if (old_key == stage_key) return {false, by.kind == Kind::Desk ? lead_by_id(db, lead_id) : json()};
  auto stage = query_optional_row(db, "SELECT * FROM stages WHERE key = ?1", {stage_key});
  if (!stage) throw invalid_error("There is no stage `" + stage_key + "`.");
  const bool lost = as_text((*stage)["kind"]) == "lost";
  // Only the desk is held to this. It comes after the same-stage return, so a lead already in that
  // lost stage needs no reason.
  if (by.kind == Kind::Desk && lost && !by.reason) throw invalid_error("Say why the lead was lost.");

  // An automation's move carries the step's own instant, so the lead's stage time matches the step
  // and not the moment this code ran.
  const std::string now = by.kind == Kind::Automation ? by.at : now_iso();
  write_stage(db, lead_id, *stage, lost, by, now);
  const std::string new_name = as_text((*stage)["name"]);
  const std::string title = "Moved to " + new_name;
  json change = {{"from", old_key}, {"to", stage_key}};
  if (by.kind == Kind::Automation) {
    change["automation_id"] = by.automation_id;
    // The entry has no user; `automation_id` in its details tells who moved the lead. Returning
    // here skips both the change event and the lead event below.
    add_activity(db, lead_id, std::nullopt, "stage", std::nullopt, title, "", change);
    return {true, json()};
  }
  if (by.kind == Kind::Call) {
    add_activity(db, lead_id, by.actor, "stage", std::nullopt, title, "", change);
    emit_event(db, "lead.updated", title, "", lead_id, std::nullopt, false, change);
  } else {
    add_activity(db, lead_id, by.actor, "stage", std::nullopt, title, lost ? *by.reason : "",
                 {{"from", old_key}, {"to", stage_key}, {"from_name", lead["stage_name"]}, {"to_name", new_name}});
    emit_event(db, "lead.updated", "", "", lead_id, std::nullopt, false, {{"from", old_key}, {"stage_key", stage_key}});
  }
  // Raised after the stage is written, since the rescoring it sets off has to read the new stage.
  // The desk's view is read after that, so it shows the new score.
  raise_lead_event(db, LeadEvent{LeadEvent::Kind::StageChanged, lead_id, old_key, stage_key, std::nullopt});
  return {true, by.kind == Kind::Desk ? lead_by_id(db, lead_id) : json()};
}

bool assign_lead(Db& db, int64_t lead_id, std::optional<int64_t> owner, const AssignBy& by) {
  // An automation's step has found the lead without an owner already.
  const bool by_automation = by.automation_id.has_value();
  const std::optional<int64_t> actor = by.actor;
  json lead;
  std::optional<int64_t> previous;
  // Only a person's change reads the lead first. Equal owners, including none and none, end here
  // with no write or entry; an automation's step gets no such comparison.
  if (!by_automation) {
    lead = lead_by_id(db, lead_id);
    previous = as_whole(lead["owner_id"]);
    if (previous == owner) return false;
  }
  std::string owner_name;
  if (owner) {
    // Looked up before the update, so an unknown or inactive person is refused with the lead
    // untouched.
    auto name = query_optional_row(db, "SELECT full_name FROM users WHERE id = ?1 AND active = 1", {*owner});
    if (!name) throw invalid_error("That person is not on the team.");
    owner_name = as_text((*name)["full_name"]);
  }
  execute_sql(db, "UPDATE leads SET owner_id = ?1, updated_at = ?2 WHERE id = ?3",
              {opt_param(owner), by_automation ? by.at : now_iso(), lead_id});
  const json change = by_automation ? json{{"to", opt_json(owner)}, {"automation_id", *by.automation_id}}
                                    : json{{"from", opt_json(previous)}, {"to", opt_json(owner)}};
  add_activity(db, lead_id, actor, "owner", std::nullopt, owner ? "Assigned to " + owner_name : "Unassigned", "",
               change);
  if (by_automation) return true;
  // A missing actor differs from any owner, so that owner is told. Someone who takes a lead
  // themselves, or removes its owner, causes only a plain change event.
  if (owner && actor != owner) {
    // The body joins stage and course, as in "New · English"; with one of them empty it is the
    // other alone, without the dot.
    std::string body = as_text(lead["stage_name"]);
    if (const std::string course = as_text(lead["course_name"]); !course.empty())
      body += body.empty() ? course : " · " + course;
    emit_event(db, "lead.updated", "A lead was assigned to you: " + as_text(lead["full_name"]), body, lead_id, owner,
               true, {{"owner_id", *owner}});
  } else {
    emit_change_event(db, "lead.updated", lead_id);
  }
  return true;
}

// Both columns take the same instant, and `at` is written without comparing it with the stored
// last contact.
void mark_lead_contacted(Db& db, int64_t lead_id, const std::string& at) {
  execute_sql(db, "UPDATE leads SET last_contact_at = ?1, updated_at = ?1 WHERE id = ?2", {at, lead_id});
}

void mark_lead_updated(Db& db, int64_t lead_id, const std::string& at) {
  execute_sql(db, "UPDATE leads SET updated_at = ?1 WHERE id = ?2", {at, lead_id});
}

// Replaces the whole list, so a caller adding one tag must pass the old ones too.
void set_lead_tags(Db& db, int64_t lead_id, const json& tags, const std::string& at) {
  execute_sql(db, "UPDATE leads SET tags_json = ?1, updated_at = ?2 WHERE id = ?3", {tags.dump(), at, lead_id});
}

// Three statements are prepared once and reused, since a pass over many leads may need any of the
// three column choices.
LeadScores::LeadScores(Db& db)
    : both_(db, "UPDATE leads SET score = ?1, temperature = ?2 WHERE id = ?3", RowCursor::Unbound{}),
      score_(db, "UPDATE leads SET score = ?1 WHERE id = ?2", RowCursor::Unbound{}),
      temperature_(db, "UPDATE leads SET temperature = ?1 WHERE id = ?2", RowCursor::Unbound{}) {}

void LeadScores::store(int64_t lead_id, std::optional<int64_t> score, const std::optional<std::string>& temperature) {
  // Each branch binds every parameter of its statement, so nothing bound for an earlier lead
  // carries over.
  if (score && temperature) {
    both_.bind(1, *score);
    both_.bind(2, *temperature);
    both_.bind(3, lead_id);
    both_.run();
  } else if (score) {
    score_.bind(1, *score);
    score_.bind(2, lead_id);
    score_.run();
  } else if (temperature) {
    temperature_.bind(1, *temperature);
    temperature_.bind(2, lead_id);
    temperature_.run();
  }
}

json move_lead_op(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  const std::string key = required_text(args, "stage_key");
  check_short_texts(args, {"lost_reason"});
  return move_lead(ctx.db, id, key, arg_text(args, "lost_reason"), signed_in_user_id(ctx)).lead;
}

json bulk_move_leads(OpContext& ctx, const json& args) {
  const std::string key = required_text(args, "stage_key");
  check_short_texts(args, {"lost_reason"});
  // The fallback lets a bulk move to a lost stage pass move_lead's check. For other stages
  // write_stage stores null instead.
  const std::string reason = arg_text(args, "lost_reason").value_or("Closed in a bulk update");
  const auto actor = signed_in_user_id(ctx);
  int64_t changed = 0;
  // Leads already in the stage, and repeated ids, are not counted. A missing lead throws and ends
  // the loop, unlike in tag_leads.
  for (int64_t id : arg_ids(args, "ids"))
    if (move_lead(ctx.db, id, key, reason, actor).changed) ++changed;
  return json{{"changed", changed}};
}

json assign_leads(OpContext& ctx, const json& args) {
  check_field_type(args, "owner_id", FieldType::NullableWhole);
  const auto owner = arg_int(args, "owner_id");
  const auto actor = signed_in_user_id(ctx);
  int64_t changed = 0;
  for (int64_t id : arg_ids(args, "ids"))
    if (assign_lead(ctx.db, id, owner, actor)) ++changed;
  return json{{"changed", changed}};
}

namespace {

bool same_ascii_case(const std::string& a, const std::string& b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // Sizes are compared first because std::equal reads as many bytes of `b` as `a` has. "VIP"
  // equals "vip", but letters outside A to Z must match byte for byte.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

json tag_leads(OpContext& ctx, const json& args) {
  check_short_texts(args, {"tag"});
  const std::string tag = required_text(args, "tag");
  int64_t changed = 0;
  for (int64_t id : arg_ids(args, "ids")) {
    auto row = query_optional_row(ctx.db, "SELECT tags_json FROM leads WHERE id = ?1", {id});
    if (!row) continue;
    std::vector<std::string> tags = text_items((*row)["tags"]);
    // A lead that has the tag in another ASCII case keeps its spelling and is not counted.
    if (std::any_of(tags.begin(), tags.end(), [&](const std::string& t) { return same_ascii_case(t, tag); })) continue;
    tags.push_back(tag);
    update_row(ctx.db, "leads", id, {{"tags", tags}, {"updated_at", now_iso()}});
    ++changed;
  }
  // One event without a lead id covers the whole batch, and none is sent when no lead changed.
  if (changed > 0) emit_change_event(ctx.db, "lead.updated", std::nullopt);
  return json{{"changed", changed}};
}

json delete_leads(OpContext& ctx, const json& args) {
  std::vector<int64_t> ids;
  std::set<int64_t> seen;
  // Repeated ids are dropped and the given order is kept, so an id cannot turn up again in a later
  // batch.
  for (int64_t id : arg_ids(args, "ids"))
    if (seen.insert(id).second) ids.push_back(id);
  if (ids.empty()) return json{{"changed", 0}};
  // Batches keep every statement well inside SQLite's limit on parameters.
  constexpr size_t kBatch = 500;
  int64_t changed = 0;
  // With 1200 ids the batches hold 500, 500 and 200; std::min stops the last one at the end of the
  // list.
  for (size_t i = 0; i < ids.size(); i += kBatch) {
    std::vector<int64_t> batch(ids.begin() + i, ids.begin() + std::min(ids.size(), i + kBatch));
    changed += forget_leads(ctx.db, batch);
  }
  emit_change_event(ctx.db, "lead.updated", std::nullopt);
  return json{{"changed", changed}};
}

json lead_duplicates(OpContext& ctx, const json& args) {
  // No lead is left out, so a saved lead's own phone finds that lead as well. A missing phone
  // becomes empty text, whose key is too short to match.
  return find_duplicates(ctx.db, arg_text(args, "phone").value_or(""), std::nullopt);
}

Answer list_leads_op(OpContext& ctx, const json& args) { return list_leads(ctx.db, args); }

}  // namespace crm
