// Campaigns to audiences: saving, the audience of a segment, the preview, starting, the
// paced batches, stopping, deleting and the figures. Everything here runs with the database
// lock held by the caller and takes no lock.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "db/app.h"

namespace crm {

// Who a segment reaches on a channel. matched = reachable_count + the four counts.
struct Audience {
  std::vector<int64_t> reachable;  // best score first, then lowest id
  int64_t reachable_count = 0;     // all of them, also those beyond an order limit
  int64_t matched = 0;
  int64_t no_consent = 0;
  int64_t no_app = 0;
  int64_t do_not_contact = 0;
  int64_t no_address = 0;
};

// `order_limit` bounds how many reachable ids are put in audience order and kept; the
// counts always cover the whole audience. A negative limit keeps them all.
Audience campaign_audience(Db& db, const json& segment, const std::string& channel, int64_t order_limit = -1);

// Recipients per batch for n reachable families: 2 below 15, else ceil(n / 14) up to 40.
int64_t campaign_batch_size(int64_t n);

json save_campaign(Db& db, const json& user, const json& args);
// Campaigns as given.
extern const RowStore CAMPAIGN_ROWS;
// Starts sending a campaign: by campaigns.send, and by the engine pass for a scheduled one.
void start_campaign(Db& db, int64_t campaign_id);
json get_campaign(Db& db, int64_t campaign_id);
// The record with `stats` replaced by the figures computed now.
json campaign_stats(Db& db, json campaign);

// The engine's side: one campaign_batch job, what a failed one leaves, and the scheduled
// campaigns whose moment has come (`now` is the pass's instant).
void run_campaign_batch(Db& db, const json& payload, const std::string& now);
// Keeps the job for the next pass, or after its third failure stops the campaign and tells
// its creator. Runs after the failed batch's writes were undone.
void campaign_batch_failed(Db& db, int64_t job_id, const json& payload, const std::string& error);
void start_due_campaigns(Db& db, const std::string& now);

json list_campaigns_op(OpContext& ctx, const json& args);
json get_campaign_op(OpContext& ctx, const json& args);
json save_campaign_op(OpContext& ctx, const json& args);
json preview_campaign_op(OpContext& ctx, const json& args);
json send_campaign_op(OpContext& ctx, const json& args);
json cancel_campaign_op(OpContext& ctx, const json& args);
json delete_campaign_op(OpContext& ctx, const json& args);

}  // namespace crm
