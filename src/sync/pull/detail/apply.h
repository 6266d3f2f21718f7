// Writing what the centre sent into the local tables: the pipeline, the staff, the settings
// document's sections, leads with their extras and follow-ups. Every routine runs on the
// caller's connection inside its pulling transaction (with_pulling), so nothing written
// here is queued for the centre; none takes a lock or makes a request. Storage failures
// are thrown as ApiError; malformed or unmatched rows are skipped without one.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "centre/http.h"
#include "db/sql.h"
#include "sync/detail/announce.h"
#include "sync/detail/desk_records.h"

namespace crm {

// Stages (matched by centre id, else by key; renumbered; unused ones the centre dropped
// removed) and, when its answer is 2xx, sources; then the looks of the settings document.
void apply_centre_pipeline(Db& db, const CentreAnswer& stages, const CentreAnswer& sources, RowSkips* skips = nullptr);

// The owner options as local users, leadership by the words of their account type; users
// the centre no longer lists and that hold no centre key are switched off.
void apply_centre_accounts(Db& db, const std::vector<json>& owner_options, RowSkips* skips = nullptr);
// True when a title names leadership by one of its whole words.
bool title_names_leadership(const std::string& title);

// One section of the workspace settings document ("stages", "sources", "courses",
// "goals", "workspace"); other names and sections of the wrong form change nothing.
void apply_catalogue(Db& db, const std::string& section, const json& data);

// One centre lead; the local id when written or kept, none when skipped or deleted.
std::optional<int64_t> apply_centre_lead(Db& db, const json& lead, PullNews& news);
// The source bound to a centre source object {id}; never made here.
std::optional<int64_t> local_source_of(Db& db, const json& source);
// A lead and what hangs on it: timeline, follow-ups, messages, calls, thread, snapshot.
void delete_local_lead(Db& db, int64_t lead_id);
// The details of a lead-extra record written onto a lead in one update.
void apply_lead_extras(Db& db, int64_t lead_id, const json& data);

// One centre follow-up as a local task, with its snapshot and the lead's next action.
void apply_follow_ups(Db& db, const json& follow_up, PullNews& news);
// "trial", "payment", "meeting", "call" or "follow_up" by the words of a title.
std::string task_kind_from_title(const std::string& title);
// The assignee when given, else the lead's owner, else none.
std::optional<int64_t> follow_up_assignee(Db& db, std::optional<int64_t> assignee, int64_t lead_id);

}  // namespace crm
