// Messages to families through the centre: the relay of queued messages (SMS and e-mail by
// the centre's desk service, app messages in one thread per lead) and the two feeds that
// bring back delivery states and family replies. Runs on the sync thread; the database lock
// is taken for each read or write, never across a request.
#pragma once
#include <optional>

#include "db/app.h"
#include "sync/sync.h"

namespace crm {

// Relays at most one due message. None also when nothing was due or the message waits;
// else Offline or an error text. A message that got no answer or a retry-class answer is
// tried again on the outbox's back-off, with the same key.
std::optional<SyncFailure> relay_messages(App& app);

// The feeds of the pull: the desk's delivery states, then the replies in each lead's thread.
std::optional<SyncFailure> pull_desk_messages(App& app);
std::optional<SyncFailure> pull_thread_messages(App& app);

}  // namespace crm
