// The centre's follow-ups as local tasks, and the lead's next action kept in step with them.
#include "core/tasks.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/principal.h"
#include "sync/pull/detail/apply.h"
#include "sync/pull/detail/pulled_bounds.h"

namespace crm {

std::string task_kind_from_title(const std::string& title) {
  static const std::vector<std::pair<std::vector<const char*>, const char*>> kKinds = {
      {{"trial", "sinov", "проб"}, "trial"},
      {{"pay", "to'lov", "to\u2018lov", "tolov", "оплат"}, "payment"},
      {{"meet", "uchrash", "встреч", "visit"}, "meeting"},
      {{"call", "qo'ng'iroq", "qo\u2018ng\u2018iroq", "звон"}, "call"},
      {{"phone"}, "call"}};
  const std::string lowered = lower_text(title);
  for (const auto& [words, kind] : kKinds)
    for (const char* word : words)
      if (lowered.find(word) != std::string::npos) return kind;
  return "follow_up";
}

std::optional<int64_t> follow_up_assignee(Db& db, std::optional<int64_t> assignee, int64_t lead_id) {
  if (assignee) return assignee;
  try {
    const int64_t owner = query_int(db, "SELECT COALESCE(owner_id, 0) FROM leads WHERE id = ?1", {lead_id});
    if (owner > 0) return owner;
  } catch (const ApiError&) {
    // A lead whose owner cannot be read counts as one without an owner.
  }
  return std::nullopt;
}

void apply_follow_ups(Db& db, const json& follow_up, PullNews& news) {
  // One that breaks the bounds of the desk's own input is not written at all. The purpose
  // may be longer than a typed title: the push itself sends up to 500 characters.
  for (const char* id : {"id", "lead"})
    if (!member_or_null(follow_up, id).is_null()) pulled_id(member_or_null(follow_up, id), "a follow-up with an id");
  check_pulled_text(member_or_null(follow_up, "purpose"), kMaxLongText, "a follow-up purpose");
  check_pulled_text(member_or_null(follow_up, "resolution_note"), kMaxLongText, "a follow-up note");
  const std::optional<int64_t> centre_id = as_whole(member_or_null(follow_up, "id"));
  if (!centre_id) return;
  const std::optional<int64_t> centre_lead = as_whole(member_or_null(follow_up, "lead"));
  if (!centre_lead) return;
  const std::optional<int64_t> lead_id = local_id_of(db, "leads", int_text(*centre_lead));
  if (!lead_id) return;
  const std::string external = int_text(*centre_id);
  const std::optional<int64_t> task_id = local_id_of(db, "tasks", external);

  const std::string status = as_text(member_or_null(follow_up, "status"));
  const std::optional<std::string> due_at = time_text_of(member_or_null(follow_up, "due_at"));
  const std::optional<int64_t> assignee = local_user_for_principal(db, member_or_null(follow_up, "assignee"));
  const json snapshot = {{"status", status},
                         {"title", as_text(member_or_null(follow_up, "purpose"))},
                         {"due_at", due_at ? json(*due_at) : json(nullptr)},
                         {"assignee", assignee ? json(*assignee) : json(nullptr)}};

  // A local change the centre has not taken yet wins for now.
  if (task_id && outbox_has_row(db, "tasks", *task_id)) {
    upsert_sync_meta(db, "tasks", *task_id, snapshot);
    return;
  }
  if (status == "cancelled") {
    if (!task_id) return;
    delete_task_row(db, *task_id);
    execute_sql(db, "DELETE FROM sync_meta WHERE tbl = 'tasks' AND row_id = ?1", {*task_id});
    recompute_next_action(db, *lead_id);
    news.task_changed = true;
    return;
  }
  const std::optional<int64_t> assigned = follow_up_assignee(db, assignee, *lead_id);
  if (!assigned) return;
  json done_at = nullptr;
  // Anything but completed reopens a task that was done here.
  if (status == "completed") done_at = text_or_now(time_text_of(member_or_null(follow_up, "resolved_at")));
  const std::optional<int64_t> created_by = local_user_for_principal(db, member_or_null(follow_up, "created_by"));
  json row = {{"lead_id", *lead_id},
              {"assignee_id", *assigned},
              {"created_by", created_by ? json(*created_by) : json(nullptr)},
              {"title", snapshot["title"]},
              {"due_at", snapshot["due_at"]},
              {"done_at", done_at},
              {"external_id", external}};
  int64_t id = 0;
  if (task_id) {
    // Kind, priority, note and creation time stay as they are here.
    update_task_row(db, *task_id, row);
    id = *task_id;
  } else {
    row["kind"] = task_kind_from_title(snapshot["title"].get<std::string>());
    row["priority"] = "normal";
    row["note"] = trimmed_text(member_or_null(follow_up, "resolution_note")).value_or("");
    row["created_at"] = time_text_of(member_or_null(follow_up, "created_at")).value_or(now_iso());
    id = insert_task(db, row);
  }
  upsert_sync_meta(db, "tasks", id, snapshot);
  recompute_next_action(db, *lead_id);
  news.task_changed = true;
}

}  // namespace crm
