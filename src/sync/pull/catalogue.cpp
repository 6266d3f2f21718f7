// The workspace settings document's sections as the centre keeps them, written back into
// the stages, sources, courses, users' goals and settings.
#include <set>

#include "db/lead_view.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/settings.h"
#include "db/text.h"
#include "sync/pull/detail/apply.h"
#include "sync/pull/detail/pulled_bounds.h"

namespace crm {

namespace {

// A field is taken only in the type of its column and within its bound, so that a malformed
// entry changes nothing rather than storing a wrong value or failing the whole pipeline.
enum class Kind { Text, Whole, WholeOrNull };

struct Field {
  const char* name;
  Kind kind;
  int64_t lo = INT64_MIN, hi = INT64_MAX;  // a whole number's bound
};

bool fits(const json& value, const Field& field) {
  switch (field.kind) {
    case Kind::Text:
      return value.is_string();
    case Kind::Whole:
      return pulled_whole_within(value, field.lo, field.hi).has_value();
    case Kind::WholeOrNull:
      return value.is_null() || pulled_whole_within(value, field.lo, field.hi).has_value();
  }
  return false;
}

void apply_looks(Db& db, const char* table, const json& data, const std::vector<Field>& fields) {
  if (!data.is_object() || data.empty()) return;
  const std::string find = std::string("SELECT id FROM ") + table + " WHERE key = ?1";
  // nlohmann's objects iterate by the byte order of their names.
  for (const auto& [key, entry] : data.items()) {
    if (!entry.is_object()) continue;
    json row = json::object();
    for (const Field& field : fields)
      if (entry.contains(field.name) && fits(entry[field.name], field)) row[field.name] = entry[field.name];
    if (row.empty()) continue;
    const std::optional<int64_t> id = as_whole(query_value(db, find, {key}));
    if (id) update_row(db, table, *id, row);
  }
}

void apply_courses(Db& db, const json& data) {
  // A section that is not a list is malformed: it switches nothing off.
  if (!data.is_array()) return;
  std::set<std::string> listed;
  for (const json& entry : data)
    if (entry.is_object() && entry.contains("name") && entry["name"].is_string())
      if (const std::string name = trim(entry["name"].get<std::string>()); !name.empty())
        listed.insert(lower_text(name));
  for (const json& entry : data) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
    const std::string name = trim(entry["name"].get<std::string>());
    if (name.empty()) continue;
    auto whole_or = [&](const char* key, int64_t fallback, int64_t lo, int64_t hi) {
      return entry.contains(key) ? pulled_whole_within(entry[key], lo, hi).value_or(fallback) : fallback;
    };
    const json row = {
        {"name", name},
        {"category", entry.contains("category") && entry["category"].is_string() ? entry["category"] : json("")},
        {"price", whole_or("price", 0, -kMaxMoney, kMaxMoney)},
        {"duration_months", whole_or("duration_months", 6, 0, kMaxCourseMonths)},
        {"level", entry.contains("level") ? entry["level"] : json(nullptr)},
        {"active", entry.contains("active") && entry["active"].is_boolean() ? entry["active"].get<bool>() : true}};
    const std::optional<int64_t> id =
        as_whole(query_value(db, "SELECT id FROM courses WHERE lower(name) = lower(?1)", {name}));
    if (id) update_row(db, "courses", *id, row);
    else insert_row(db, "courses", row);
  }
  for (const json& course : query_rows(db, "SELECT id, name FROM courses")) {
    const std::string name = course["name"].is_string() ? lower_text(course["name"].get<std::string>()) : "";
    if (!listed.count(name)) execute_sql(db, "UPDATE courses SET active = 0 WHERE id = ?1", {json_param(course["id"])});
  }
}

void apply_goals(Db& db, const json& data) {
  if (!data.is_object()) return;
  for (const auto& [reference, entry] : data.items()) {
    if (!entry.is_object()) continue;
    const std::optional<int64_t> daily =
        entry.contains("daily_call_goal") ? as_whole(entry["daily_call_goal"]) : std::nullopt;
    const std::optional<int64_t> monthly =
        entry.contains("monthly_enrol_goal") ? as_whole(entry["monthly_enrol_goal"]) : std::nullopt;
    if (!daily && !monthly) continue;
    execute_sql(db,
                "UPDATE users SET daily_call_goal = COALESCE(?1, daily_call_goal), monthly_enrol_goal = "
                "COALESCE(?2, monthly_enrol_goal) WHERE external_id = ?3",
                {opt_param(daily), opt_param(monthly), reference});
  }
}

// The working hours as the settings keep them: {from, to} texts.
bool working_hours_shape(const json& value) {
  return value.is_object() && value.contains("from") && value["from"].is_string() && value.contains("to") &&
         value["to"].is_string();
}

void apply_workspace(Db& db, const json& data) {
  if (!data.is_object()) return;
  // A value of the wrong shape keeps the one stored.
  if (data.contains("working_hours") && working_hours_shape(data["working_hours"]))
    put_setting(db, "working_hours", data["working_hours"]);
  if (data.contains("first_response_minutes")) {
    const std::optional<int64_t> minutes = as_whole(data["first_response_minutes"]);
    if (minutes && *minutes > 0) put_setting(db, "first_response_minutes", *minutes);
  }
}

}  // namespace

void apply_catalogue(Db& db, const std::string& section, const json& data) {
  if (section == "stages")
    apply_looks(
        db, "stages", data,
        {{"color", Kind::Text}, {"probability", Kind::Whole, 0, kMaxProbability}, {"sla_hours", Kind::WholeOrNull}});
  else if (section == "sources")
    apply_looks(db, "sources", data, {{"kind", Kind::Text}, {"monthly_cost", Kind::Whole, -kMaxMoney, kMaxMoney}});
  else if (section == "courses") apply_courses(db, data);
  else if (section == "goals") apply_goals(db, data);
  else if (section == "workspace") apply_workspace(db, data);
}

}  // namespace crm
