// The library hand-over: a centre that has no library yet is given the stock
// templates, scripts and automations once, with a marker record; this device
// writes them locally.
#include <iostream>

#include "db/clock.h"
#include "db/records.h"
#include "seed/seed.h"
#include "sync/detail/cycle.h"
#include "sync/detail/desk_records.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/sync.h"

namespace crm {

namespace {

// A key that is not text becomes an empty string instead of being dropped, so the list keeps one
// entry for each row, in the order of the query.
std::vector<std::string> keys_of(Db& db, const std::string& sql) {
  std::vector<std::string> keys;
  for (const json& row : query_rows(db, sql))
    keys.push_back(row["key"].is_string() ? row["key"].get<std::string>() : std::string());
  return keys;
}

std::vector<LibraryRecord> library_for(const LibraryStageKeys& keys) {
  return builtin_library([&](const std::string& word) { return library_stage_key(keys, word); });
}

// Any kind other than template or script counts as an automation.
const char* table_of_library_kind(const std::string& kind) {
  if (kind == "template") return "templates";
  if (kind == "script") return "scripts";
  return "automations";
}

}  // namespace

LibraryStageKeys read_library_stage_keys(Db& db) {
  LibraryStageKeys keys;
  // The order by position matters, as library_stage_key picks open stages by their place in this
  // list.
  keys.open = keys_of(db, "SELECT key FROM stages WHERE kind = 'open' ORDER BY position");
  for (std::string& key : keys_of(db, "SELECT key FROM stages")) keys.all.insert(std::move(key));
  keys.won = query_text(db, "SELECT key FROM stages WHERE kind = 'won' ORDER BY position LIMIT 1");
  keys.lost = query_text(db, "SELECT key FROM stages WHERE kind = 'lost' ORDER BY position LIMIT 1");
  return keys;
}

// Maps a stage word of the library to a key this centre has. A stage key equal to the word wins;
// else "trial" takes the third open stage and "negotiation" the fourth, or the last one when there
// are fewer. With open stages a and b, both give b; with no open stage, or for an unknown word,
// there is no key.
std::optional<std::string> library_stage_key(const LibraryStageKeys& keys, const std::string& word) {
  if (keys.all.count(word)) return word;
  if (word == "lost") return keys.lost;
  if (word == "enrolled") return keys.won;
  auto nth_open_or_last = [&](size_t n) -> std::optional<std::string> {
    if (keys.open.empty()) return std::nullopt;
    return keys.open.size() >= n ? keys.open[n - 1] : keys.open.back();
  };
  if (word == "trial") return nth_open_or_last(3);
  if (word == "negotiation") return nth_open_or_last(4);
  return std::nullopt;
}

// Returns how many records it handed to the appliers, not counting those that already had a local
// row. A result of zero tells seed_library that there is nothing to announce.
int64_t apply_library_records(Db& db, const LibraryStageKeys& keys) {
  int64_t written = 0;
  // Announced by the hand-over itself.
  PullNews news;
  for (const LibraryRecord& record : library_for(keys)) {
    // A row that came from the library before keeps whatever a person made of
    // it.
    if (local_id_of(db, table_of_library_kind(record.kind), record.key)) continue;
    apply_desk_records(db, desk_record_json(record.kind, record.key, record.data, false), news);
    ++written;
  }
  return written;
}

std::optional<CentreFailure> seed_library(App& app, int64_t user_id) {
  DeskKeys desk_keys;
  LibraryStageKeys stage_keys;
  bool marked = false, has_records_mark = false;
  std::optional<std::string> by;
  // Keys, stages and marks are read under one lock so that they fit together, and the lock is
  // released before the request to the centre.
  auto read = sync_step([&] {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    desk_keys = cached_desk_keys(app.db);
    stage_keys = read_library_stage_keys(app.db);
    const json marks = read_sync_marks(app.db);
    has_records_mark = marks.contains("records") && !marks["records"].is_null();
    marked = read_desk_cache(app.db, "setting", "library_seeded").has_value();
    by = external_id_of(app.db, "users", user_id);
  });
  if (read) return read;
  if (marked) return std::nullopt;
  const bool desk = centre_has_desk();
  // The centre's desk records must be here first, or the library would be sent
  // twice.
  if (desk && !has_records_mark) return std::nullopt;

  if (desk) {
    json records = json::array();
    for (const LibraryRecord& record : library_for(stage_keys)) {
      json wire = desk_record_json(record.kind, record.key, record.data, false);
      // The call is false for a key already in the cache, so records known from the centre are
      // left out and no key goes twice in one post.
      if (remember_desk_key(desk_keys, wire)) records.push_back(std::move(wire));
    }
    // The marker travels in the same post as the library, even when no other record is left to
    // send.
    records.push_back(desk_record_json("setting", "library_seeded",
                                       {{"by", by ? json(*by) : json(nullptr)}, {"at", now_iso()}}, false));
    const CentreOutcome outcome = post_desk_records(app, user_id, records);
    if (const auto* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
    const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
    if (answer.ok()) {
      // Fetches the accepted records back first, so the local write below skips those that the
      // pull has given a row.
      if (auto failure = pull_desk_records(app)) return failure;
    } else {
      // A refusal is only logged and does not fail the cycle; the stock is still written locally
      // below.
      std::cerr << "[crm] the library was not taken by the centre: " << centre_refusal_text(answer) << std::endl;
    }
  }

  int64_t written = 0;
  if (auto failure = sync_step(
          [&] { written = with_pulling(app, [&](Db& db) { return apply_library_records(db, stage_keys); }); }))
    return failure;
  // The event goes out once the write has finished, under a lock of its own, and not at all when
  // every record was already here.
  if (written > 0)
    return sync_step([&] {
      std::lock_guard<std::mutex> lock(app.db_mutex);
      emit_event(app.db, "lead.updated", "", "", std::nullopt, std::nullopt, false, json::object());
    });
  return std::nullopt;
}

}  // namespace crm
