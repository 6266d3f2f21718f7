// A campaign on its way out: the engine pass runs its batches one second apart and starts
// the scheduled campaigns whose moment has come.
#include <iostream>

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "flow/campaigns.h"
#include "flow/engine.h"
#include "flow/jobs.h"
#include "flow/messages.h"

namespace crm {

namespace {

// A batch that fails this many times stops its campaign, so that it never hangs in sending.
constexpr int64_t kBatchTries = 3;

// The message of an error text, without its code.
std::string message_of(const std::string& error) {
  // Cuts at the first ": " only, so "conflict: No body: add one" gives "No body: add one". A text
  // without that separator comes back whole.
  const auto at = error.find(": ");
  return at == std::string::npos ? error : error.substr(at + 2);
}

}  // namespace

// A campaign travels as a chain of jobs. Each payload holds the ids still to go; this takes the
// first `batch` of them and enqueues a new job with the rest. With a total of 100 and a batch of
// 8, the first run leaves 92 and reports 8 of 100, and the thirteenth takes the last 4 and closes
// the campaign.
void run_campaign_batch(Db& db, const json& payload, const std::string& now) {
  const int64_t campaign_id = arg_int(payload, "campaign_id").value_or(0);
  const auto c = query_optional_row(db, "SELECT * FROM campaigns WHERE id = ?1", {campaign_id});
  // A campaign that is gone or no longer in sending ends its chain here, because no next job is
  // enqueued.
  if (!c || text_or_empty(*c, "status") != "sending") return;
  // At least 1, even when the payload has no batch or a zero: a batch of 0 would pass the same
  // list on forever.
  const int64_t batch = std::max<int64_t>(1, arg_int(payload, "batch").value_or(0));
  std::vector<int64_t> ids;
  if (payload.is_object() && payload.contains("lead_ids") && payload["lead_ids"].is_array())
    for (const json& v : payload["lead_ids"])
      if (auto id = as_whole(v)) ids.push_back(*id);
  const int64_t total = arg_int(payload, "total").value_or(0);
  const size_t take = std::min<size_t>(static_cast<size_t>(batch), ids.size());
  for (size_t i = 0; i < take; ++i) {
    try {
      // One savepoint for each family, so an id that cannot be queued loses only its own writes
      // and the rest of the batch goes on.
      Savepoint sp(db);
      queue_message(db, ids[i], text_or_empty(*c, "channel"), text_member(*c, "subject"), text_or_empty(*c, "body"),
                    arg_int(*c, "template_id"), std::nullopt, campaign_id, 0);
      sp.commit();
    } catch (const std::exception& e) {
      log_line("campaign " + std::to_string(campaign_id) + ", lead " + std::to_string(ids[i]) + ": " + e.what());
    }
  }
  const int64_t left = static_cast<int64_t>(ids.size() - take);
  const int64_t queued = total - left;
  if (left > 0) {
    // Built anew rather than copied, so `tries` is left behind and each batch starts with its full
    // number of attempts.
    json next = {{"campaign_id", campaign_id},
                 {"lead_ids", std::vector<int64_t>(ids.begin() + static_cast<long>(take), ids.end())},
                 {"total", total}};
    if (payload.contains("batch")) next["batch"] = payload["batch"];
    enqueue_job(db, "campaign_batch", 1, next);
    emit_event(db, "campaign.progress", "Campaign is going out",
               std::to_string(queued) + " of " + std::to_string(total), std::nullopt, std::nullopt, false,
               {{"campaign_id", campaign_id}, {"queued", queued}, {"recipients", total}});
    return;
  }
  // Reached once no ids are left, also when the list came empty. Sent means that the last batch
  // was queued; each message then has its own status.
  execute_sql(db, "UPDATE campaigns SET status = 'sent', sent_at = ?1 WHERE id = ?2", {now, campaign_id});
  emit_event(db, "campaign.progress", "Campaign sent: " + text_or_empty(*c, "name"),
             std::to_string(total) + " messages", std::nullopt, arg_int(*c, "created_by"), true,
             {{"campaign_id", campaign_id}, {"queued", queued}, {"recipients", total}, {"done", true}});
}

// The count of failures lives in the job's own payload. A missing `tries` becomes 1 and then 2,
// both kept for another pass; the third failure gives 3, which is not below kBatchTries, and the
// campaign stops.
void campaign_batch_failed(Db& db, int64_t job_id, const json& payload, const std::string& error) {
  Savepoint sp(db);
  const int64_t tries = arg_int(payload, "tries").value_or(0) + 1;
  if (tries < kBatchTries) {
    json again = payload.is_object() ? payload : json::object();
    again["tries"] = tries;
    // run_at stays as it was, so the job is still due and the next pass picks it up again.
    execute_sql(db, "UPDATE jobs SET payload_json = ?1, done = 0 WHERE id = ?2", {again.dump(), job_id});
    sp.commit();
    return;
  }
  execute_sql(db, "UPDATE jobs SET done = 1 WHERE id = ?1", {job_id});
  const int64_t campaign_id = arg_int(payload, "campaign_id").value_or(0);
  const auto c = query_optional_row(db, "SELECT name, status, created_by FROM campaigns WHERE id = ?1", {campaign_id});
  // Only a campaign still in sending is stopped and announced; one that was ended in another way
  // keeps its status.
  if (c && text_or_empty(*c, "status") == "sending") {
    execute_sql(db, "UPDATE campaigns SET status = 'cancelled' WHERE id = ?1", {campaign_id});
    emit_event(db, "campaign.progress", "Campaign stopped: " + text_or_empty(*c, "name"),
               "It could not go out: " + message_of(error), std::nullopt, arg_int(*c, "created_by"), true,
               {{"campaign_id", campaign_id}});
  }
  sp.commit();
}

// The times are compared as text, which works only while scheduled_at is stored in the same form
// as `now`.
void start_due_campaigns(Db& db, const std::string& now) {
  const auto rows = query_rows(db,
                               "SELECT id FROM campaigns WHERE status = 'scheduled' AND scheduled_at IS NOT NULL AND "
                               "scheduled_at <> '' AND scheduled_at <= ?1",
                               {now});
  for (const json& row : rows) {
    const int64_t id = id_of(row);
    try {
      Savepoint sp(db);
      start_campaign(db, id);
      sp.commit();
    } catch (const std::exception& e) {
      log_line(std::string("scheduled campaign: ") + e.what());
      // Runs after the savepoint was undone, when the campaign is scheduled again. Without this
      // step it would be due at every pass and its creator would be told each time.
      execute_sql(db, "UPDATE campaigns SET status = 'draft' WHERE id = ?1", {id});
      const auto c = query_optional_row(db, "SELECT name, created_by FROM campaigns WHERE id = ?1", {id});
      if (c)
        emit_event(db, "campaign.progress", "Scheduled campaign not sent: " + text_or_empty(*c, "name"),
                   message_of(e.what()), std::nullopt, arg_int(*c, "created_by"), true, {{"campaign_id", id}});
    }
  }
}

}  // namespace crm
