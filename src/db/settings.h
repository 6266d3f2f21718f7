// Workspace settings: one row per key in `settings`, read through built-in defaults.
#pragma once
#include <optional>
#include <string>

#include "db/sql.h"

namespace crm {

json settings_defaults();
// The stored value, or nullopt (also when the read fails).
std::optional<json> get_setting(Db& db, const std::string& key);
void put_setting(Db& db, const std::string& key, const json& value);
// The defaults with the stored values of their keys laid over them, per top-level key.
json effective_settings(Db& db);
bool setting_flag(Db& db, const std::string& key);
// One key of the effective settings, read by its key alone: the stored value, else the
// default (null for a key without one).
json effective_setting(Db& db, const std::string& key);
int64_t demo_speed_factor(Db& db);
// "uz", "ru" or "en" from the arguments' `lang`, else from the `ui_language` setting, else none.
std::optional<std::string> answer_language(Db& db, const json& args);

}  // namespace crm
