// The catalogue every lead points at: the pipeline's stages, the sources of enquiries and
// the courses. Everyone reads it; only leadership changes it. Deletion never leaves a
// lead without its stage, source or course, nor the pipeline without its fixed stages.
#include "core/desk.h"
#include "core/fields.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/records.h"
#include "db/session.h"

namespace crm {

namespace {

enum class Kind { Text, NullableText, Whole, NullableWhole, Flag };
using FieldKinds = std::vector<std::pair<const char*, Kind>>;

const FieldKinds kStageKinds = {{"name", Kind::Text},
                                {"kind", Kind::Text},
                                {"color", Kind::Text},
                                {"probability", Kind::Whole},
                                {"sla_hours", Kind::NullableWhole}};
const FieldKinds kSourceKinds = {
    {"name", Kind::Text}, {"kind", Kind::Text}, {"monthly_cost", Kind::Whole}, {"active", Kind::Flag}};
const FieldKinds kCourseKinds = {{"name", Kind::Text},          {"category", Kind::Text},
                                 {"price", Kind::Whole},        {"duration_months", Kind::Whole},
                                 {"level", Kind::NullableText}, {"active", Kind::Flag}};

std::vector<std::string> names_of(const FieldKinds& kinds) {
  std::vector<std::string> out;
  for (const auto& entry : kinds) out.emplace_back(entry.first);
  return out;
}

// Each field present must have its column's JSON type; a wrong one is refused, never stored.
void check_types(const json& fields, const FieldKinds& kinds) {
  for (const auto& [name, kind] : kinds) {
    auto it = fields.find(name);
    if (it == fields.end()) continue;
    const std::string field = std::string("`") + name + "`";
    const bool null_ok = kind == Kind::NullableText || kind == Kind::NullableWhole;
    if (null_ok && it->is_null()) continue;
    if ((kind == Kind::Text || kind == Kind::NullableText) && !it->is_string())
      throw invalid_error(field + " must be a text.");
    if ((kind == Kind::Whole || kind == Kind::NullableWhole) && !as_whole(*it))
      throw invalid_error(field + " must be a whole number.");
    if (kind == Kind::Flag && !it->is_boolean()) throw invalid_error(field + " must be true or false.");
  }
}

// The record's fields and the row it selects (none: a new row). An `id` of another
// form than a whole number is refused rather than taken as a new record.
std::pair<json, std::optional<int64_t>> record_fields(const json& args, const char* key, const FieldKinds& kinds) {
  const json record = args.is_object() && args.contains(key) ? args[key] : json(nullptr);
  json fields = pick_fields(record, names_of(kinds));
  // A number beyond the bound is refused as such, before its type.
  for (const char* money : {"price", "monthly_cost"}) check_money(fields, money);
  check_whole_range(fields, "duration_months", 0, kMaxCourseMonths);
  check_whole_range(fields, "probability", 0, kMaxProbability);
  check_types(fields, kinds);
  for (const auto& [name, kind] : kinds)
    if (kind == Kind::Text || kind == Kind::NullableText) check_text_length(fields, name, kMaxShortText);
  const json id = record.is_object() && record.contains("id") ? record["id"] : json(nullptr);
  const auto whole = as_whole(id);
  if (!whole && !id.is_null()) throw invalid_error("`id` must be a whole number.");
  return {std::move(fields), whole};
}

json get_catalog(OpContext& ctx, const json&) {
  json users = json::array();
  for (json& row : query_rows(ctx.db, "SELECT * FROM users ORDER BY (role = 'admin') DESC, id"))
    users.push_back(strip_password_hash(std::move(row)));
  return json{{"users", std::move(users)},
              {"stages", query_rows(ctx.db, "SELECT * FROM stages ORDER BY position, id")},
              {"sources", query_rows(ctx.db, "SELECT * FROM sources ORDER BY id")},
              {"courses", query_rows(ctx.db, "SELECT * FROM courses ORDER BY id")}};
}

// A stable key from a display name: ASCII letters and digits kept, every run of anything
// else one "_"; "item" when nothing is left.
std::string key_from_name(const std::string& name) {
  const std::string lower = lower_text(trim(name));
  std::string key;
  for (size_t i = 0; i < lower.size();) {
    const unsigned char c = static_cast<unsigned char>(lower[i]);
    size_t len = 1;
    if (c >= 0xF0) len = 4;
    else if (c >= 0xE0) len = 3;
    else if (c >= 0xC0) len = 2;
    const bool ascii_alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (ascii_alnum) key.push_back(static_cast<char>(c));
    else if (!key.empty() && key.back() != '_') key.push_back('_');
    i += len;
  }
  while (!key.empty() && key.back() == '_') key.pop_back();
  return key.empty() ? "item" : key;
}

// The key itself, or with "_2", "_3", ... appended: the first one the table does not hold.
// `table` is always one of the code's own table names.
std::string unique_key(Db& db, const std::string& table, const std::string& key) {
  std::string candidate = key;
  for (int n = 2; query_int(db, "SELECT COUNT(*) FROM " + table + " WHERE key = ?1", {candidate}) > 0; ++n)
    candidate = key + "_" + std::to_string(n);
  return candidate;
}

json save_stage(OpContext& ctx, const json& args) {
  auto [fields, id] = record_fields(args, "stage", kStageKinds);
  std::optional<std::string> kind;
  if (fields.contains("kind")) {
    const std::string given = trim(fields["kind"].get<std::string>());
    if (!given.empty() && given != "open" && given != "won" && given != "lost")
      throw invalid_error("A stage is open, won or lost.");
    // A blank kind counts as not given, so a stage never loses its kind.
    if (given.empty()) fields.erase("kind");
    else fields["kind"] = *(kind = given);
  }
  if (id) {
    update_row(ctx.db, "stages", *id, fields);
  } else {
    const json stage = args.is_object() && args.contains("stage") ? args["stage"] : json(nullptr);
    const auto name = arg_text(stage, "name");
    if (!name) throw invalid_error("A stage needs a name.");
    const std::string new_kind = kind.value_or("open");
    int64_t position = query_int(ctx.db, "SELECT COALESCE(MAX(position), 0) + 1 FROM stages");
    // A new open stage goes just before the first end stage; everything from there moves down.
    auto first_end =
        as_whole(query_row(ctx.db, "SELECT MIN(position) AS position FROM stages WHERE kind != 'open'")["position"]);
    if (first_end && new_kind == "open") {
      execute_sql(ctx.db, "UPDATE stages SET position = position + 1 WHERE position >= ?1", {*first_end});
      position = *first_end;
    }
    fields["key"] = unique_key(ctx.db, "stages", key_from_name(*name));
    fields["name"] = *name;
    fields["position"] = position;
    fields["kind"] = new_kind;
    id = insert_row(ctx.db, "stages", fields);
  }
  // The boards and lead lists show stage names and colours.
  emit_event(ctx.db, "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
  return query_row(ctx.db, "SELECT * FROM stages WHERE id = ?1", {*id});
}

json save_source(OpContext& ctx, const json& args) {
  auto [fields, id] = record_fields(args, "source", kSourceKinds);
  if (id) {
    update_row(ctx.db, "sources", *id, fields);
  } else {
    const json source = args.is_object() && args.contains("source") ? args["source"] : json(nullptr);
    const auto name = arg_text(source, "name");
    if (!name) throw invalid_error("A source needs a name.");
    fields["key"] = unique_key(ctx.db, "sources", key_from_name(*name));
    fields["name"] = *name;
    id = insert_row(ctx.db, "sources", fields);
  }
  return query_row(ctx.db, "SELECT * FROM sources WHERE id = ?1", {*id});
}

json save_course(OpContext& ctx, const json& args) {
  auto [fields, id] = record_fields(args, "course", kCourseKinds);
  if (id) {
    update_row(ctx.db, "courses", *id, fields);
  } else {
    const json course = args.is_object() && args.contains("course") ? args["course"] : json(nullptr);
    if (!arg_text(course, "name")) throw invalid_error("A course needs a name.");
    id = insert_row(ctx.db, "courses", fields);
  }
  return query_row(ctx.db, "SELECT * FROM courses WHERE id = ?1", {*id});
}

json reorder_stages(OpContext& ctx, const json& args) {
  const std::vector<int64_t> ids = arg_ids(args, "ids");
  for (size_t n = 0; n < ids.size(); ++n)
    execute_sql(ctx.db, "UPDATE stages SET position = ?1 WHERE id = ?2", {int64_t(n + 1), ids[n]});
  emit_event(ctx.db, "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
  return query_rows(ctx.db, "SELECT * FROM stages ORDER BY position, id");
}

json delete_entry(OpContext& ctx, const json& args) {
  const std::string table = required_text(args, "table");
  const int64_t id = required_int(args, "id");
  if (table == "sources") {
    const int64_t n = query_int(ctx.db, "SELECT COUNT(*) FROM leads WHERE source_id = ?1", {id});
    if (n >= 1) throw api_error("conflict", std::to_string(n) + " leads came from this source. Switch it off instead.");
  } else if (table == "courses") {
    const int64_t n = query_int(ctx.db, "SELECT COUNT(*) FROM leads WHERE course_id = ?1", {id});
    if (n >= 1)
      throw api_error("conflict", std::to_string(n) + " leads asked about this course. Switch it off instead.");
  } else if (table == "stages") {
    json stage = query_row(ctx.db, "SELECT * FROM stages WHERE id = ?1", {id});
    if (stage["key"].is_string() && stage["key"].get<std::string>() == "new")
      throw api_error("conflict", "New leads start in this stage, so it stays.");
    const int64_t n = query_int(ctx.db, "SELECT COUNT(*) FROM leads WHERE stage_id = ?1", {id});
    if (n >= 1) throw api_error("conflict", std::to_string(n) + " leads are in this stage. Move them first.");
    const std::string kind = stage["kind"].is_string() ? stage["kind"].get<std::string>() : "open";
    if (kind != "open" && query_int(ctx.db, "SELECT COUNT(*) FROM stages WHERE kind = ?1", {kind}) < 2)
      throw api_error("conflict", "The pipeline needs one stage for enrolled leads and one for lost ones.");
  } else {
    throw invalid_error("Only stages, sources and courses can be removed here.");
  }
  delete_row(ctx.db, table, id);
  emit_change_event(ctx.db, "lead.updated", std::nullopt);
  return nullptr;
}

}  // namespace

void add_catalog_arms(OpTable& arms) {
  arms["catalog.get"] = {.handler = get_catalog, .run = OpRun::reads};
  arms["catalog.save_stage"] = {save_stage, true};
  arms["catalog.save_source"] = {save_source, true};
  arms["catalog.save_course"] = {save_course, true};
  arms["catalog.reorder_stages"] = {reorder_stages, true};
  arms["catalog.delete"] = {delete_entry, true};
}

}  // namespace crm
