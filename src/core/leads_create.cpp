// Every enquiry becomes a lead here: a single new lead (announced to its owner and the
// automations) or a sheet of imported ones (quiet, with one summary event).
#include <algorithm>
#include <unordered_set>

#include "core/desk.h"
#include "core/fields.h"
#include "core/leads.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/schema.h"

namespace crm {

namespace {

json text_or_null(const json& lead, const char* key) {
  auto v = arg_text(lead, key);
  return v ? json(*v) : json(nullptr);
}

json whole_or_null(const json& lead, const char* key) {
  auto v = arg_int(lead, key);
  return v ? json(*v) : json(nullptr);
}

// What each field of a lead object holds when it is there; null counts as absent.
const std::pair<const char*, FieldType> LEAD_INPUT_TYPES[] = {
    {"phone", FieldType::NullableText},
    {"email", FieldType::NullableText},
    {"contact_kind", FieldType::NullableText},
    {"student_name", FieldType::NullableText},
    {"student_age", FieldType::NullableWhole},
    {"school", FieldType::NullableText},
    {"district", FieldType::NullableText},
    {"course_id", FieldType::NullableWhole},
    {"source_id", FieldType::NullableWhole},
    {"stage_key", FieldType::NullableText},
    {"owner_id", FieldType::NullableWhole},
    {"language", FieldType::NullableText},
    {"tags", FieldType::NullableTextList},
    {"note", FieldType::NullableText},
    {"app_installed", FieldType::NullableBoolean},
    {"consent_sms", FieldType::NullableBoolean},
    {"consent_email", FieldType::NullableBoolean},
    {"external_id", FieldType::NullableText},
    {"imported", FieldType::NullableBoolean},
};

// Refuses a lead object whose fields have the wrong type or name records that are not there.
void check_lead_input(Db& db, const json& lead) {
  for (const auto& [name, type] : LEAD_INPUT_TYPES) check_field_type(lead, name, type);
  // A value with a fraction still counts as absent (the course's price); only a number is one.
  if (lead.is_object())
    if (auto it = lead.find("value"); it != lead.end() && !it->is_null() && !it->is_number())
      throw invalid_error("`value` must be a whole number.");
  if (auto owner = arg_int(lead, "owner_id")) require_team_member(db, *owner);
  if (auto course = arg_int(lead, "course_id")) require_record(db, "courses", *course);
  if (auto source = arg_int(lead, "source_id")) require_record(db, "sources", *source);
}

bool flag(const json& lead, const char* key, bool fallback) {
  if (!lead.is_object()) return fallback;
  auto it = lead.find(key);
  return it != lead.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

int64_t create_lead(Db& db, const json& lead, std::optional<int64_t> actor, bool announce) {
  const auto full_name = arg_text(lead, "full_name");
  if (!full_name) throw invalid_error("A lead needs a name.");
  check_lead_input(db, lead);
  const int64_t stage_id = stage_id_by_key(db, arg_text(lead, "stage_key").value_or("new"));

  const auto course_id = arg_int(lead, "course_id");
  const auto source_id = arg_int(lead, "source_id");
  const auto owner_id = arg_int(lead, "owner_id");
  int64_t value = 0;
  if (auto v = arg_int(lead, "value"); v && *v >= 1) value = *v;
  else if (course_id) value = query_int(db, "SELECT price FROM courses WHERE id = ?1", {*course_id});

  const std::string now = now_iso();
  std::string created_at = now;
  if (lead.is_object() && lead.contains("created_at") && !lead["created_at"].is_null())
    created_at = instant_arg(lead["created_at"], "created_at");

  json tags = json::array();
  if (lead.is_object() && lead.contains("tags"))
    for (const std::string& t : collect_json_texts(lead["tags"])) tags.push_back(t);

  json row = {
      {"full_name", *full_name},
      {"phone", normalise_lead_phone(arg_text(lead, "phone").value_or(""))},
      {"email", text_or_null(lead, "email")},
      {"contact_kind", arg_text(lead, "contact_kind").value_or("parent")},
      {"student_name", text_or_null(lead, "student_name")},
      {"student_age", whole_or_null(lead, "student_age")},
      {"school", text_or_null(lead, "school")},
      {"district", text_or_null(lead, "district")},
      {"course_id", whole_or_null(lead, "course_id")},
      {"source_id", whole_or_null(lead, "source_id")},
      {"stage_id", stage_id},
      {"owner_id", whole_or_null(lead, "owner_id")},
      {"value", value},
      {"language", arg_text(lead, "language").value_or("uz")},
      {"tags", tags},
      {"note", arg_text(lead, "note").value_or("")},
      {"app_installed", flag(lead, "app_installed", false)},
      {"consent_sms", flag(lead, "consent_sms", true)},
      {"consent_email", flag(lead, "consent_email", true)},
      {"do_not_contact", false},
      {"external_id", text_or_null(lead, "external_id")},
      {"score", 50},
      {"temperature", "warm"},
      {"created_at", created_at},
      {"stage_changed_at", created_at},
      {"updated_at", now},
  };
  const int64_t id = insert_row(db, "leads", row);

  std::vector<std::string> names;
  std::optional<std::string> source_name;
  if (source_id) source_name = query_text(db, "SELECT name FROM sources WHERE id = ?1", {*source_id});
  if (source_name) names.push_back(*source_name);
  if (course_id)
    if (auto course_name = query_text(db, "SELECT name FROM courses WHERE id = ?1", {*course_id}))
      names.push_back(*course_name);

  add_activity_at(db, id, actor, "created", std::nullopt, "Lead created", source_name ? "From " + *source_name : "",
                  json::object(), created_at);
  if (!announce) return id;

  std::string body;
  for (size_t i = 0; i < names.size(); ++i) body += (i ? " · " : "") + names[i];
  // Nobody is told of a lead they created for themselves.
  const bool notify = !(actor && owner_id && *actor == *owner_id);
  emit_event(db, "lead.created", "New lead: " + *full_name, body, id, owner_id, notify, {{"lead_id", id}});
  raise_lead_event(db, LeadEvent{LeadEvent::Kind::Created, id, "", "", std::nullopt});
  return id;
}

int64_t intake_lead(Db& db, const json& lead, std::optional<int64_t> actor) {
  if (!flag(lead, "imported", false)) return create_lead(db, lead, actor, true);
  const int64_t id = create_lead(db, lead, actor, false);
  rescore_lead(db, id);
  emit_event(db, "lead.created", "Imported: " + arg_text(lead, "full_name").value_or(""), "", id, std::nullopt, false,
             {{"imported", true}, {"lead_id", id}});
  return id;
}

json add_lead(OpContext& ctx, const json& args) {
  const json lead = args.is_object() && args.contains("lead") ? args["lead"] : json(nullptr);
  const int64_t id = intake_lead(ctx.db, lead, signed_in_user_id(ctx));
  json view = lead_by_id(ctx.db, id);
  const std::string phone = view["phone"].is_string() ? view["phone"].get<std::string>() : "";
  return json{{"duplicates", find_duplicates(ctx.db, phone, id)}, {"lead", std::move(view)}};
}

json import_lead_rows(OpContext& ctx, const json& args) {
  const json rows = args.is_object() && args.contains("rows") && args["rows"].is_array() ? args["rows"] : json::array();
  const auto actor = signed_in_user_id(ctx);
  int64_t created = 0, skipped = 0;
  // The keys of this sheet's leads so far; the register's are found through the index of
  // the phone key (leads_phone_key), so a large sheet costs one lookup per row.
  std::unordered_set<std::string> keys;
  const std::string known_sql = std::string("SELECT EXISTS (SELECT 1 FROM leads l WHERE ") + PHONE_KEY_SQL + " = ?1)";
  // Every new lead comes after the newest one now; those are searched and scored in one pass
  // each once the sheet is in. The pause lasts only inside this savepoint.
  in_transaction(ctx.db, [&] {
    const int64_t newest_before = query_int(ctx.db, "SELECT COALESCE(MAX(id), 0) FROM leads");
    if (!rows.empty()) pause_search_index(ctx.db);
    for (const json& row : rows) {
      const std::string key = phone_key(arg_text(row, "phone").value_or(""));
      bool known = false;
      if (key.size() >= 7) known = keys.count(key) > 0 || query_int(ctx.db, known_sql, {key}) > 0;
      if (!arg_text(row, "full_name") || known) {
        ++skipped;
        continue;
      }
      create_lead(ctx.db, row, actor, false);
      keys.insert(key);
      ++created;
    }
    if (!rows.empty()) resume_search_index(ctx.db, newest_before);
    if (created > 0) rescore_leads_after(ctx.db, newest_before);
  });
  if (created > 0)
    emit_event(ctx.db, "lead.created", std::to_string(created) + " leads imported", "", std::nullopt, std::nullopt,
               false, {{"imported", created}});
  return json{{"created", created}, {"skipped", skipped}};
}

}  // namespace crm
