// Senders whose tables arrive with their own work: until then their rows wait untouched in
// the outbox, as the message relay's do.
#include "sync/push.h"

namespace crm {

PushOutcome push_follow_up(App& /*app*/, const OutboxRow& /*row*/) { return PushOutcome::done(); }

PushOutcome push_touch(App& /*app*/, const OutboxRow& /*row*/) { return PushOutcome::done(); }

void push_desk_records(Db& /*db*/, const OutboxRow& /*row*/, DeskBatch& /*batch*/) {}

// The batch is not sent yet: its rows stay due and are collected again by the next drain.
std::optional<SyncFailure> send_desk_records(App& /*app*/, std::optional<int64_t> /*user_id*/,
                                             const std::vector<DeskRecord>& /*records*/) {
  return std::nullopt;
}

}  // namespace crm
