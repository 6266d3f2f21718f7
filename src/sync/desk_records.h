// The desk's own records kept at the centre (templates, scripts, automations,
// ...): their form on the wire, the local cache every pulled record passes
// through, the feed that fills it and the writer that puts cached records into
// the local tables.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "db/app.h"
#include "sync/requests.h"

namespace crm {

using DeskKeys = std::set<std::pair<std::string, std::string>>;

// {kind, key, data, deleted}: the form this desk sends.
json desk_record_json(const std::string& kind, const std::string& key, const json& data, bool deleted);
// One POST of the records to /desk/records/ on the person's key (none: the
// usual choice).
CentreOutcome post_desk_records(App& app, std::optional<int64_t> user, const json& records);

// The cached record's data; none when there is none or it is a removal.
std::optional<json> read_desk_cache(Db& db, const std::string& kind, const std::string& key);
// The (kind, key) pairs of the cached records that are not removals.
DeskKeys cached_desk_keys(Db& db);
// True when the record's pair was not in the set yet; the pair is added.
bool remember_desk_key(DeskKeys& keys, const json& record);

// One page of received records into the cache, waiting to be applied, and the
// feed's mark. Inside a pulling transaction.
void store_desk_cache(Db& db, const json& records, int64_t mark);
// Applies the waiting cached records, settings first; a record that cannot be
// applied yet waits for a later pull. Inside a pulling transaction.
void apply_desk_cache(Db& db);
// Writes one record into the local tables; false when it must wait. Inside a
// pulling transaction.
bool apply_desk_records(Db& db, const json& record);

// Pages through the centre's desk records from the mark, caches and applies
// them. A 404 means the centre has no desk service (any more).
std::optional<SyncFailure> pull_desk_records(App& app);

}  // namespace crm
