// The outbox triggers: while the workspace is linked and not pulling, every change of a
// shared record queues one sync_outbox row for the push side of the sync, with the person the
// change was made by (author_id, from the connection's acting_user(); NULL for work done for
// nobody in particular). A later change replaces the row, and its author with it.
#pragma once
#include <string>

#include "db/ops.h"
#include "db/sql.h"

namespace crm {

void outbox_trigger_sql(std::string& out, const std::string& table, const std::string& op_word,
                        const std::string& columns, const std::string& row_expr, const std::string& ext_expr,
                        int deleted, const std::string& extra_condition);
// Drops and re-creates every outbox trigger in one batch.
void install_outbox_triggers(Db& db);

}  // namespace crm
