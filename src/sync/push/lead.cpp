/*
 * Takes a queued lead to the centre and carries out its first registration. push_lead gathers the
 * lead and all it depends on into one LeadPushContext under the lock, then chooses by the centre's
 * id: with one, the lead goes through the four steps; without one, through the intake. An accepted
 * intake stores the centre's ids and a fresh snapshot, then runs the same steps, which send
 * whatever the intake did not settle. The snapshot in the context is the state they share, and it
 * must be up to date before the steps start. Contact and extras are compared with it as whole JSON
 * values, so their builders must give equal output for an unchanged lead.
 */
#include "sync/push/detail/lead.h"
#include "db/members.h"
#include "sync/principal.h"

#include <mutex>

#include "core/lead_copy.h"
#include "db/lead_view.h"
#include "db/records.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/detail/snapshot.h"

namespace crm {

namespace {

// Marks a lead the centre refused to register. It is a local matter: tags_for_centre strips it
// from what is sent.
const char* const kNotAtCentre = "not-at-centre";

// Reads everything the push needs; none when the lead (or its stage) is gone.
std::optional<LeadPushContext> prepare_lead_push(Db& db, const OutboxRow& row) {
  const std::vector<json> found = query_rows(db, std::string(LEAD_SELECT) + " WHERE l.id = ?1", {row.row_id});
  if (found.empty()) return std::nullopt;
  LeadPushContext ctx;
  ctx.row = row;
  ctx.lead = found.front();
  ctx.stage = query_row(db, "SELECT * FROM stages WHERE id = ?1", {json_param(ctx.lead["stage_id"])});
  ctx.snapshot = read_sync_meta(db, "leads", row.row_id);
  ctx.extras = build_lead_extras(db, ctx.lead);
  ctx.owner = user_principal(db, arg_int(ctx.lead, "owner_id"));
  std::optional<std::string> own_source;
  if (auto source_id = arg_int(ctx.lead, "source_id")) own_source = external_id_of(db, "sources", *source_id);
  // The fallback for a lead whose own source has no centre id. The source with key "other" sorts
  // first, then the lowest id: of source 3 "web" and source 7 "other", both known to the centre, 7
  // is taken.
  const std::optional<std::string> default_source = query_text(
      db, "SELECT external_id FROM sources WHERE external_id IS NOT NULL ORDER BY (key = 'other') DESC, id LIMIT 1");
  ctx.source = own_source ? own_source : default_source;
  // The first open stage the centre knows, used for the intake when the lead's own stage is not
  // open.
  if (auto stage = query_optional_row(db,
                                      "SELECT id, external_id FROM stages WHERE kind = 'open' AND external_id IS NOT "
                                      "NULL ORDER BY position LIMIT 1"))
    ctx.default_stage = std::make_pair(arg_int(*stage, "id").value_or(0), text_or_empty(*stage, "external_id"));
  ctx.branch = centre_branch_of(db);
  ctx.name = text_or_empty(ctx.lead, "full_name");
  ctx.title = ctx.name + " could not be sent to the centre";
  // An id that is not a decimal integer leaves centre_id empty, and the lead is then treated as
  // one the centre lacks.
  if (auto text = trimmed_text(member_or_null(ctx.lead, "external_id"))) ctx.centre_id = decimal_integer(*text);
  return ctx;
}

// Tags the lead, then drops its row with a notice: it stays local until it changes again.
PushOutcome refuse_intake(App& app, const LeadPushContext& ctx, const std::string& text) {
  return push_locked(app,
                     [&] {
                       set_not_at_centre_tag(app.db, ctx.row.row_id, true);
                       drop_refused_outbox_row(app.db, ctx.row, ctx.title, text, ctx.row.row_id);
                     })
      .value_or(PushOutcome::done());
}

// A step that returns an outcome ends the push with the row still queued; the next attempt skips
// the steps whose part of the snapshot already matches. The stage goes first, as its move is made
// on the snapshot's version, which the owner step may replace. The extras come last because only
// they settle the row, at once or through the batch.
PushOutcome push_known_lead(App& app, LeadPushContext& ctx, DeskBatch& batch) {
  if (auto ended = push_lead_stage(app, ctx)) return *ended;
  if (auto ended = push_lead_owner(app, ctx)) return *ended;
  if (auto ended = push_lead_details(app, ctx)) return *ended;
  return push_lead_extras(app, ctx, batch);
}

// Conditions the user must put right are refused with a tag and a notice. Missing stages or
// sources only fail the attempt, since they may still arrive.
PushOutcome push_new_lead(App& app, LeadPushContext& ctx, DeskBatch& batch) {
  const json contact = build_contact(ctx.lead);
  // build_contact gives a missing phone as empty text but a missing e-mail as null, hence the two
  // different tests.
  if (contact["phone"].get<std::string>().empty() && contact["email"].is_null())
    return refuse_intake(app, ctx, "The centre needs a phone number or an e-mail to register a person.");
  if (!ctx.branch)
    return refuse_intake(app, ctx,
                         "Your account is not attached to a branch of the centre, so the centre cannot tell where to "
                         "register this person.");
  std::optional<std::string> stage;
  // The intake is only given an open stage. A lead in a lost stage is registered in the default
  // open one; the snapshot then holds the stage the centre answered with, and push_lead_stage
  // makes the move to lost with its reason. An open stage without a centre id does not fall back:
  // the push fails until the stage has one.
  if (text_or_empty(ctx.stage, "kind") == "open") stage = trimmed_text(member_or_null(ctx.stage, "external_id"));
  else if (ctx.default_stage && !trim(ctx.default_stage->second).empty()) stage = trim(ctx.default_stage->second);
  if (!stage || !ctx.source) return PushOutcome::failed("invalid: The centre's stages and sources are not here yet.");

  const json body = build_intake_body(ctx, contact, *stage, *ctx.source);
  // The key is kept before the first attempt, so a lost answer is repeated with the same key.
  std::string key;
  if (auto failed = push_locked(app, [&] { key = creation_key(app.db, "leads", ctx.row.row_id, "crm-intake-"); }))
    return *failed;
  // The snapshot in memory was read before the key was made. store_pushed_lead takes the key from
  // here, and would lose it if the centre's answer named no lead.
  ctx.snapshot["idem"] = key;
  RequestOptions options;
  options.idempotency_key = key;
  const CentreOutcome sent = centre_request(app, std::nullopt, "POST", "/crm/admissions/intake/", {}, body, options);
  if (const auto* failure = std::get_if<SyncFailure>(&sent)) return PushOutcome::from(*failure);
  const CentreAnswer& answer = std::get<CentreAnswer>(sent);

  switch (answer_class(answer)) {
    case AnswerClass::Retry:
      return PushOutcome::failed(centre_refusal_text(answer));
    case AnswerClass::Refused: {
      std::string text = centre_refusal_text(answer);
      // These two refusals get a text that tells the user what to do; the others keep the centre's
      // own.
      if (answer.status == 403)
        text = "Your account may not register new people at the centre (it needs the students and CRM permissions).";
      else if (answer.status == 409 && answer.code == "possible_duplicate_student")
        text = "This person is already registered at the centre: find them in Leads instead of adding them again.";
      return refuse_intake(app, ctx, text);
    }
    case AnswerClass::Taken:
      break;
  }
  // An answer without a lead gives null here and so no centre_id, which the check after the
  // write-back handles.
  const json answered = member_or_null(answer.data, "lead");
  const std::optional<int64_t> centre_id = arg_int(answered, "id");
  if (auto failed = push_locked(app, [&] {
        with_pulling(app.db, [&] {
          store_pushed_lead(app.db, answered, centre_id, answer.data, ctx.row, ctx.snapshot, contact);
        });
      }))
    return *failed;
  // Without the centre's id the row stays due and a later drain repeats the intake, same key.
  if (!centre_id) return PushOutcome::done();
  // The steps build their request paths from this id without testing it, so it must be set before
  // they run.
  ctx.centre_id = centre_id;
  return push_known_lead(app, ctx, batch);
}

}  // namespace

// The pointer leads into `outcome`, so the caller must keep that object alive and unchanged while
// using the answer. `ended` is written only when null is returned.
const CentreAnswer* answer_of(const CentreOutcome& outcome, LeadStep& ended) {
  if (const auto* failure = std::get_if<SyncFailure>(&outcome)) {
    ended = PushOutcome::from(*failure);
    return nullptr;
  }
  return &std::get<CentreAnswer>(outcome);
}

// A parent's lead is registered under the student's name, or under the parent's own while the
// student's is blank. The phone and e-mail are the lead's in both cases.
json build_contact(const json& lead) {
  const std::string full_name = text_or_empty(lead, "full_name");
  const std::string student = text_or_empty(lead, "student_name");
  const bool parent = text_or_empty(lead, "contact_kind") == "parent";
  const auto [first, last] = split_full_name(parent && !trim(student).empty() ? student : full_name);
  const json email = member_or_null(lead, "email");
  return {{"first_name", first},
          {"last_name", last},
          {"phone", normalise_phone(text_or_empty(lead, "phone"))},
          {"email", email.is_string() && !trim(email.get<std::string>()).empty() ? email : json(nullptr)}};
}

// Each key is set on every call, with null for a missing value. Clearing a field therefore differs
// from the snapshot and goes out as null.
json build_lead_extras(Db& db, const json& lead) {
  const std::string kind = text_or_empty(lead, "contact_kind");
  json course = nullptr;
  if (auto course_id = arg_int(lead, "course_id"))
    if (auto name = query_text(db, "SELECT name FROM courses WHERE id = ?1", {*course_id})) course = *name;
  const json tags = member_or_null(lead, "tags");
  json extras = json::object();
  extras["contact_kind"] = kind;
  // Only a parent is named here; for other leads full_name is already the learner's name in the
  // contact.
  extras["contact_name"] = kind == "parent" ? member_or_null(lead, "full_name") : json(nullptr);
  for (const char* key : {"student_age", "school", "district"}) extras[key] = member_or_null(lead, key);
  extras["course"] = course;
  for (const char* key : {"value", "language"}) extras[key] = member_or_null(lead, key);
  // Without the local tag, so that marking a lead as refused does not count as a change to its
  // extras.
  extras["tags"] = tags.is_array() ? tags_for_centre(tags) : json(nullptr);
  for (const char* key : {"note", "app_installed", "consent_sms", "consent_email", "do_not_contact"})
    extras[key] = member_or_null(lead, key);
  return extras;
}

json build_intake_body(const LeadPushContext& ctx, const json& contact, const std::string& stage,
                       const std::string& source) {
  const std::string first = contact["first_name"].get<std::string>();
  const std::string last = contact["last_name"].get<std::string>();
  const std::string phone = contact["phone"].get<std::string>();
  json student = {{"branch", ctx.branch.value_or(0)},
                  {"first_name", first},
                  {"last_name", last.empty() ? first : last},
                  {"status", "lead"}};
  if (!phone.empty()) student["phone"] = phone;
  if (!contact["email"].is_null()) student["email"] = contact["email"];
  json lead = {{"stage", decimal_integer(stage).value_or(0)}, {"source", decimal_integer(source).value_or(0)}};
  if (ctx.owner) lead["owner"] = *ctx.owner;
  const std::string notes = first_chars(text_or_empty(ctx.lead, "note"), 2000);
  if (!trim(notes).empty()) lead["notes"] = notes;
  json body = {{"student", student}, {"lead", lead}};
  // The number belongs to the parent, so it is also listed as a contact method under the parent's
  // name, beside the student's own phone field.
  if (text_or_empty(ctx.lead, "contact_kind") == "parent" && !phone.empty())
    body["contact_methods"] = json::array({{{"type", "phone"},
                                            {"value", phone},
                                            {"contact_name", ctx.name},
                                            {"relationship", "parent"},
                                            {"is_primary", true}}});
  return body;
}

json tags_for_centre(const json& tags) {
  json out = json::array();
  for (const json& tag : tags)
    if (tag != json(kNotAtCentre)) out.push_back(tag);
  return out;
}

// "centre_branch" wins over "centre_seen_branch". A setting that is absent or not a whole number
// falls through to the next.
std::optional<int64_t> centre_branch_of(Db& db) {
  for (const char* key : {"centre_branch", "centre_seen_branch"})
    if (auto value = get_setting(db, key))
      if (auto branch = as_whole(*value)) return branch;
  return std::nullopt;
}

void write_lead_tags(Db& db, const json& tags, int64_t lead_id) { store_lead_tags(db, lead_id, tags); }

void set_not_at_centre_tag(Db& db, int64_t lead_id, bool on) {
  const std::vector<json> rows = query_rows(db, "SELECT tags_json FROM leads WHERE id = ?1", {lead_id});
  const json tags = !rows.empty() && rows.front()["tags"].is_array() ? rows.front()["tags"] : json::array();
  const json kept = tags_for_centre(tags);
  // Whether the tag is there shows in the sizes: ["vip", "not-at-centre"] filters down to one tag,
  // so the lead is tagged. Switching it on then returns without a write, and switching it off
  // stores ["vip"].
  const bool tagged = kept.size() != tags.size();
  if (on == tagged) return;
  json next = kept;
  if (on) next.push_back(kNotAtCentre);
  with_pulling(db, [&] { write_lead_tags(db, next, lead_id); });
}

void emit_sync_failed(Db& db, const std::string& title, const std::string& body, int64_t lead_id) {
  emit_event(db, "sync.failed", title, body, lead_id, std::nullopt, true, json::object());
}

// Locks the mutex itself, and a std::mutex cannot be taken twice by one thread, so it must not be
// called with the lock held.
void save_lead_snapshot(App& app, int64_t lead_id, const json& snapshot) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  upsert_sync_meta(app.db, "leads", lead_id, snapshot);
}

void store_pushed_lead(Db& db, const json& answered, std::optional<int64_t> centre_id, const json& data,
                       const OutboxRow& row, json& snapshot, const json& contact) {
  // Read first, because the whole snapshot is replaced below.
  const json kept_key = member_or_null(snapshot, "idem");
  const std::optional<int64_t> stage = ensure_local_stage(db, member_or_null(answered, "stage"));
  const std::optional<int64_t> student = arg_int(member_or_null(data, "student"), "id");
  const std::optional<int64_t> version = arg_int(answered, "version");
  set_lead_centre_ids(db, row.row_id, centre_id ? std::optional<std::string>(int_text(*centre_id)) : std::nullopt,
                      student, version);
  set_not_at_centre_tag(db, row.row_id, false);
  std::optional<int64_t> owner;
  const json owner_ref = member_or_null(answered, "owner");
  if (owner_ref.is_object()) owner = local_user_for_principal(db, owner_ref);
  // Stage and owner are kept as local ids, since the steps compare them with the lead's stage_id
  // and owner_id. They hold the centre's choice, so a difference from the lead is sent next. The
  // contact is the one just sent, which leaves the details step nothing to do, while the null
  // extras never equal the built object and so count as unsent.
  snapshot = {{"version", member_or_null(answered, "version")},
              {"stage", stage ? json(*stage) : json(nullptr)},
              {"owner", owner ? json(*owner) : json(nullptr)},
              {"contact", contact},
              {"extra", nullptr}};
  // Until the centre names the lead, every later intake of it repeats the same key.
  if (!centre_id && kept_key.is_string()) snapshot["idem"] = kept_key;
  upsert_sync_meta(db, "leads", row.row_id, snapshot);
}

// For a deleted lead no request is made; only its row is removed.
PushOutcome push_lead(App& app, const OutboxRow& row, DeskBatch& batch) {
  if (row.deleted) return push_locked(app, [&] { delete_sent_outbox_row(app.db, row); }).value_or(PushOutcome::done());
  std::optional<LeadPushContext> ctx;
  if (auto failed = push_locked(app, [&] {
        ctx = prepare_lead_push(app.db, row);
        // Removed in the same hold of the lock that found the lead gone, so the row is not tried
        // again.
        if (!ctx) delete_sent_outbox_row(app.db, row);
      }))
    return *failed;
  if (!ctx) return PushOutcome::done();
  if (ctx->centre_id) return push_known_lead(app, *ctx, batch);
  return push_new_lead(app, *ctx, batch);
}

}  // namespace crm
