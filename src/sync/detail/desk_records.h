// The desk's own records kept at the centre (templates, scripts, automations and their
// runs, campaigns, calls, lead extras, the settings document's sections): their form on
// the wire, the local cache every pulled record passes through, the feed that fills it and
// the writer that puts cached records into the local tables. Shared by the push, the pull
// and the cycle; written in sync/pull/desk_records.cpp. The posts and the feed run without the
// database lock and take it for each write; the routines taking a Db run under the caller's.
//
// A cached record waits (applied 0) until it is written; `tries` counts the runs that took
// it up without writing it, so that records tried least go first and a crowd of waiting
// records never holds back a newer one; `failures` counts the runs where writing it failed,
// and at kDeskRecordFailures it is set aside until the centre sends a newer state.
#pragma once
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "db/app.h"
#include "sync/detail/announce.h"
#include "sync/detail/requests.h"

namespace crm {

using DeskKeys = std::set<std::pair<std::string, std::string>>;

constexpr int64_t kDeskRecordFailures = 3;

// {kind, key, data, deleted}: the form this desk sends.
json desk_record_json(const std::string& kind, const std::string& key, const json& data, bool deleted);
// One POST of the records to /desk/records/ on the person's key (none: the
// usual choice), with the Idempotency-Key given (none: a fresh one).
CentreOutcome post_desk_records(App& app, std::optional<int64_t> user, const json& records,
                                const std::optional<std::string>& key = std::nullopt);

// The cached record's data; none when there is none or it is a removal.
std::optional<json> read_desk_cache(Db& db, const std::string& kind, const std::string& key);
// The (kind, key) pairs of the cached records that are not removals.
DeskKeys cached_desk_keys(Db& db);
// True when the record's pair was not in the set yet; the pair is added.
bool remember_desk_key(DeskKeys& keys, const json& record);

// One page of received records into the cache, waiting to be applied, and the
// feed's mark. Inside a pulling transaction.
void store_desk_cache(Db& db, const json& records, int64_t mark);
// Applies up to 2000 waiting cached records, settings first, each in a savepoint of its
// own: one that fails is rolled back alone and, once set aside, logged and noted in
// `skips` (when given). Inside a pulling transaction.
void apply_desk_cache(Db& db, PullNews& news, RowSkips* skips = nullptr);
// Writes one record into the local tables; false when it must wait for a lead, user or
// automation that is not here yet. Throws the storage error. Inside a pulling transaction.
bool apply_desk_records(Db& db, const json& record, PullNews& news);

// Pages through the centre's desk records from the mark, caches, applies and announces
// them. A 404 means the centre has no desk service (any more). Records set aside go into
// `skips`; without it the feed reports them with a notice of its own.
std::optional<SyncFailure> pull_desk_records(App& app, RowSkips* skips = nullptr);

}  // namespace crm
