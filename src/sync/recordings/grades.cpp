// The centre's transcripts and grades of uploaded recordings, one page a pull, brought onto
// the recordings and into the calls' reviews.
#include "core/calls.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/text.h"
#include "mentra/review/review.h"
#include "sync/detail/outbox.h"
#include "sync/detail/pulling.h"
#include "sync/pull/pull.h"
#include "sync/recordings/detail/recordings.h"
#include "sync/recordings/recordings.h"

namespace crm {

void apply_recording_grades(Db& db, const json& items, int64_t& mark, PullNews& news) {
  if (!items.is_array()) return;
  for (const json& item : items) {
    // The mark is raised before the `id` check, so an item that can't be stored still counts as
    // read and the next page starts after it. The maximum keeps an absent or out-of-order `seq`
    // from lowering it: from 40, items 42 and 41 leave 42.
    mark = std::max(mark, arg_int(item, "seq").value_or(0));
    const std::optional<int64_t> id = arg_int(item, "id");
    if (!id) continue;
    const std::string status = text_or_empty(item, "status");

    std::optional<int64_t> local, call;
    // A recording already held under this centre id keeps the call its own row names; the item's
    // `call_key` is looked up only when no row has that id.
    if (const auto row = query_optional_row(db, "SELECT id, call_id FROM recordings WHERE server_id = ?1", {*id})) {
      local = as_whole((*row)["id"]);
      call = as_whole((*row)["call_id"]);
    } else if (const json key = member_or_null(item, "call_key"); key.is_string()) {
      call = local_id_of(db, "calls", key.get<std::string>());
    }
    const json review = member_or_null(item, "review");
    const bool has_review = review.is_object();
    const json transcript = opt_json(text_member(item, "transcript"));

    if (local) {
      // The item replaces what the row held: one without a review clears a review stored earlier.
      execute_sql(db,
                  "UPDATE recordings SET status = ?1, transcript = ?2, review_json = ?3, error = ?4, updated_at = ?5 "
                  "WHERE id = ?6",
                  {status, json_param(transcript), has_review ? Param(review.dump()) : Param(nullptr),
                   json_param(opt_json(text_member(item, "error"))), now_iso(), *local});
    } else {
      // Recorded on another device: kept here as the centre has it, without a file.
      const std::string now = now_iso();
      json row = {{"call_id", call ? json(*call) : json(nullptr)},
                  {"server_id", *id},
                  {"status", status},
                  {"duration_sec", std::max<int64_t>(0, arg_int(item, "duration_sec").value_or(0))},
                  {"transcript", transcript},
                  {"error", opt_json(text_member(item, "error"))},
                  {"created_at", now},
                  {"updated_at", now}};
      if (has_review) row["review"] = review;
      insert_row(db, "recordings", row);
    }

    // The recording is stored by now either way; grading needs both a review and a local call to
    // put it on.
    if (!has_review || !call) continue;
    apply_recording_grade(db, *call, review);
    store_server_transcript(db, *call, text_member(item, "transcript"));
    // The call's snapshot is read and added to, so members that other steps keep there survive.
    json snapshot = read_sync_meta(db, "calls", *call);
    if (!snapshot.is_object()) snapshot = json::object();
    snapshot["server_review"] = review;
    snapshot["transcript_text"] = member_or_null(item, "transcript");
    snapshot["recording_id"] = *id;
    upsert_sync_meta(db, "calls", *call, snapshot);
    news.call_finished = true;
  }
  // Reached only when no item threw, so the stored mark can't run ahead of the items written.
  write_sync_mark(db, "recordings", mark);
}

// The mark is read, the page requested and the items stored in separate steps, so no transaction
// is open while the request runs.
std::optional<SyncFailure> pull_recording_grades(App& app) {
  int64_t mark = 0;
  if (auto failure =
          sync_step([&] { mark = with_pulling(app, [](Db& db) { return read_number_mark(db, "recordings"); }); }))
    return failure;
  const CentreOutcome outcome =
      centre_request(app, std::nullopt, "GET", "/desk/recordings/", {{"after", int_text(mark)}, {"page_size", "100"}});
  if (const auto* failure = std::get_if<SyncFailure>(&outcome)) return *failure;
  const CentreAnswer& answer = std::get<CentreAnswer>(outcome);
  // A refused or empty answer is no failure here: the mark stays put and the next pull asks from
  // the same place.
  if (!answer.ok() || !answer.data.is_array() || answer.data.empty()) return std::nullopt;
  PullNews news;
  if (auto failure =
          sync_step([&] { with_pulling(app, [&](Db& db) { apply_recording_grades(db, answer.data, mark, news); }); }))
    return failure;
  // Announced only after the pulling transaction has returned, so listeners who reload find the
  // new grades.
  return sync_step([&] { announce_pulled(std::move(news), app); });
}

}  // namespace crm
