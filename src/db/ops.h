// What every dispatcher of operations shares: the table entry of an operation, the readers
// of its JSON arguments (db/members.h, included here), and the small routines for record
// changes. Every locked dispatcher (core_op, flow_op, calls_op, reports_op, ai_op, sample_op) runs its table with
// run_op; leadership-only operations say so in their entry and nowhere else.
#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"
#include "db/members.h"

namespace crm {

using OpHandler = std::function<json(OpContext&, const json& args)>;

struct OpEntry {
  OpHandler handler;
  // Leadership is tested before any argument is read.
  bool leadership = false;
  // Refusal ("invalid: ...") on a device linked to a centre, tested before leadership.
  const char* linked_refusal = nullptr;
};
using OpTable = std::map<std::string, OpEntry>;

// The entry's checks, then its handler; an operation the table lacks (or holds without a
// handler) is an unknown operation.
json run_op(const OpTable& table, OpContext& ctx, const std::string& op, const json& args);

// True when the device is linked to a centre and tracks its changes. A storage failure
// is thrown, so that the guards built on it never fail open.
bool sync_tracking_active(Db& db);

// An optional value as JSON, null when absent.
json opt_json(const std::optional<int64_t>& v);
json opt_json(const std::optional<std::string>& v);

// A new object with the allowed fields the patch holds; {} when it is not an object.
json pick_fields(const json& patch, const std::vector<std::string>& allowed);
// Listed fields holding a blank text become null.
void blank_to_null(json& object, const std::vector<std::string>& fields);
std::optional<int64_t> signed_in_user_id(const OpContext& ctx);
// An untitled event that only makes the screens reload data of its kind.
void emit_change_event(Db& db, const std::string& kind, std::optional<int64_t> lead_id);

}  // namespace crm
