// The desk operations: leads, follow-ups, accounts, templates, scripts, the catalogue,
// settings, notices, the event feed, saved files and the sample reset.
#pragma once
#include <string>

#include "db/app.h"

namespace crm {

// Dispatcher of the auth, users, leads, catalog, activities, tasks, scripts, templates,
// settings, events, notices and files operations and of demo.reset. Runs under the
// database lock the router holds.
json core_op(OpContext& ctx, const std::string& op, const json& args);

}  // namespace crm
