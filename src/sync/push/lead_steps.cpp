// The steps of the lead push for a lead the centre has: stage, owner, learner's details,
// extras. A refusal is told and the push goes on; what should be tried again ends it.
#include <mutex>

#include "core/lead_copy.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/detail/snapshot.h"
#include "sync/push/detail/lead.h"

namespace crm {

namespace {

std::string lead_path(const LeadPushContext& ctx, const std::string& tail = "") {
  return "/crm/leads/" + int_text(*ctx.centre_id) + "/" + tail;
}

// The move's stage-change activity gets the centre's id, so the history pull knows it.
void store_stage_activity_ids(Db& db, const OutboxRow& row, const json& snapshot, const json& data, const json& stage) {
  upsert_sync_meta(db, "leads", row.row_id, snapshot);
  const std::optional<int64_t> id = arg_int(data, "id");
  if (!id) return;
  if (auto activity = match_unsynced_activity(db, row.row_id, "stage", now_iso(), "", text_or_empty(stage, "key")))
    execute_sql(db, "UPDATE activities SET external_id = ?1 WHERE id = ?2", {"stage:" + int_text(*id), *activity});
}

// The lead's version in a centre answer: its own `version`, or that of the lead it holds.
std::optional<int64_t> answered_version(const json& data) {
  if (auto version = arg_int(data, "version")) return version;
  return arg_int(member_or_null(data, "lead"), "version");
}

// The lead row keeps the same version as its snapshot.
void store_server_version(Db& db, int64_t lead_id, const json& snapshot) {
  if (auto version = arg_int(snapshot, "version")) set_lead_server_version(db, lead_id, *version);
}

}  // namespace

LeadStep push_lead_stage(App& app, LeadPushContext& ctx) {
  const std::optional<int64_t> local = arg_int(ctx.lead, "stage_id");
  const std::optional<int64_t> known = arg_int(ctx.snapshot, "stage");
  if (local && known && *local == *known) return std::nullopt;

  std::optional<int64_t> centre_stage;
  if (auto text = trimmed_text(member_or_null(ctx.stage, "external_id"))) centre_stage = decimal_integer(*text);
  if (!centre_stage) return PushOutcome::failed("invalid: This stage is not at the centre yet.");

  bool was_lost = false;
  if (known)
    if (auto ended = push_locked(app, [&] {
          was_lost = query_text(app.db, "SELECT kind FROM stages WHERE id = ?1", {*known}) ==
                     std::optional<std::string>("lost");
        }))
      return ended;

  const bool to_lost = text_or_empty(ctx.stage, "kind") == "lost";
  json body = {{"stage", *centre_stage}, {"expected_version", arg_int(ctx.snapshot, "version").value_or(1)}};
  if (to_lost)
    body["loss_reason"] = first_chars(trimmed_text(member_or_null(ctx.lead, "lost_reason")).value_or("Not given"), 255);
  else if (was_lost) body["note"] = "Reopened in Orrinvale CRM.";

  LeadStep ended;
  CentreOutcome sent = centre_request(app, std::nullopt, "POST", lead_path(ctx, "transition/"), {}, body);
  const CentreAnswer* answer = answer_of(sent, ended);
  if (!answer) return ended;
  // Someone moved the lead meanwhile: the move is made again on the centre's newest version.
  if (answer->code == "version_conflict") {
    const CentreOutcome read = centre_get(app, lead_path(ctx));
    const CentreAnswer* current = answer_of(read, ended);
    if (!current) return ended;
    if (current->ok()) {
      body["expected_version"] = member_or_null(current->data, "version");
      sent = centre_request(app, std::nullopt, "POST", lead_path(ctx, "transition/"), {}, body);
      answer = answer_of(sent, ended);
      if (!answer) return ended;
    }
  }

  if (answer->ok() || answer->code == "same_stage") {
    ctx.snapshot["stage"] = member_or_null(ctx.lead, "stage_id");
    // The centre's own word on the version when the move's answer gives it; else the version
    // the move was made on, counted on by one.
    const std::optional<int64_t> sent_on = arg_int(body, "expected_version");
    const std::optional<int64_t> moved = answer->ok() ? answered_version(answer->data) : std::nullopt;
    ctx.snapshot["version"] = moved ? *moved : sent_on ? *sent_on + 1 : 2;
    if (auto failed = push_locked(app, [&] {
          with_pulling(app.db, [&] {
            store_stage_activity_ids(app.db, ctx.row, ctx.snapshot, answer->data, ctx.stage);
            store_server_version(app.db, ctx.row.row_id, ctx.snapshot);
          });
        }))
      return failed;
    const CentreOutcome read = centre_get(app, lead_path(ctx));
    const CentreAnswer* current = answer_of(read, ended);
    if (!current) return ended;
    if (current->ok()) {
      if (auto version = answered_version(current->data)) ctx.snapshot["version"] = *version;
      if (auto failed = push_locked(app, [&] {
            with_pulling(app.db, [&] {
              upsert_sync_meta(app.db, "leads", ctx.row.row_id, ctx.snapshot);
              store_server_version(app.db, ctx.row.row_id, ctx.snapshot);
            });
          }))
        return failed;
    }
    return std::nullopt;
  }
  if (answer_class(*answer) == AnswerClass::Retry) return PushOutcome::failed(centre_refusal_text(*answer));

  // Refused: the lead goes back to the stage the centre has, and the desk is told why.
  return push_locked(app, [&] {
    if (known) with_pulling(app.db, [&] { put_lead_back_in_stage(app.db, ctx.row.row_id, *known); });
    emit_sync_failed(app.db, ctx.name + " stays where the centre has them", centre_refusal_text(*answer),
                     ctx.row.row_id);
  });
}

LeadStep push_lead_owner(App& app, LeadPushContext& ctx) {
  const std::optional<int64_t> local = arg_int(ctx.lead, "owner_id");
  const std::optional<int64_t> known = arg_int(ctx.snapshot, "owner");
  if (local == known) return std::nullopt;

  LeadStep ended;
  const CentreOutcome sent = centre_request(app, std::nullopt, "POST", lead_path(ctx, "owner/"), {},
                                            json{{"owner", ctx.owner ? *ctx.owner : json(nullptr)}});
  const CentreAnswer* answer = answer_of(sent, ended);
  if (!answer) return ended;
  switch (answer_class(*answer)) {
    case AnswerClass::Retry:
      return PushOutcome::failed(centre_refusal_text(*answer));
    case AnswerClass::Taken:
      return push_locked(app, [&] {
        ctx.snapshot["owner"] = member_or_null(ctx.lead, "owner_id");
        ctx.snapshot["version"] = member_or_null(answer->data, "version");
        upsert_sync_meta(app.db, "leads", ctx.row.row_id, ctx.snapshot);
      });
    case AnswerClass::Refused:
      break;
  }
  // The refused owner is not sent again until the owner changes again.
  return push_locked(app, [&] {
    emit_sync_failed(app.db, ctx.name + "'s owner was not changed at the centre", centre_refusal_text(*answer),
                     ctx.row.row_id);
    ctx.snapshot["owner"] = member_or_null(ctx.lead, "owner_id");
    upsert_sync_meta(app.db, "leads", ctx.row.row_id, ctx.snapshot);
  });
}

LeadStep push_lead_details(App& app, LeadPushContext& ctx) {
  const json contact = build_contact(ctx.lead);
  const json known = member_or_null(ctx.snapshot, "contact");
  if (known.is_null() || known == contact) return std::nullopt;
  const std::optional<int64_t> student = arg_int(ctx.lead, "student_id");
  if (!student) return std::nullopt;

  LeadStep ended;
  const std::string path = "/students/" + int_text(*student) + "/";
  const CentreOutcome read = centre_get(app, path);
  const CentreAnswer* current = answer_of(read, ended);
  if (!current) return ended;
  RequestOptions options;
  options.if_match = current->etag;
  const CentreOutcome sent = centre_request(app, std::nullopt, "PATCH", path, {}, contact, options);
  const CentreAnswer* answer = answer_of(sent, ended);
  if (!answer) return ended;

  const AnswerClass kind = answer_class(*answer);
  if (kind == AnswerClass::Retry) return PushOutcome::failed(centre_refusal_text(*answer));
  return push_locked(app, [&] {
    if (kind == AnswerClass::Refused)
      emit_sync_failed(app.db, ctx.name + "'s details were not changed at the centre",
                       answer->status == 403 ? "Your account may not change a person's details at the centre. Someone "
                                               "who manages the students' records in Vendrel can change them."
                                             : centre_refusal_text(*answer),
                       ctx.row.row_id);
    // Refused details are not sent again until they change again.
    ctx.snapshot["contact"] = contact;
    upsert_sync_meta(app.db, "leads", ctx.row.row_id, ctx.snapshot);
  });
}

PushOutcome push_lead_extras(App& app, LeadPushContext& ctx, DeskBatch& batch) {
  const bool desk = centre_has_desk();
  std::lock_guard<std::mutex> lock(app.db_mutex);
  if (!desk || ctx.extras == member_or_null(ctx.snapshot, "extra")) {
    if (auto failure = sync_step([&] { delete_sent_outbox_row(app.db, ctx.row); })) return PushOutcome::from(*failure);
    return PushOutcome::done();
  }
  // The row stays queued until the batch is sent and taken.
  batch.push_back(DeskRecord{"lead_extra", int_text(*ctx.centre_id), ctx.extras, false, {outbox_row_ref(ctx.row)}});
  return PushOutcome::done();
}

}  // namespace crm
