// What the desk operations share besides db/ops.h: the modules' tables and the desk's
// checks. Everything runs under the database lock the router holds.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/hooks.h"
#include "db/app.h"
#include "db/ops.h"

namespace crm {

// Each desk module adds its operations to the table.
void add_account_arms(OpTable& arms);   // auth.*, users.save, users.delete
void add_catalog_arms(OpTable& arms);   // catalog.*
void add_settings_arms(OpTable& arms);  // settings.*
void add_notice_arms(OpTable& arms);    // notices.*, events.since
void add_lead_arms(OpTable& arms);      // leads.*
void add_task_arms(OpTable& arms);      // tasks.*
void add_library_arms(OpTable& arms);   // templates.*, scripts.*
void add_file_arms(OpTable& arms);      // files.save

// A reference to a row of `table` (courses, sources, leads) that must be there, or
// "not_found: That record no longer exists.".
void require_record(Db& db, const std::string& table, int64_t id);
// A person who can own a lead or a follow-up: an active account, or "invalid: That person
// is not on the team.".
void require_team_member(Db& db, int64_t user_id);
// The working day at UTC+5 as the half-open range [start, end) of two instants.
std::pair<std::string, std::string> today_bounds();

}  // namespace crm
