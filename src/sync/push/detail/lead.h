// The lead push: a lead the centre lacks goes through the centre's intake; for one it has,
// the stage, the owner, the learner's details and the extras each go out when they differ
// from the lead's snapshot (what the centre last confirmed), in that order. Each step reads
// and writes under the database lock and sends without it.
#pragma once
#include <optional>
#include <string>
#include <variant>

#include "sync/push/detail/senders.h"

namespace crm {

// What the push reads of one lead, under one lock, before any request.
struct LeadPushContext {
  OutboxRow row;
  json lead;      // the lead view
  json stage;     // its stages row
  json snapshot;  // changed in memory by the steps, stored by them
  json extras;
  std::optional<json> owner;  // the owner's centre principal
  std::optional<std::string> source;
  std::optional<std::pair<int64_t, std::string>> default_stage;
  std::optional<int64_t> branch;
  std::string name;
  std::string title;  // "{name} could not be sent to the centre"
  std::optional<int64_t> centre_id;
};

// A step's result: go on with the next step, or the outcome that ends the push.
using LeadStep = std::optional<PushOutcome>;

// {first_name, last_name, phone, email} of the learner: the student for a parent's lead.
json build_contact(const json& lead);
json build_lead_extras(Db& db, const json& lead);
// The intake body for a lead with the given contact, centre stage and source texts.
json build_intake_body(const LeadPushContext& ctx, const json& contact, const std::string& stage,
                       const std::string& source);
json tags_for_centre(const json& tags);
std::optional<int64_t> centre_branch_of(Db& db);
// Adds or removes the "not-at-centre" tag without queuing the change; the caller holds the lock.
void set_not_at_centre_tag(Db& db, int64_t lead_id, bool on);
// The lead's tags as given, its last change left as it is.
void write_lead_tags(Db& db, const json& tags, int64_t lead_id);
// A "sync.failed" event about the lead, with a notice for everyone.
void emit_sync_failed(Db& db, const std::string& title, const std::string& body, int64_t lead_id);
// Takes the database lock and stores the lead's snapshot.
void save_lead_snapshot(App& app, int64_t lead_id, const json& snapshot);
// The write-back of an accepted intake, inside the caller's pulling transaction.
void store_pushed_lead(Db& db, const json& answered, std::optional<int64_t> centre_id, const json& data,
                       const OutboxRow& row, json& snapshot, const json& contact);

LeadStep push_lead_stage(App& app, LeadPushContext& ctx);
LeadStep push_lead_owner(App& app, LeadPushContext& ctx);
LeadStep push_lead_details(App& app, LeadPushContext& ctx);
PushOutcome push_lead_extras(App& app, LeadPushContext& ctx, DeskBatch& batch);

// Shared by the lead steps: the sync failure of a request, or its answer.
const CentreAnswer* answer_of(const CentreOutcome& outcome, LeadStep& ended);

}  // namespace crm
