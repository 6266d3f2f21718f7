// The push's senders, one per table, and the desk batch that collects the records of the
// desk's own tables during a drain and sends them at its end. Runs on the sync thread; the
// database lock is taken for each local read or write and never held across a request.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "centre/http.h"
#include "db/app.h"
#include "sync/detail/outbox.h"
#include "sync/detail/requests.h"

namespace crm {

// A record for the centre's desk service, collected during one drain and sent at its end,
// with the outbox rows it settles.
struct DeskRecord {
  std::string kind;
  std::string key;
  json data = json::object();
  bool deleted = false;
  std::vector<OutboxRowRef> rows;
};
using DeskBatch = std::vector<DeskRecord>;
// The record goes out on the key of the author of the last row it answers for.
std::optional<int64_t> desk_record_author(const DeskRecord& record);

// The senders the drain calls.
PushOutcome push_stage(App& app, const OutboxRow& row, DeskBatch& batch);
PushOutcome push_source(App& app, const OutboxRow& row, DeskBatch& batch);
PushOutcome push_lead(App& app, const OutboxRow& row, DeskBatch& batch);
PushOutcome push_follow_up(App& app, const OutboxRow& row);
PushOutcome push_touch(App& app, const OutboxRow& row);

// Puts one section of the workspace settings document ("stages", "sources", "courses",
// "goals", any other name: the "workspace" section) into the batch, rebuilt whole; a later
// build of the same section replaces the data and adds its row. The caller holds the lock.
void build_workspace_doc(Db& db, const std::string& section, const OutboxRow& row, DeskBatch& batch);

// The desk record of a row of the six desk tables, added to the batch under the caller's
// lock; a new row gets its key here. A call in progress, or a call or run whose lead (or
// run whose automation) the centre does not know yet, adds nothing and leaves its row.
void push_desk_records(Db& db, const OutboxRow& row, DeskBatch& batch);
// Sends batch records on the given person's key (none: the client's usual choice), 100 a
// request; a refused group is sent again one record at a time. Takes the lock to settle.
// The drain calls it once per author, with that author's records.
std::optional<SyncFailure> send_desk_records(App& app, std::optional<int64_t> user_id,
                                             const std::vector<DeskRecord>& records);
// Settles the outbox rows behind records [from, to) by one answer, in one transaction.
std::optional<SyncFailure> settle_desk_records(App& app, const std::vector<DeskRecord>& records, size_t from, size_t to,
                                               const CentreAnswer& answer);
// "A message template", "A call script", ...: what a notice about a record of the kind
// names; "A setting" for any kind it does not know.
std::string desk_record_subject(const std::string& kind);
// The centre's id of a local lead, when it has one that is a decimal integer.
std::optional<int64_t> lead_centre_number(Db& db, std::optional<int64_t> lead_id);

}  // namespace crm
