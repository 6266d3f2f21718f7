// The workspace's tables, each with the subsystem (folder of src/) that owns it and the
// parts it plays: one list that the sample build, the workspace reset, the schema upgrade,
// the outbox and the deletion of leads all read, so a new table is declared once, here.
// Only the owner's routines write a table; others call them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "db/sql.h"

namespace crm {

struct TableInfo {
  const char* name;
  const char* owner;
  bool sample;     // emptied when the sample centre is built
  bool workspace;  // emptied when the device leaves its workspace
  bool centre;     // a record shared with the centre: carries external_id
  bool outbox;     // every insert, update and delete is queued for the centre
  // The rows that belong to the leads being deleted, as a condition on `{ids}` (the leads'
  // ids); null when the table keeps nothing of a lead's or keeps it on purpose.
  const char* lead_rows;
};

// In an order in which the lead rows of a table are found before the rows they are found
// through are deleted.
const std::vector<TableInfo>& workspace_tables();
// The names of the tables playing a part, in the list's order.
std::vector<std::string> tables_where(bool TableInfo::*part);
// Deletes every row of the tables playing a part.
void empty_tables(Db& db, bool TableInfo::*part);
// Deletes the leads and every row that belonged to them alone; returns the leads deleted.
int64_t forget_leads(Db& db, const std::vector<int64_t>& ids);

}  // namespace crm
