// The desk's library: message templates (one per channel, filled for one family) and
// call scripts with their steps, objections and use figures.
#include <algorithm>
#include <map>

#include "core/library.h"

#include "core/desk.h"
#include "core/fields.h"
#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/rows.h"
#include "db/session.h"

namespace crm {

namespace {

const std::vector<std::string> TEMPLATE_FIELDS = {"name", "channel", "category", "subject", "body", "language"};
const std::vector<std::string> SCRIPT_FIELDS = {"name", "purpose", "description", "language", "active"};
// Begins with a blank because it is appended directly to a statement; any channel other than app
// and sms sorts last, and id settles ties.
const char* const TEMPLATE_ORDER = " ORDER BY CASE channel WHEN 'app' THEN 0 WHEN 'sms' THEN 1 ELSE 2 END, id";

// --- templates ---

Answer list_templates(OpContext& ctx, const json& args) {
  // The channel is not checked against the known ones here: an unknown one matches no row and
  // gives an empty list.
  if (auto channel = arg_text(args, "channel"))
    return written_rows(ctx.db, std::string("SELECT * FROM templates WHERE channel = ?1") + TEMPLATE_ORDER, {*channel});
  return written_rows(ctx.db, std::string("SELECT * FROM templates") + TEMPLATE_ORDER);
}

json template_row(Db& db, int64_t id) { return query_row(db, "SELECT * FROM templates WHERE id = ?1", {id}); }

json save_template(OpContext& ctx, const json& args) {
  const json& given = member_or_null(args, "template");
  json record = pick_fields(given, TEMPLATE_FIELDS);
  // A subject of blanks alone becomes null, so that render_template later reports no subject at
  // all instead of an empty one. The trimmed copy serves the test only: a subject with text keeps
  // its outer blanks.
  if (record.contains("subject") && record["subject"].is_string() && trim(record["subject"].get<std::string>()).empty())
    record["subject"] = nullptr;
  // Tested whenever the key is present, so an update cannot set the channel to null either. A
  // missing channel passes here and is caught further down for a new template.
  if (record.contains("channel")) {
    const json& c = record["channel"];
    if (!(c.is_string() && (c == "app" || c == "sms" || c == "email")))
      throw invalid_error("A template is for the Orrinvale app, SMS or e-mail.");
  }
  for (const char* f : {"name", "category", "body", "language"}) check_field_type(record, f, FieldType::Text);
  check_field_type(record, "subject", FieldType::NullableText);
  check_short_texts(record, {"name", "category", "language", "subject"});
  check_long_texts(record, {"body"});
  record["updated_at"] = now_iso();

  if (auto id = arg_int(given, "id")) {
    template_row(ctx.db, *id);
    TEMPLATE_ROWS.store(ctx.db, *id, record);
    return template_row(ctx.db, *id);
  }
  // An update has returned by now and may carry only the fields that change; a new template must
  // bring all three.
  if (!arg_text(record, "name") || !arg_text(record, "body") || !arg_text(record, "channel"))
    throw invalid_error("A template needs a name, a channel and a text.");
  return template_row(ctx.db, TEMPLATE_ROWS.store(ctx.db, std::nullopt, record));
}

json delete_template(OpContext& ctx, const json& args) {
  TEMPLATE_ROWS.remove(ctx.db, required_int(args, "id"));
  return nullptr;
}

// Text sent with the call wins over the stored template, separately for subject and body, so one
// may come from each. A body sent as an empty string still counts as sent; with neither source the
// body stays empty.
json render_template(OpContext& ctx, const json& args) {
  const int64_t lead_id = required_int(args, "lead_id");
  json tpl;
  if (auto tid = arg_int(args, "template_id")) tpl = template_row(ctx.db, *tid);
  std::optional<std::string> subject = arg_text(args, "subject");
  // tpl stays null when no template_id was given, hence the is_object test before a member is
  // read.
  if (!subject && tpl.is_object() && tpl["subject"].is_string()) subject = tpl["subject"].get<std::string>();
  std::string body;
  if (const json& b = member_or_null(args, "body"); b.is_string()) body = b.get<std::string>();
  else if (tpl.is_object() && tpl["body"].is_string()) body = tpl["body"].get<std::string>();

  const auto me = signed_in_user_id(ctx);
  // Stays null when there is no subject, so the caller can tell that from an empty one.
  json filled_subject = nullptr;
  if (subject) filled_subject = fill_template(ctx.db, *subject, lead_id, me);
  const std::string filled_body = fill_template(ctx.db, body, lead_id, me);
  return json{{"body", filled_body}, {"subject", filled_subject}};
}

}  // namespace

// One pass over the calls gives the figures of every script that has calls with an outcome. Each
// IN test yields 0 or 1, so SUM counts the matches. "used" takes in any outcome, while the success
// rate is measured against the answered calls only.
ScriptStats script_stats(Db& db) {
  ScriptStats stats;
  for (const json& row : query_rows(
           db,
           "SELECT script_id, COUNT(*) AS used, SUM(outcome IN ('interested', 'trial_booked', 'enrolled', 'callback', "
           "'not_interested')) AS answered, SUM(outcome IN ('interested', 'trial_booked', 'enrolled')) AS good FROM "
           "calls WHERE script_id IS NOT NULL AND outcome IS NOT NULL GROUP BY script_id")) {
    const auto id = as_whole(row["script_id"]);
    if (!id) continue;
    const int64_t answered = json_to_int(row["answered"]);
    const int64_t good = json_to_int(row["good"]);
    // With 1 good call of 8 answered, (200 + 8) / 16 gives 13 for an exact 12.5. With none
    // answered the division is skipped and the rate keeps its default.
    ScriptFigures f;
    f.used = json_to_int(row["used"]);
    // Nearest whole percent, halves up (both counts are never negative).
    if (answered >= 1) f.success_rate = (good * 200 + answered) / (2 * answered);
    stats[*id] = f;
  }
  return stats;
}

// A script without counted calls is missing from the map and gets the defaults of ScriptFigures,
// so both keys are present in every answer.
json add_script_stats(json script, const ScriptStats& stats) {
  ScriptFigures f;
  if (auto id = as_whole(script["id"])) {
    auto it = stats.find(*id);
    if (it != stats.end()) f = it->second;
  }
  script["usage_count"] = f.used;
  script["success_rate"] = f.success_rate;
  return script;
}

// Gives every item an id that is unique within its list and keeps the order. The first item to
// claim an id keeps it, trimmed; a blank, missing or repeated one is replaced. Anything but an
// array yields an empty list, and a null item becomes an object holding just its id.
json normalise_script_items(const json& value, const std::string& prefix) {
  json out = json::array();
  if (!value.is_array()) return out;
  std::vector<std::string> accepted;
  auto taken = [&](const std::string& id) { return std::find(accepted.begin(), accepted.end(), id) != accepted.end(); };
  for (json item : value) {
    if (item.is_null()) item = json::object();
    if (!item.is_object()) throw invalid_error("Each step and each objection of a script must be an object.");
    std::string id = item.contains("id") && item["id"].is_string() ? trim(item["id"].get<std::string>()) : "";
    if (id.empty() || taken(id)) {
      // Numbering starts at the item's own position and skips ids already taken: after a first
      // item "s2", a second without an id tries "s2" and gets "s3". A later item that brings "s3"
      // itself is then renumbered to "s4".
      for (size_t n = accepted.size() + 1;; ++n) {
        id = prefix + std::to_string(n);
        if (!taken(id)) break;
      }
    }
    accepted.push_back(id);
    item["id"] = id;
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

json script_row(Db& db, int64_t id) { return query_row(db, "SELECT * FROM scripts WHERE id = ?1", {id}); }

json get_script(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  return add_script_stats(script_row(ctx.db, id), script_stats(ctx.db));
}

json list_scripts(OpContext& ctx, const json&) {
  const ScriptStats stats = script_stats(ctx.db);
  json out = json::array();
  for (json& row : query_rows(ctx.db, "SELECT * FROM scripts ORDER BY active DESC, id"))
    out.push_back(add_script_stats(std::move(row), stats));
  return out;
}

json save_script(OpContext& ctx, const json& args) {
  const json& given = member_or_null(args, "script");
  json record = pick_fields(given, SCRIPT_FIELDS);
  for (const char* f : {"name", "purpose", "description", "language"}) check_field_type(record, f, FieldType::Text);
  check_field_type(record, "active", FieldType::Boolean);
  check_short_texts(record, {"name", "purpose", "description", "language"});
  // value() throws on anything but an object, so the texts are checked only when one was given; an
  // absent list is checked as null.
  if (given.is_object()) {
    check_item_texts(given.value("steps", json()), {"id", "title", "kind"}, {"say", "tip", "expects", "client_says"});
    check_item_texts(given.value("objections", json()), {"id", "trigger"}, {"reply", "tip"});
  }
  // An absent list is left out of the record, while one sent as null is written as an empty array.
  if (given.is_object() && given.contains("steps")) record["steps"] = normalise_script_items(given["steps"], "s");
  if (given.is_object() && given.contains("objections"))
    record["objections"] = normalise_script_items(given["objections"], "o");
  record["updated_at"] = now_iso();

  if (auto id = arg_int(given, "id")) {
    SCRIPT_ROWS.store(ctx.db, *id, record);
    return get_script(ctx, {{"id", *id}});
  }
  if (!arg_text(record, "name")) throw invalid_error("A script needs a name.");
  // The new id goes straight to get_script, so creating and updating answer alike: the row read
  // back, with its figures.
  return get_script(ctx, {{"id", SCRIPT_ROWS.store(ctx.db, std::nullopt, record)}});
}

json delete_script(OpContext& ctx, const json& args) {
  SCRIPT_ROWS.remove(ctx.db, required_int(args, "id"));
  return nullptr;
}

}  // namespace

// The addition happens inside the statement, so no count is read first and written back; an id
// without a row changes nothing.
void count_template_use(Db& db, int64_t template_id) {
  execute_sql(db, "UPDATE templates SET usage_count = usage_count + 1 WHERE id = ?1", {template_id});
}

const RowStore TEMPLATE_ROWS{"templates"};
const RowStore SCRIPT_ROWS{"scripts"};

// The order of the tests matters: the early stage keys win over the kind, so "new" gives
// "first_call" even when the kind is "lost", whereas "enrolled" with kind "lost" gives "win_back".
// A won stage under another key has no purpose.
std::optional<std::string> script_purpose_for_stage(const std::string& key, const std::string& kind) {
  if (key == "new" || key == "contacted") return "first_call";
  if (key == "qualified") return "trial_invite";
  if (key == "trial" || key == "application-ready") return "follow_up";
  if (key == "negotiation") return "payment";
  if (kind == "lost") return "win_back";
  if (key == "enrolled" && kind == "won") return "payment";
  return std::nullopt;
}

namespace {

// The script is chosen in three steps: the one asked for, then the active one with the lowest id
// for the purpose of the lead's stage, then any script, active ones first. An asked id that does
// not exist falls through to the next step instead of failing.
json script_for_lead(OpContext& ctx, const json& args) {
  const int64_t lead_id = required_int(args, "lead_id");
  const json lead = lead_by_id(ctx.db, lead_id);
  std::optional<json> script;
  if (auto sid = arg_int(args, "script_id"))
    script = query_optional_row(ctx.db, "SELECT * FROM scripts WHERE id = ?1", {*sid});
  if (!script) {
    // A stage value that is not text becomes an empty string, which matches no purpose.
    auto text = [&](const char* k) { return lead[k].is_string() ? lead[k].get<std::string>() : std::string(); };
    if (auto purpose = script_purpose_for_stage(text("stage_key"), text("stage_kind")))
      script = query_optional_row(ctx.db, "SELECT * FROM scripts WHERE purpose = ?1 AND active = 1 ORDER BY id LIMIT 1",
                                  {*purpose});
  }
  if (!script) script = query_optional_row(ctx.db, "SELECT * FROM scripts ORDER BY active DESC, id LIMIT 1");
  if (!script) throw api_error("not_found", "There are no call scripts yet. Write one under Templates & scripts.");
  json out = add_script_stats(std::move(*script), script_stats(ctx.db));
  const auto me = signed_in_user_id(ctx);
  // Filling changes only the copy being returned; the ids and kinds of the steps are not among the
  // filled fields.
  fill_record_fields(ctx.db, out["steps"], {"title", "say", "tip", "expects", "client_says"}, lead_id, me);
  fill_record_fields(ctx.db, out["objections"], {"trigger", "reply", "tip"}, lead_id, me);
  return out;
}

}  // namespace

void add_library_arms(OpTable& arms) {
  arms["templates.list"] = {.handler = list_templates, .run = OpRun::reads};
  arms["templates.save"] = {save_template};
  arms["templates.delete"] = {delete_template};
  arms["templates.render"] = {render_template};
  arms["scripts.list"] = {.handler = list_scripts, .run = OpRun::reads};
  arms["scripts.get"] = {get_script};
  arms["scripts.save"] = {save_script, true};
  arms["scripts.delete"] = {delete_script, true};
  arms["scripts.for_lead"] = {script_for_lead};
}

}  // namespace crm
