// The workspace operations: what this device is (new, the sample, a centre's), linking to a
// centre and unlinking, the sample's start and reset, signing in at the centre while linked,
// the recordings and centre operations, and the lead refresh before leads.get.
// Called without any lock held; each operation takes the database lock itself, before the
// workspace-state lock when it needs both, and never across a request to the centre.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"
#include "db/ops.h"

namespace crm {

// The status document every workspace operation answers.
json workspace_status(App& app);
// Empties the workspace's records, every setting but ui_language and the coach-text cache.
// The caller holds the database lock and has switched change tracking off. Returns the
// recording files of the removed calls, which go once the caller's transaction is committed
// (remove_recording_files).
std::vector<std::string> reset_workspace_data(Db& db);
// Deletes those of the files that lie in the recordings folder.
void remove_recording_files(const App& app, const std::vector<std::string>& files);

// workspace.* and recordings.* operations, and auth.login/auth.logout in centre mode.
json workspace_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);
// centre.*: takes the database lock only for the session check.
json centre_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);

// The workspace, recordings and centre operations, and the steps this layer adds to desk
// operations (sign-in and sign-out at the centre while linked, the lead refresh of leads.get).
const OpTable& workspace_operations();
// demo.reset, and the same under the router's database lock.
const OpTable& sample_operations();
json sample_op(OpContext& ctx, const std::string& op, const json& args);

}  // namespace crm
