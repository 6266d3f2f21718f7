// One centre lead written into the local leads table, and the extra details that travel as
// desk records.
#include "core/lead_copy.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/limits.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/settings.h"
#include "db/tables.h"
#include "db/text.h"
#include "sync/detail/pulling.h"
#include "sync/detail/requests.h"
#include "sync/detail/snapshot.h"
#include "sync/principal.h"
#include "sync/pull/detail/apply.h"
#include "sync/pull/detail/pulled_bounds.h"

namespace crm {

namespace {

void remember_branch(Db& db, const json& branch) {
  // A branch that is not a whole number is ignored and the stored one stays.
  if (!as_whole(branch)) return;
  // Every lead carries it: stored only when it changes.
  if (std::optional<json> stored = get_setting(db, "centre_seen_branch"); stored && *stored == branch) return;
  put_setting(db, "centre_seen_branch", branch);
}

}  // namespace

// This only looks a source up and does not create one. A lead whose source has no local row yet is
// therefore written with no source.
std::optional<int64_t> local_source_of(Db& db, const json& source) {
  const std::optional<int64_t> id = as_whole(member_or_null(source, "id"));
  if (!id) return std::nullopt;
  return local_id_of(db, "sources", int_text(*id));
}

void delete_local_lead(Db& db, int64_t lead_id) {
  // With its tasks, messages, calls and runs go the jobs and notices that only it owned.
  forget_leads(db, {lead_id});
  // The snapshot in sync_meta is tied to the row id, so left behind it would describe a lead that
  // is gone.
  execute_sql(db, "DELETE FROM lead_threads WHERE lead_id = ?1", {lead_id});
  execute_sql(db, "DELETE FROM sync_meta WHERE tbl = 'leads' AND row_id = ?1", {lead_id});
}

// Everything is gathered into one change and written by a single update at the end. A field that
// is absent or null leaves the local value as it is, so extras can set a detail but not clear it
// with null.
void apply_lead_extras(Db& db, int64_t lead_id, const json& data) {
  if (!data.is_object()) return;
  // Each pair is the field name in the record, then the column it fills.
  static const std::vector<std::pair<const char*, const char*>> kCopied = {{"student_age", "student_age"},
                                                                           {"school", "school"},
                                                                           {"district", "district"},
                                                                           {"value", "value"},
                                                                           {"language", "language"},
                                                                           {"tags", "tags"},
                                                                           {"note", "note"},
                                                                           {"app_installed", "app_installed"},
                                                                           {"consent_sms", "consent_sms"},
                                                                           {"consent_email", "consent_email"},
                                                                           {"do_not_contact", "do_not_contact"}};
  json change = json::object();
  for (const auto& [field, column] : kCopied)
    if (data.contains(field) && !data[field].is_null()) change[column] = data[field];
  if (const std::optional<std::string> kind = trimmed_text(member_or_null(data, "contact_kind"))) {
    change["contact_kind"] = *kind;
    const std::optional<std::string> parent = trimmed_text(member_or_null(data, "contact_name"));
    // Say the row holds learner A as a student and the extras name parent B: student_name becomes
    // A and full_name becomes B. On the next run contact_kind is already "parent", so B is not
    // copied over A. Without a parent's name just the kind changes.
    if (*kind == "parent" && parent) {
      // Name and kind are read from the row as it stands before this change, so a caller that also
      // writes full_name must do so first.
      const std::string name = query_text(db, "SELECT full_name FROM leads WHERE id = ?1", {lead_id}).value_or("");
      const std::string current =
          query_text(db, "SELECT contact_kind FROM leads WHERE id = ?1", {lead_id}).value_or("");
      // The learner's name moves aside once, when the parent first becomes the contact.
      if (current != "parent") change["student_name"] = name;
      change["full_name"] = *parent;
    }
  }
  if (const std::optional<std::string> course = trimmed_text(member_or_null(data, "course"))) {
    // Courses are matched by name without regard to case; when several rows match, the first one
    // returned is used.
    const std::vector<json> rows = query_rows(db, "SELECT id FROM courses WHERE lower(name) = lower(?1)", {*course});
    if (!rows.empty()) {
      const std::optional<int64_t> id = as_whole(rows.front()["id"]);
      change["course_id"] = id ? json(*id) : json(nullptr);
    } else {
      // An unknown course is created with stand-by values, price 0 and 6 months, since the extras
      // carry just its name.
      change["course_id"] = insert_row(db, "courses",
                                       {{"name", *course},
                                        {"category", ""},
                                        {"price", 0},
                                        {"duration_months", 6},
                                        {"level", nullptr},
                                        {"active", true}});
    }
  }
  // With nothing to change the row is not touched.
  if (!change.empty()) update_lead_row(db, lead_id, change);
}

namespace {

// A lead that breaks the bounds of the desk's own input is not written at all.
void check_lead_bounds(const json& lead) {
  // A missing id passes here, because apply_centre_lead drops such a lead quietly instead of
  // treating it as out of bounds.
  if (!member_or_null(lead, "id").is_null()) pulled_id(member_or_null(lead, "id"), "a lead id");
  check_pulled_optional_id(member_or_null(lead, "version"), "a lead version");
  const json student = member_or_null(lead, "student");
  check_pulled_optional_id(member_or_null(student, "id"), "a student id");
  check_pulled_text(member_or_null(student, "full_name"), kMaxShortText, "a name");
  check_pulled_phone(member_or_null(student, "phone"), "a phone number");
  check_pulled_text(member_or_null(student, "email"), kMaxShortText, "an e-mail address");
  check_pulled_text(member_or_null(lead, "loss_reason"), kMaxLongText, "a loss reason");
}

// What a centre lead holds, in the form the local leads table takes it.
struct PulledLeadFields {
  // The centre's id as text, the form in which external_id is stored and looked up.
  std::string external;
  int64_t stage_id = 0;
  std::optional<int64_t> source_id;
  std::optional<int64_t> owner_id;
  json student;
  std::string full_name;
  std::string phone;
  json email;
  // Built from the cleaned name, phone and e-mail, and kept in the snapshot rather than in the
  // lead row.
  json contact;
  // Also serves as the time of the stage change until the lead's history gives a better one.
  std::string updated;
  std::string created;
  json lost_reason;
  std::optional<json> extras;  // the lead's extras as cached from the desk records
  // Kept just as the centre sent it, null included, in both the row and the snapshot.
  json version;
};

// Reading a lead binds its stage (made when missing), source and owner (made when missing),
// in that order.
std::optional<PulledLeadFields> read_pulled_lead(Db& db, const json& lead, const std::string& external) {
  // A lead whose stage cannot be bound is given up here, before its owner is looked up, so no user
  // is made for a lead that will not be written.
  const std::optional<int64_t> stage_id = ensure_local_stage(db, member_or_null(lead, "stage"));
  if (!stage_id) return std::nullopt;
  PulledLeadFields f;
  f.external = external;
  f.stage_id = *stage_id;
  f.source_id = local_source_of(db, member_or_null(lead, "initial_source"));
  f.owner_id = local_user_for_principal(db, member_or_null(lead, "owner"));
  f.student = member_or_null(lead, "student");
  f.full_name = trim(as_text(member_or_null(f.student, "full_name")));
  f.phone = normalise_phone(as_text(member_or_null(f.student, "phone")));
  const std::optional<std::string> email = trimmed_text(member_or_null(f.student, "email"));
  f.contact = lead_contact(f.full_name, f.phone, email);
  f.email = email ? json(*email) : json(nullptr);
  // A lead without an update time takes the present moment, and one without a creation time takes
  // its update time. With both missing the two are therefore equal, not a moment apart.
  f.updated = time_text_of(member_or_null(lead, "updated_at")).value_or(now_iso());
  f.created = time_text_of(member_or_null(lead, "created_at")).value_or(f.updated);
  const std::optional<std::string> lost_reason = trimmed_text(member_or_null(lead, "loss_reason"));
  f.lost_reason = lost_reason ? json(*lost_reason) : json(nullptr);
  f.extras = read_desk_cache(db, "lead_extra", external);
  f.version = member_or_null(lead, "version");
  return f;
}

// A lead this desk has: its snapshot always follows the centre; its row only when no local
// change of it waits (the push sends what differs from the snapshot).
void update_known_lead(Db& db, int64_t local, const PulledLeadFields& f, PullNews& news) {
  // The stored snapshot is read and four keys are replaced, so others in it survive, such as
  // "extra" from insert_pulled_lead.
  json snapshot = read_sync_meta(db, "leads", local);
  snapshot["version"] = f.version;
  snapshot["stage"] = f.stage_id;
  snapshot["owner"] = opt_json(f.owner_id);
  snapshot["contact"] = f.contact;
  upsert_sync_meta(db, "leads", local, snapshot);
  // With a local change waiting, the row, the news and the rescoring list are all left alone; the
  // snapshot above has already moved on.
  if (outbox_has_row(db, "leads", local)) return;

  const json row = query_row(db, "SELECT stage_id, contact_kind FROM leads WHERE id = ?1", {local});
  // This must be worked out before the row is updated, as the old stage is lost afterwards. A row
  // with no stage counts as moved.
  const bool moved = as_whole(row["stage_id"]) != f.stage_id;
  json change = {{"phone", f.phone},
                 {"email", f.email},
                 {"stage_id", f.stage_id},
                 {"source_id", opt_json(f.source_id)},
                 {"owner_id", opt_json(f.owner_id)},
                 {"lost_reason", f.lost_reason},
                 {"server_version", f.version},
                 {"student_id", member_or_null(f.student, "id")},
                 {"updated_at", f.updated}};
  const bool parent_named = extra_names_parent(f.extras);
  // Once a parent is the contact, full_name holds the parent, so the centre's student name goes to
  // student_name. For a row not yet marked "parent" it goes to full_name, and apply_lead_extras
  // then moves it aside if the extras name a parent.
  change[row["contact_kind"] == json("parent") && parent_named ? "student_name" : "full_name"] = f.full_name;
  if (moved) {
    // A provisional time: apply_lead_history replaces it with that of the newest move when no
    // change of the lead is queued.
    change["stage_changed_at"] = f.updated;
    // Its history is pulled again.
    change["history_synced_at"] = nullptr;
  }
  // The row goes first because apply_lead_extras reads full_name and contact_kind back from it; in
  // the other order the student's name could overwrite the parent's.
  update_lead_row(db, local, change);
  if (f.extras) apply_lead_extras(db, local, *f.extras);
  news.lead_updated = true;
  // The lead is only listed here; no score is worked out in this function.
  news.rescore.push_back(local);
}

// A lead new to this desk, with the desk's defaults for what the centre does not keep.
int64_t insert_pulled_lead(Db& db, const json& lead, const PulledLeadFields& f, PullNews& news) {
  const std::optional<std::string> next_action = time_text_of(member_or_null(lead, "next_follow_up_at"));
  // The row starts with "student" as contact so that apply_lead_extras sees a parent as a first
  // change and moves the learner's name aside. Values such as language, tags and the consents hold
  // only until the extras below replace them.
  const int64_t id = insert_lead_row(db, {{"full_name", f.full_name},
                                          {"phone", f.phone},
                                          {"email", f.email},
                                          {"contact_kind", "student"},
                                          {"student_name", nullptr},
                                          {"course_id", nullptr},
                                          {"source_id", opt_json(f.source_id)},
                                          {"stage_id", f.stage_id},
                                          {"owner_id", opt_json(f.owner_id)},
                                          {"score", 50},
                                          {"temperature", "warm"},
                                          {"value", 0},
                                          {"language", "uz"},
                                          {"tags", json::array()},
                                          {"note", ""},
                                          {"app_installed", false},
                                          {"consent_sms", true},
                                          {"consent_email", true},
                                          {"do_not_contact", false},
                                          {"lost_reason", f.lost_reason},
                                          {"external_id", f.external},
                                          {"student_id", member_or_null(f.student, "id")},
                                          {"server_version", f.version},
                                          {"created_at", f.created},
                                          {"updated_at", f.updated},
                                          {"stage_changed_at", f.updated},
                                          {"next_action_at", next_action ? json(*next_action) : json(nullptr)}});
  if (f.extras) apply_lead_extras(db, id, *f.extras);
  // This first snapshot holds the centre's view, by which the push later tells what has changed
  // here. The extras are stored with it, or null when none were cached.
  upsert_sync_meta(db, "leads", id,
                   {{"version", f.version},
                    {"stage", f.stage_id},
                    {"owner", opt_json(f.owner_id)},
                    {"contact", f.contact},
                    {"extra", f.extras ? *f.extras : json(nullptr)}});
  news.lead_updated = true;
  news.rescore.push_back(id);
  // The extras may have made a parent the contact.
  const std::string shown = query_text(db, "SELECT full_name FROM leads WHERE id = ?1", {id}).value_or(f.full_name);
  // The owner goes along with the name and id. A caller that wants no announcement empties this
  // list, as refresh_lead_from_centre does.
  news.new_leads.push_back({shown, id, f.owner_id});
  return id;
}

}  // namespace

// Returns the local row id, or nothing when the lead has no id, is merged, or has a stage that
// cannot be bound. The bounds are checked before any write, so a lead that breaks them leaves no
// stage or user behind.
std::optional<int64_t> apply_centre_lead(Db& db, const json& lead, PullNews& news) {
  check_lead_bounds(lead);
  const std::optional<int64_t> centre_id = as_whole(member_or_null(lead, "id"));
  if (!centre_id) return std::nullopt;
  const std::string external = int_text(*centre_id);
  const std::optional<int64_t> local = local_id_of(db, "leads", external);

  // Merged leads are handled before read_pulled_lead, which could otherwise create a stage or an
  // owner for a lead about to go.
  if (member_or_null(lead, "state") == json("merged")) {
    // A merged lead with changes still waiting keeps its local copy, so nothing is lost.
    if (local && !outbox_has_row(db, "leads", *local)) {
      delete_local_lead(db, *local);
      news.lead_updated = true;
    }
    return std::nullopt;
  }

  const std::optional<PulledLeadFields> fields = read_pulled_lead(db, lead, external);
  if (!fields) return std::nullopt;
  // Reached only for a lead that will be written or matched, so a merged one does not change the
  // remembered branch.
  remember_branch(db, member_or_null(lead, "branch"));
  if (!local) return insert_pulled_lead(db, lead, *fields, news);
  update_known_lead(db, *local, *fields, news);
  // The id is returned even when a waiting local change kept the row from being updated.
  return local;
}

}  // namespace crm
