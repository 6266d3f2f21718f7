// The push side of the sync: the outbox triggers that queue the desk's changes, and the drain
// that sends them. While the workspace is linked and not pulling, every change of a shared
// record queues one sync_outbox row with the person the change was made by (author_id, from
// the program connection's acting_user(); NULL for work done for nobody in particular, and for
// a change another writer of the file made); a later change replaces the row and its author.
// The drain takes the database lock for each local step, never across a request.
#pragma once
#include <optional>

#include "db/app.h"
#include "sync/sync.h"

namespace crm {

// Creates the outbox triggers, or re-creates them all in one transaction when any of them
// is missing or written differently; a workspace whose triggers stand as written is left alone.
// Also gives this connection the trigger that names each queued row's author.
void install_outbox_triggers(Db& db);

// One drain of the due rows (at most 300) whose author holds a centre key (or that have no
// author); the others wait for their author's next sign-in. None when it ended well, else
// Offline or the text that stopped it.
std::optional<SyncFailure> push_outbox(App& app);

}  // namespace crm
