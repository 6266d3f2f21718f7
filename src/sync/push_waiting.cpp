// Senders whose tables arrive with their own work: until then their rows wait untouched in
// the outbox, as the message relay's do.
#include "sync/push.h"

namespace crm {

PushOutcome push_follow_up(App& /*app*/, const OutboxRow& /*row*/) { return PushOutcome::done(); }

}  // namespace crm
