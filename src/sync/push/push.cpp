#include "sync/push/push.h"

#include <algorithm>
#include <mutex>

#include "centre/authorised.h"
#include "centre/workspace_state.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/session.h"
#include "db/text.h"
#include "sync/push/detail/senders.h"

namespace crm {

namespace {

// Rows whose author holds no centre key (?2: the ids of those who hold one) wait unread.
const char* const kDueRows =
    "SELECT tbl, row_id, ext, deleted, at, attempts, author_id FROM sync_outbox WHERE (next_try_at IS NULL OR "
    "next_try_at <= ?1) AND (author_id IS NULL OR author_id IN (SELECT value FROM json_each(?2))) ORDER BY CASE tbl "
    "WHEN 'stages' THEN 0 WHEN 'sources' THEN 1 WHEN 'courses' THEN 2 WHEN 'settings' THEN 3 WHEN "
    "'leads' THEN 4 WHEN 'tasks' THEN 5 WHEN 'activities' THEN 6 WHEN 'calls' THEN 7 ELSE 8 END, at LIMIT 300";

bool is_desk_table(const std::string& tbl) {
  return tbl == "calls" || tbl == "templates" || tbl == "scripts" || tbl == "automations" || tbl == "automation_runs" ||
         tbl == "campaigns";
}

template <typename Fn>
PushOutcome locked_step(App& app, Fn&& fn) {
  return push_locked(app, std::forward<Fn>(fn)).value_or(PushOutcome::done());
}

PushOutcome send_row(App& app, const OutboxRow& row, DeskBatch& batch) {
  const std::string& tbl = row.tbl;
  if (tbl == "stages") return push_stage(app, row, batch);
  if (tbl == "sources") return push_source(app, row, batch);
  if (tbl == "courses") return locked_step(app, [&] { build_workspace_doc(app.db, "courses", row, batch); });
  if (tbl == "settings") return locked_step(app, [&] { build_workspace_doc(app.db, "workspace", row, batch); });
  if (tbl == "users") return locked_step(app, [&] { build_workspace_doc(app.db, "goals", row, batch); });
  if (tbl == "leads") return push_lead(app, row, batch);
  if (tbl == "tasks") return push_follow_up(app, row);
  if (tbl == "activities") return push_touch(app, row);
  if (is_desk_table(tbl)) return locked_step(app, [&] { push_desk_records(app.db, row, batch); });
  // Left for the message relay.
  if (tbl == "messages") return PushOutcome::done();
  return locked_step(app, [&] { delete_sent_outbox_row(app.db, row); });
}

// The row's sender acts for the row's author: a request for no named person goes out on the
// author's key, and what the sender writes back is queued under the same author.
PushOutcome push_one(App& app, const OutboxRow& row, DeskBatch& batch) {
  ActingUserScope scope;
  set_acting_user_id(row.author.value_or(0));
  return send_row(app, row, batch);
}

bool leadership_record(const DeskRecord& record) { return record.kind == "setting" || record.kind == "script"; }

// The records grouped by author, each group in batch order, groups in the order their
// authors first appear.
std::vector<std::pair<std::optional<int64_t>, std::vector<DeskRecord>>> by_author(std::vector<DeskRecord> records) {
  std::vector<std::pair<std::optional<int64_t>, std::vector<DeskRecord>>> groups;
  for (DeskRecord& record : records) {
    const std::optional<int64_t> author = desk_record_author(record);
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == author; });
    if (it == groups.end()) it = groups.insert(groups.end(), {author, {}});
    it->second.push_back(std::move(record));
  }
  return groups;
}

json key_holder_ids(App& app) {
  json ids = json::array();
  for (const auto& [user_id, key] : copy_centre_keys(app)) ids.push_back(user_id);
  return ids;
}

}  // namespace

std::optional<int64_t> desk_record_author(const DeskRecord& record) {
  return record.rows.empty() ? std::nullopt : record.rows.back().author;
}

namespace {

// A row that waits for a retry is not settled by the desk batch: what it adds there goes
// with its next attempt.
void release_from_batch(DeskBatch& batch, const OutboxRow& row) {
  for (DeskRecord& record : batch)
    std::erase_if(record.rows, [&](const OutboxRowRef& ref) { return ref.tbl == row.tbl && ref.row_id == row.row_id; });
  std::erase_if(batch, [](const DeskRecord& record) { return record.rows.empty(); });
}

}  // namespace

std::optional<SyncFailure> push_outbox(App& app) {
  const json holders = key_holder_ids(app);
  std::vector<OutboxRow> rows;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (auto failure = sync_step([&] {
          for (const json& record : query_rows(app.db, kDueRows, {now_iso(), holders.dump()}))
            rows.push_back(outbox_row_from(record));
        }))
      return failure;
  }

  DeskBatch batch;
  for (const OutboxRow& row : rows) {
    const PushOutcome outcome = push_one(app, row, batch);
    if (outcome.kind == PushOutcome::Kind::Done) continue;
    if (outcome.kind == PushOutcome::Kind::Offline) return SyncFailure::offline();
    if (outcome.text.rfind("unauthorized:", 0) == 0) return SyncFailure::failed(outcome.text);
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (auto failure = sync_step([&] { schedule_outbox_retry(app.db, row, outcome.text); })) return failure;
    release_from_batch(batch, row);
  }

  if (batch.empty()) return std::nullopt;
  // Without the desk service the batch waits: its rows stay due for a later drain.
  if (!centre_has_desk()) return std::nullopt;

  // Settings and scripts are leadership's to change: those whose author is not an admin
  // holding a key are not sent, and everyone is told so. A change made for nobody in
  // particular goes, like every such request, on the usual key, so that key's holder counts.
  const auto usual = centre_key_for_request(app, std::nullopt);
  std::vector<DeskRecord> leadership, others;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (auto failure = sync_step([&] {
          in_transaction(app.db, [&] {
            for (DeskRecord& record : batch) {
              if (!leadership_record(record)) {
                others.push_back(std::move(record));
                continue;
              }
              const std::optional<int64_t> author = desk_record_author(record);
              const json id = query_value(app.db,
                                          "SELECT u.id FROM users u JOIN centre_keys k ON k.user_id = u.id WHERE u.id "
                                          "= ?1 AND u.role = 'admin'",
                                          {author  ? *author
                                           : usual ? usual->first
                                                   : 0});
              if (id.is_number_integer()) {
                leadership.push_back(std::move(record));
                continue;
              }
              for (const OutboxRowRef& ref : record.rows) delete_sent_outbox_row(app.db, ref);
              emit_event(app.db, "sync.failed", desk_record_subject(record.kind) + " was not saved at the centre",
                         kLeadershipOnly, std::nullopt, std::nullopt, true, json::object());
            }
          });
        }))
      return failure;
  }

  // One request per author, leadership's records first.
  for (auto& [author, records] : by_author(std::move(leadership)))
    if (auto failure = send_desk_records(app, author, records)) return failure;
  for (auto& [author, records] : by_author(std::move(others)))
    if (auto failure = send_desk_records(app, author, records)) return failure;
  return std::nullopt;
}

}  // namespace crm
