// The call desk and the reports. The call desk lives in this folder: calls.cpp (the calls
// dispatcher, the call record and the live call), call_queue.cpp (whom to call now and why)
// and finish_call.cpp (ending a call with its consequences for the lead); calls.h holds what
// those files share. Everything here runs on a thread that already holds the database lock
// and takes no lock of its own.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"
#include "db/json_writer.h"
#include "db/ops.h"

namespace crm {

// The calls operations, each with how it runs.
const OpTable& calls_operations();
json calls_op(OpContext& ctx, const std::string& op, const json& args);
// calls.finish: runs without the database lock held by the caller, since the review after the
// call may wait for the centre.
json calls_wait_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token);

// One lead to call now. Built in memory for each request; never stored.
struct QueueItem {
  int64_t lead_id = 0;
  std::string kind;      // new, callback, follow_up, trial, retry or hot
  std::string reason;    // shown beside the lead
  int64_t priority = 0;  // higher means call sooner
  std::optional<int64_t> task_id;
  std::optional<std::string> due_at;  // the task's due_at as stored
  int64_t wait_minutes = 0;           // new leads only
};

// The leads to call now, most urgent first, one entry per lead, at most 40. With a user id
// the queue is that person's (their leads, unowned leads and their tasks); without one the
// whole desk's. Throws the error text of a failed query.
std::vector<QueueItem> call_queue(Db& db, std::optional<int64_t> user_id);
// The number of entries call_queue gives now, kept per connection until a row the queue
// reads changes or the clock reaches the next instant that can change it.
int64_t call_queue_size(Db& db, std::optional<int64_t> user_id);
// Tells the database layer which tables call_queue_size's kept count reads; at start-up.
void watch_call_queue_tables();
// The queue entries the screens get ({lead, reason, kind, task_id, due_at, priority,
// script_id}) as an array in the items' order, written as dump() writes it; items whose lead
// is gone are left out.
void write_queue(JsonWriter& out, Db& db, const std::vector<QueueItem>& items);
// Minutes as a short duration: "5 min", "2 h", "1 day", "3 days".
std::string wait_text(int64_t minutes);

}  // namespace crm
