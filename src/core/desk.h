// What the desk operations share: their dispatch table and the small routines for
// record changes. Everything runs under the database lock the router holds.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/hooks.h"
#include "db/app.h"

namespace crm {

using DeskHandler = std::function<json(OpContext&, const json& args)>;

struct DeskArm {
  DeskHandler handler;
  // Leadership is tested by the dispatcher before any argument is read.
  bool leadership = false;
  // Refusal ("invalid: ...") on a device linked to a centre, tested before leadership.
  const char* linked_refusal = nullptr;
};
using DeskArms = std::map<std::string, DeskArm>;

// Each desk module adds its operations to the table.
void add_account_arms(DeskArms& arms);   // auth.*, users.save, users.delete
void add_catalog_arms(DeskArms& arms);   // catalog.*
void add_settings_arms(DeskArms& arms);  // settings.*
void add_notice_arms(DeskArms& arms);    // notices.*, events.since
void add_lead_arms(DeskArms& arms);      // leads.*
void add_task_arms(DeskArms& arms);      // tasks.*
void add_library_arms(DeskArms& arms);   // templates.*, scripts.*
void add_file_arms(DeskArms& arms);      // files.save

// A new object with the allowed fields the patch holds; {} when it is not an object.
json pick_fields(const json& patch, const std::vector<std::string>& allowed);
// Listed fields holding a blank text become null.
void blank_to_null(json& object, const std::vector<std::string>& fields);
std::optional<int64_t> signed_in_user_id(const OpContext& ctx);
// An untitled event that only makes the screens reload data of its kind.
void emit_change_event(Db& db, const std::string& kind, std::optional<int64_t> lead_id);
// A reference to a row of `table` (courses, sources, leads) that must be there, or
// "not_found: That record no longer exists.".
void require_record(Db& db, const std::string& table, int64_t id);
// A person who can own a lead or a follow-up: an active account, or "invalid: That person
// is not on the team.".
void require_team_member(Db& db, int64_t user_id);
// The working day at UTC+5 as the half-open range [start, end) of two instants.
std::pair<std::string, std::string> today_bounds();

}  // namespace crm
