// The lead view (a lead joined with its stage, source, course and owner names and two
// counters). The readers of JSON members are in db/members.h.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "db/json_writer.h"
#include "db/members.h"
#include "db/sql.h"
#include "db/text.h"

namespace crm {

extern const char* const LEAD_SELECT;
// About the length of one lead's view as written, to keep room for several.
constexpr size_t kLeadViewBytes = 1024;
// A lead's unseen replies and open follow-ups, as subqueries on the lead `l`.
extern const char* const UNREAD_SQL;
extern const char* const OPEN_TASKS_SQL;

json lead_by_id(Db& db, int64_t id);
// Ids as a JSON array, bound as one parameter so that a statement's text stays the same.
std::string ids_array(const std::vector<int64_t>& ids);
// The lead views of these leads as an array in the order of `ids` (each id once), written as
// dump() writes it; a lead that is gone is left out. Read without an ORDER BY, so that no row
// of the view is sorted whole.
void write_lead_views_in_order(JsonWriter& out, Db& db, const std::vector<int64_t>& ids);
int64_t stage_id_by_key(Db& db, const std::string& key);

}  // namespace crm
