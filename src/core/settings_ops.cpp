// settings.get and settings.set: the effective settings, and leadership's patches merged
// into them key by key. Only keys with a built-in default can change here, never is_demo.
#include "core/desk.h"
#include "core/fields.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"

namespace crm {

namespace {

// Objects merge member by member; anything else (null and arrays included) replaces.
void merge_json(json& target, const json& patch) {
  if (target.is_object() && patch.is_object()) {
    for (auto it = patch.begin(); it != patch.end(); ++it) merge_json(target[it.key()], it.value());
    return;
  }
  target = patch;
}

std::string kind_word(const json& v) {
  if (v.is_string()) return "a text";
  if (v.is_boolean()) return "true or false";
  if (v.is_number()) return "a whole number";
  if (v.is_object()) return "an object";
  return "";
}

// A patched value must keep the JSON type of its default, member by member, so that the
// screens and the engine always read the kind of value they expect. Members without a
// default are not checked.
void check_type(const std::string& path, const json& value, const json& reference) {
  const std::string word = kind_word(reference);
  if (word.empty()) return;
  bool ok = false;
  if (reference.is_string()) ok = value.is_string();
  else if (reference.is_boolean()) ok = value.is_boolean();
  else if (reference.is_number()) ok = as_whole(value).has_value();
  else if (reference.is_object()) ok = value.is_object();
  if (!ok) throw invalid_error("`" + path + "` must be " + word + ".");
  if (reference.is_object())
    for (auto it = value.begin(); it != value.end(); ++it)
      if (auto ref = reference.find(it.key()); ref != reference.end())
        check_type(path + "." + it.key(), it.value(), *ref);
}

// Every text of a patched value, with or without a default, is a short one that a person types;
// the value whole is held to a long body's length, so that no setting grows without bound.
void check_texts(const std::string& path, const json& value) {
  if (value.is_string()) check_value_length(value, path, kMaxShortText);
  if (value.is_object())
    for (auto it = value.begin(); it != value.end(); ++it) check_texts(path + "." + it.key(), it.value());
  if (value.is_array())
    for (const json& item : value) check_texts(path, item);
}

json get_settings(OpContext& ctx, const json&) { return effective_settings(ctx.db); }

json save_settings(OpContext& ctx, const json& args) {
  const json current = effective_settings(ctx.db);
  const json patch = args.is_object() && args.contains("patch") ? args["patch"] : json(nullptr);
  if (!current.is_object() || !patch.is_object()) return effective_settings(ctx.db);
  const json defaults = settings_defaults();
  // nlohmann objects iterate their keys in ascending byte order.
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    const std::string& key = it.key();
    if (key == "is_demo" || !current.contains(key)) continue;
    check_type(key, it.value(), defaults[key]);
    check_texts(key, it.value());
    json value = current[key];
    merge_json(value, it.value());
    if (char_count(value.dump()) > kMaxLongText) throw too_long(key, kMaxLongText);
    put_setting(ctx.db, key, value);
  }
  return effective_settings(ctx.db);
}

}  // namespace

void add_settings_arms(OpTable& arms) {
  arms["settings.get"] = {.handler = get_settings, .run = OpRun::reads};
  arms["settings.set"] = {save_settings, true};
}

}  // namespace crm
