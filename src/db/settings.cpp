#include "db/settings.h"

#include <unordered_map>
#include <utility>

#include "db/members.h"

namespace crm {

json settings_defaults() {
  auto channel = [](const char* sender) { return json{{"enabled", true}, {"mode", "sandbox"}, {"sender", sender}}; };
  return json{
      {"centre_name", "Kelvara Academy"},
      {"branch", "Ruvorizod branch"},
      {"timezone", "Asia/Tashkent"},
      {"first_response_minutes", 5},
      {"working_hours", {{"from", "09:00"}, {"to", "20:00"}}},
      {"channels",
       {{"app", channel("Orrinvale app")}, {"sms", channel("KELVARA")}, {"email", channel("admissions@kelvara.uz")}}},
      {"demo_activity", false},
      {"demo_speed", 60},
      {"is_demo", false},
  };
}

std::optional<json> get_setting(Db& db, const std::string& key) {
  try {
    auto rows = query_rows(db, "SELECT value_json FROM settings WHERE key = ?1", {key});
    if (rows.empty()) return std::nullopt;
    return rows.front()["value"];
  } catch (const ApiError&) {
    return std::nullopt;
  }
}

void put_setting(Db& db, const std::string& key, const json& value) {
  const std::string text = value.dump();
  // The write empties the connection's settings caches, since its row hook cannot tell which
  // key changed. What they hold of the other keys stays true: they are put back, with this key
  // as a read now gives it, so that a value written on every new lead (the turn of the agents)
  // does not make the next reads of the settings read them all again.
  ConnectionCaches& before = db.caches();
  std::optional<json> all = std::exchange(before.effective_settings, std::nullopt);
  std::unordered_map<std::string, json> by_key = std::exchange(before.settings_by_key, {});
  execute_sql(db,
              "INSERT INTO settings (key, value_json) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value_json = "
              "excluded.value_json",
              {key, text});
  const json stored = json::parse(text);
  if (all && all->contains(key)) (*all)[key] = stored;
  by_key[key] = stored;
  ConnectionCaches& after = db.caches();
  after.effective_settings = std::move(all);
  after.settings_by_key = std::move(by_key);
}

namespace {

// Built once: every read that misses a stored key falls back on it.
const json& defaults() {
  static const json kept = settings_defaults();
  return kept;
}

// The effective settings kept on the connection (see ConnectionCaches), read when missing;
// null when the settings cannot be read, and then nothing is kept.
const json* kept_settings(Db& db) {
  std::optional<json>& cached = db.caches().effective_settings;
  if (cached) return &*cached;
  json out = defaults();
  std::vector<json> rows;
  try {
    rows = query_rows(db, "SELECT key, value_json FROM settings");
  } catch (const ApiError&) {
    return nullptr;
  }
  for (auto& row : rows) {
    if (!row["key"].is_string()) continue;
    const std::string key = row["key"].get<std::string>();
    if (out.contains(key)) out[key] = row["value"];
  }
  cached = std::move(out);
  return &*cached;
}

}  // namespace

json effective_settings(Db& db) {
  if (const json* kept = kept_settings(db)) return *kept;
  return defaults();
}

json effective_setting(Db& db, const std::string& key) {
  // Read by its key unless the settings are kept already: the engine pass reads a few keys.
  // What was read is kept by its key, since a lead's automations read the same keys again.
  ConnectionCaches& caches = db.caches();
  if (caches.effective_settings) {
    auto it = caches.effective_settings->find(key);
    if (it != caches.effective_settings->end()) return *it;
  }
  if (auto it = caches.settings_by_key.find(key); it != caches.settings_by_key.end()) return it->second;
  const auto fallback = [&] {
    auto it = defaults().find(key);
    return it == defaults().end() ? json() : *it;
  };
  std::vector<json> rows;
  try {
    rows = query_rows(db, "SELECT value_json FROM settings WHERE key = ?1", {key});
  } catch (const ApiError&) {
    return fallback();  // nothing is kept
  }
  json value = rows.empty() ? fallback() : rows.front()["value"];
  caches.settings_by_key[key] = value;
  return value;
}

bool setting_flag(Db& db, const std::string& key) {
  const json* kept = kept_settings(db);
  const json& s = kept ? *kept : defaults();
  auto it = s.find(key);
  return it != s.end() && it->is_boolean() && it->get<bool>();
}

int64_t demo_speed_factor(Db& db) {
  const json* kept = kept_settings(db);
  const json& s = kept ? *kept : defaults();
  const auto is_demo = s.find("is_demo");
  if (is_demo == s.end() || !(is_demo->is_boolean() && is_demo->get<bool>())) return 1;
  const auto found = s.find("demo_speed");
  if (found == s.end()) return 1;
  const json& speed = *found;
  if (!speed.is_number_integer()) return 1;
  if (speed.is_number_unsigned())
    return std::max<int64_t>(1, int64_t(std::min<uint64_t>(speed.get<uint64_t>(), INT64_MAX)));
  return std::max<int64_t>(1, speed.get<int64_t>());
}

std::optional<std::string> answer_language(Db& db, const json& args) {
  auto known = [](const std::string& v) { return v == "uz" || v == "ru" || v == "en"; };
  if (auto lang = arg_text(args, "lang"); lang && known(*lang)) return lang;
  if (auto ui = get_setting(db, "ui_language"); ui && ui->is_string() && known(ui->get<std::string>()))
    return ui->get<std::string>();
  return std::nullopt;
}

}  // namespace crm
