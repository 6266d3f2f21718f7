// The desk operations: leads, follow-ups, accounts, templates, scripts, the catalogue,
// settings, notices, the event feed and saved files.
#pragma once
#include <optional>
#include <string>

#include "db/app.h"
#include "db/ops.h"

namespace crm {

// The auth, users, leads, catalog, activities, tasks, scripts, templates, settings, events,
// notices and files operations, each with how it runs.
const OpTable& core_operations();
// Runs one of them as a locked operation (the caller holds the database lock).
json core_op(OpContext& ctx, const std::string& op, const json& args);

// leads.import as the router runs it, outside the lock it holds for other operations: the sheet
// is checked and then written in steps that each take the lock for kStepTime (db/step_lock.h),
// so that nobody waits for a whole sheet. A sheet with a bad row lands nothing; a failure while
// writing (the catalogue changed meanwhile, the disk) keeps the steps that landed and says how far
// it got. The same checks and the same answer as core_op's leads.import.
json import_leads_in_steps(App& app, const json& args, const std::optional<std::string>& token);

// Local sign-in (auth.login) in three steps, so that the password, slow to check by design,
// is checked without holding the database lock: find the account under the lock,
// check outside it, then open the session under the lock if the account is unchanged.
struct SignInAttempt {
  std::optional<int64_t> user_id;  // none: no active account of that name
  std::string hash;
};
SignInAttempt find_sign_in(Db& db, const json& args);
bool password_matches(const SignInAttempt& attempt, const json& args);
// The answer of auth.login, or "invalid: The username or password is not right.".
json open_session(Db& db, const SignInAttempt& attempt);

}  // namespace crm
