// The outbox triggers: while the workspace is linked and not pulling, every change of a
// shared record queues one sync_outbox row for the push side of the sync, with the person the
// change was made by (author_id, from the program connection's acting_user(); NULL for work
// done for nobody in particular, and for a change another writer of the file made). A later
// change replaces the row, and its author with it.
#pragma once
#include <string>

#include "db/ops.h"
#include "db/sql.h"

namespace crm {

// Creates the outbox triggers, or re-creates them all in one transaction when any of them
// is missing or written differently; a workspace whose triggers stand as written is left alone.
// Also gives this connection the trigger that names each queued row's author.
void install_outbox_triggers(Db& db);

}  // namespace crm
