// One centre lead written into the local leads table, and the extra details that travel as
// desk records.
#include "core/lead_copy.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/limits.h"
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
  if (!as_whole(branch)) return;
  // Every lead carries it: stored only when it changes.
  if (std::optional<json> stored = get_setting(db, "centre_seen_branch"); stored && *stored == branch) return;
  put_setting(db, "centre_seen_branch", branch);
}

}  // namespace

std::optional<int64_t> local_source_of(Db& db, const json& source) {
  const std::optional<int64_t> id = as_whole(member_or_null(source, "id"));
  if (!id) return std::nullopt;
  return local_id_of(db, "sources", int_text(*id));
}

void delete_local_lead(Db& db, int64_t lead_id) {
  // With its tasks, messages, calls and runs go the jobs and notices that only it owned.
  forget_leads(db, {lead_id});
  execute_sql(db, "DELETE FROM lead_threads WHERE lead_id = ?1", {lead_id});
  execute_sql(db, "DELETE FROM sync_meta WHERE tbl = 'leads' AND row_id = ?1", {lead_id});
}

void apply_lead_extras(Db& db, int64_t lead_id, const json& data) {
  if (!data.is_object()) return;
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
    if (*kind == "parent" && parent) {
      const std::string name = query_text(db, "SELECT full_name FROM leads WHERE id = ?1", {lead_id}).value_or("");
      const std::string current =
          query_text(db, "SELECT contact_kind FROM leads WHERE id = ?1", {lead_id}).value_or("");
      // The learner's name moves aside once, when the parent first becomes the contact.
      if (current != "parent") change["student_name"] = name;
      change["full_name"] = *parent;
    }
  }
  if (const std::optional<std::string> course = trimmed_text(member_or_null(data, "course"))) {
    const std::vector<json> rows = query_rows(db, "SELECT id FROM courses WHERE lower(name) = lower(?1)", {*course});
    if (!rows.empty()) {
      const std::optional<int64_t> id = as_whole(rows.front()["id"]);
      change["course_id"] = id ? json(*id) : json(nullptr);
    } else {
      change["course_id"] = insert_row(db, "courses",
                                       {{"name", *course},
                                        {"category", ""},
                                        {"price", 0},
                                        {"duration_months", 6},
                                        {"level", nullptr},
                                        {"active", true}});
    }
  }
  if (!change.empty()) update_lead_row(db, lead_id, change);
}

namespace {

// A lead that breaks the bounds of the desk's own input is not written at all.
void check_lead_bounds(const json& lead) {
  if (!member_or_null(lead, "id").is_null()) pulled_id(member_or_null(lead, "id"), "a lead id");
  check_pulled_optional_id(member_or_null(lead, "version"), "a lead version");
  const json student = member_or_null(lead, "student");
  check_pulled_optional_id(member_or_null(student, "id"), "a student id");
  check_pulled_text(member_or_null(student, "full_name"), kMaxShortText, "a name");
  check_pulled_phone(member_or_null(student, "phone"), "a phone number");
  check_pulled_text(member_or_null(student, "email"), kMaxShortText, "an e-mail address");
  check_pulled_text(member_or_null(lead, "loss_reason"), kMaxLongText, "a loss reason");
}

}  // namespace

std::optional<int64_t> apply_centre_lead(Db& db, const json& lead, PullNews& news) {
  check_lead_bounds(lead);
  const std::optional<int64_t> centre_id = as_whole(member_or_null(lead, "id"));
  if (!centre_id) return std::nullopt;
  const std::string external = int_text(*centre_id);
  const std::optional<int64_t> local = local_id_of(db, "leads", external);

  if (member_or_null(lead, "state") == json("merged")) {
    // A merged lead with changes still waiting keeps its local copy, so nothing is lost.
    if (local && !outbox_has_row(db, "leads", *local)) {
      delete_local_lead(db, *local);
      news.lead_updated = true;
    }
    return std::nullopt;
  }

  const std::optional<int64_t> stage_id = ensure_local_stage(db, member_or_null(lead, "stage"));
  if (!stage_id) return std::nullopt;
  const std::optional<int64_t> source_id = local_source_of(db, member_or_null(lead, "initial_source"));
  const std::optional<int64_t> owner_id = local_user_for_principal(db, member_or_null(lead, "owner"));

  const json student = member_or_null(lead, "student");
  const std::string full_name = trim(as_text(member_or_null(student, "full_name")));
  const std::string phone = normalise_phone(as_text(member_or_null(student, "phone")));
  const std::optional<std::string> email = trimmed_text(member_or_null(student, "email"));
  const json contact = lead_contact(full_name, phone, email);
  const std::string updated = time_text_of(member_or_null(lead, "updated_at")).value_or(now_iso());
  const std::string created = time_text_of(member_or_null(lead, "created_at")).value_or(updated);
  const std::optional<std::string> lost_reason = trimmed_text(member_or_null(lead, "loss_reason"));
  const std::optional<json> extras = read_desk_cache(db, "lead_extra", external);
  const bool parent_named = extra_names_parent(extras);
  const json version = member_or_null(lead, "version");
  const json email_value = email ? json(*email) : json(nullptr);
  const json owner_value = owner_id ? json(*owner_id) : json(nullptr);

  remember_branch(db, member_or_null(lead, "branch"));

  if (local) {
    json snapshot = read_sync_meta(db, "leads", *local);
    snapshot["version"] = version;
    snapshot["stage"] = *stage_id;
    snapshot["owner"] = owner_value;
    snapshot["contact"] = contact;
    upsert_sync_meta(db, "leads", *local, snapshot);
    // A local change still waiting wins; the push sends what differs from this snapshot.
    if (outbox_has_row(db, "leads", *local)) return local;

    const json row = query_row(db, "SELECT stage_id, contact_kind FROM leads WHERE id = ?1", {*local});
    const bool moved = as_whole(row["stage_id"]) != stage_id;
    json change = {{"phone", phone},
                   {"email", email_value},
                   {"stage_id", *stage_id},
                   {"source_id", source_id ? json(*source_id) : json(nullptr)},
                   {"owner_id", owner_value},
                   {"lost_reason", lost_reason ? json(*lost_reason) : json(nullptr)},
                   {"server_version", version},
                   {"student_id", member_or_null(student, "id")},
                   {"updated_at", updated}};
    change[row["contact_kind"] == json("parent") && parent_named ? "student_name" : "full_name"] = full_name;
    if (moved) {
      change["stage_changed_at"] = updated;
      // Its history is pulled again.
      change["history_synced_at"] = nullptr;
    }
    update_lead_row(db, *local, change);
    if (extras) apply_lead_extras(db, *local, *extras);
    news.lead_updated = true;
    news.rescore.push_back(*local);
    return local;
  }

  const std::optional<std::string> next_action = time_text_of(member_or_null(lead, "next_follow_up_at"));
  const int64_t id = insert_lead_row(db, {{"full_name", full_name},
                                          {"phone", phone},
                                          {"email", email_value},
                                          {"contact_kind", "student"},
                                          {"student_name", nullptr},
                                          {"course_id", nullptr},
                                          {"source_id", source_id ? json(*source_id) : json(nullptr)},
                                          {"stage_id", *stage_id},
                                          {"owner_id", owner_value},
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
                                          {"lost_reason", lost_reason ? json(*lost_reason) : json(nullptr)},
                                          {"external_id", external},
                                          {"student_id", member_or_null(student, "id")},
                                          {"server_version", version},
                                          {"created_at", created},
                                          {"updated_at", updated},
                                          {"stage_changed_at", updated},
                                          {"next_action_at", next_action ? json(*next_action) : json(nullptr)}});
  if (extras) apply_lead_extras(db, id, *extras);
  upsert_sync_meta(db, "leads", id,
                   {{"version", version},
                    {"stage", *stage_id},
                    {"owner", owner_value},
                    {"contact", contact},
                    {"extra", extras ? *extras : json(nullptr)}});
  news.lead_updated = true;
  news.rescore.push_back(id);
  // The extras may have made a parent the contact.
  const std::string shown = query_text(db, "SELECT full_name FROM leads WHERE id = ?1", {id}).value_or(full_name);
  news.new_leads.push_back({shown, id, owner_id});
  return id;
}

}  // namespace crm
