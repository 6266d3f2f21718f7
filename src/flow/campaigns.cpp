/*
 * Saves campaigns, works out whom they reach, starts and stops them, and reports their counts. A
 * segment's JSON becomes SQL conditions, and campaign_audience sorts the matching leads into
 * reachable ones and reasons for exclusion; preview, the figures of an unsent campaign and the
 * start of a send share that function, so they follow the same rules. start_campaign fixes the
 * text and the recipient ids and hands them to a campaign_batch job. From then on campaign_stats
 * counts message rows instead of the audience, and the campaign can no longer be edited.
 */
#include "flow/campaigns.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "core/fields.h"
#include "core/leads.h"
#include "core/library.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/ops.h"
#include "db/records.h"
#include "db/rows.h"
#include "db/text.h"
#include "flow/jobs.h"
#include "flow/messages.h"

namespace crm {

namespace {

const char* const CAMPAIGN_SELECT =
    "SELECT c.*, u.full_name AS created_by_name FROM campaigns c LEFT JOIN users u ON u.id = c.created_by";

const char* const kChooseChannel = "Choose how to send it: the Orrinvale app, SMS or e-mail.";
const char* const kChooseWhen = "Choose when the campaign should go out.";
const char* const kGiveName = "Give the campaign a name.";

// Nobody was contacted longer ago than this; a larger number means the same.
constexpr int64_t kMaxInactiveDays = 36500;

// Has the same keys as the counted figures in campaign_stats, so a campaign shows one shape before
// and after it is sent.
json zero_stats(int64_t recipients) {
  return {{"recipients", recipients}, {"sent", 0}, {"delivered", 0}, {"read", 0}, {"replied", 0}, {"failed", 0}};
}

// The `id` argument as a whole number; anything else is the missing-id text.
int64_t id_arg(const json& args, bool at_least_zero) {
  // Without at_least_zero a negative id passes and is left to the row lookup, which answers
  // record_gone when it finds nothing.
  const std::optional<int64_t> id = arg_int(args, "id");
  if (!id || (at_least_zero && *id < 0)) throw invalid_error("`id` is required.");
  return *id;
}

std::string campaign_status(Db& db, int64_t id) {
  auto status = query_optional_row(db, "SELECT status FROM campaigns WHERE id = ?1", {id});
  if (!status) throw record_gone();
  return text_or_empty(*status, "status");
}

// The segment's conditions over leads `l`, stages `s` and sources `so`.
struct Conditions {
  // Placeholders are numbered by position in params, so the text and the list must grow together.
  // With one value already bound, a list of two on so.key adds so.key IN (?2, ?3).
  std::string sql;
  Params params;

  void in_list(const std::string& expr, const std::vector<Param>& values) {
    // An empty list means no filter on this field, not a filter that matches nobody.
    if (values.empty()) return;
    std::string list;
    for (const Param& v : values) {
      if (!list.empty()) list += ", ";
      params.push_back(v);
      list += "?" + std::to_string(params.size());
    }
    add(expr + " IN (" + list + ")");
  }
  // Parts are joined with AND, so a condition containing OR must bring its own brackets, as the
  // inactive_days one does.
  void add(const std::string& condition) { sql += (sql.empty() ? "" : " AND ") + condition; }
};

std::vector<Param> text_params(const json& segment, const char* key) {
  std::vector<Param> out;
  for (std::string& t : arg_texts(segment, key)) out.emplace_back(std::move(t));
  return out;
}

std::vector<Param> int_params(const json& segment, const char* key) {
  std::vector<Param> out;
  for (int64_t v : arg_ids(segment, key)) out.emplace_back(v);
  return out;
}

// Different fields narrow each other, while values within one field are alternatives: two stage
// keys and one source mean either stage, and that source. A segment that is empty or not an object
// gives no conditions and so every lead.
Conditions segment_conditions(const json& segment) {
  Conditions c;
  if (!segment.is_object()) return c;
  c.in_list("s.key", text_params(segment, "stage_keys"));
  c.in_list("so.key", text_params(segment, "source_keys"));
  c.in_list("l.temperature", text_params(segment, "temperatures"));
  // The tag test sits inside a subquery but shares the outer numbering, so the parameters are lent
  // to inner and taken back before the condition is added. With two values bound, one tag becomes
  // t.value IN (?3). One matching tag is enough. json_valid stands in front because json_each
  // raises an error on malformed text.
  if (auto tags = text_params(segment, "tags"); !tags.empty()) {
    Conditions inner;
    inner.params = std::move(c.params);
    inner.in_list("t.value", tags);
    c.params = std::move(inner.params);
    c.add("json_valid(l.tags_json) AND EXISTS (SELECT 1 FROM json_each(l.tags_json) t WHERE " + inner.sql + ")");
  }
  c.in_list("l.course_id", int_params(segment, "course_ids"));
  c.in_list("l.owner_id", int_params(segment, "owner_ids"));
  // Only a real boolean filters; false selects the leads without the app, while a null or absent
  // value selects both.
  if (auto it = segment.find("app_installed"); it != segment.end() && it->is_boolean()) {
    // The number is size plus one because the value is bound only on the next line; swapping the
    // two lines would shift it.
    c.add("l.app_installed = ?" + std::to_string(c.params.size() + 1));
    c.params.emplace_back(int64_t{it->get<bool>() ? 1 : 0});
  }
  // Zero, negative and non-whole numbers are ignored. Leads never contacted count as inactive
  // however many days are asked for.
  if (auto it = segment.find("inactive_days"); it != segment.end())
    if (auto days = as_whole(*it); days && *days > 0) {
      c.add("(l.last_contact_at IS NULL OR l.last_contact_at <= ?" + std::to_string(c.params.size() + 1) + ")");
      c.params.emplace_back(days_ago(std::min(*days, kMaxInactiveDays)));
    }
  return c;
}

// A 0/1 column as the row records read it: only a stored integer other than 0 is true.
bool flag(const RowCursor& rows, int col) { return rows.integer(col).value_or(0) != 0; }

bool filled_text(const RowCursor& rows, int col) {
  // A text of blanks counts as no address, the same as null.
  const auto t = rows.text(col);
  return t && !is_blank(*t);
}

// The score as SQLite orders it descending: texts above numbers, null last.
double order_key(const RowCursor& rows, int col) {
  switch (rows.type(col)) {
    case RowCursor::Type::Integer:
    case RowCursor::Type::Real:
      return rows.real(col);
    case RowCursor::Type::Null:
      return -std::numeric_limits<double>::infinity();
    default:
      // Texts all get the same value, so among themselves they are ordered by id alone.
      return std::numeric_limits<double>::infinity();
  }
}

// A segment that is missing or not an object becomes an empty one, which filters nothing.
json read_segment(const json& row) {
  auto it = row.find("segment");
  return it != row.end() && it->is_object() ? *it : json::object();
}

}  // namespace

// From 15 up this is n / 14 rounded up, at most 40: 28 gives 2, 29 gives 3, 100 gives 8, and 547
// is the first to give 40. In batches of this size, up to 560 recipients need no more than 14
// batches.
int64_t campaign_batch_size(int64_t n) {
  if (n < 15) return 2;
  return std::min<int64_t>(40, (n + 13) / 14);
}

// Counts every matching lead once, as reachable or under one reason, and returns the ids of the
// best reachable ones. A negative order_limit keeps all ids and 0 keeps none, for callers that
// want only the counts. A lead needs an existing stage to be matched, but not a source.
Audience campaign_audience(Db& db, const json& segment, const std::string& channel, int64_t order_limit) {
  const Conditions c = segment_conditions(segment);
  // Only the columns the channel's check reads: every lead's row passes through here.
  const ReachNeeds needs = reach_needs(channel);
  // These three take columns 0 to 2, which the loop below reads by number, so next_col starts at
  // 3.
  std::string columns = "l.id, l.score, l.do_not_contact";
  int next_col = 3;
  // Adds a column only when needed and returns its position, or -1. If a channel needs just phone
  // and consent_sms, they get 3 and 4 and the others -1. The position is right only because text
  // and counter advance together.
  auto column = [&](bool needed, const char* name) {
    if (!needed) return -1;
    columns += std::string(", l.") + name;
    return next_col++;
  };
  const int app_col = column(needs.app_installed, "app_installed");
  const int phone_col = column(needs.phone, "phone");
  const int email_col = column(needs.email, "email");
  const int sms_consent_col = column(needs.consent_sms, "consent_sms");
  const int email_consent_col = column(needs.consent_email, "consent_email");
  // Steps the statement without building records: the audience can be every lead.
  RowCursor rows(db,
                 "SELECT " + columns +
                     " FROM leads l JOIN stages s ON s.id = l.stage_id LEFT JOIN sources so ON so.id = l.source_id "
                     "WHERE " +
                     (c.sql.empty() ? std::string("1 = 1") : c.sql),
                 c.params);
  Audience a;
  std::vector<std::pair<double, int64_t>> reachable;
  while (rows.next()) {
    ++a.matched;
    ReachFacts facts;
    facts.do_not_contact = flag(rows, 2);
    // The index is tested first, since -1 is no column. A fact that was not read stays false, and
    // the channel's needs say it is not looked at.
    facts.app_installed = app_col >= 0 && flag(rows, app_col);
    facts.has_phone = phone_col >= 0 && filled_text(rows, phone_col);
    facts.has_email = email_col >= 0 && filled_text(rows, email_col);
    facts.consent_sms = sms_consent_col >= 0 && flag(rows, sms_consent_col);
    facts.consent_email = email_consent_col >= 0 && flag(rows, email_consent_col);
    // An empty result means the lead can be reached. Otherwise one code decides the single count
    // that goes up, and codes not named here fall under no_address.
    const auto reach = check_reach(facts, channel);
    if (!reach) reachable.emplace_back(order_key(rows, 1), rows.integer(0).value_or(0));
    else if (reach->code == "no_consent") ++a.no_consent;
    else if (reach->code == "no_app") ++a.no_app;
    else if (reach->code == "do_not_contact") ++a.do_not_contact;
    else ++a.no_address;
  }
  // Best score first, then lowest id.
  auto before = [](const std::pair<double, int64_t>& x, const std::pair<double, int64_t>& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  };
  // Only the first keep entries are put in order, which spares a full sort for a short sample.
  const size_t keep = order_limit < 0 ? reachable.size() : std::min(reachable.size(), static_cast<size_t>(order_limit));
  std::partial_sort(reachable.begin(), reachable.begin() + static_cast<long>(keep), reachable.end(), before);
  a.reachable.reserve(keep);
  for (size_t i = 0; i < keep; ++i) a.reachable.push_back(reachable[i].second);
  // Taken from the full list, not the trimmed one: with 300 reachable and a limit of 8, eight ids
  // are returned and the count is 300.
  a.reachable_count = static_cast<int64_t>(reachable.size());
  return a;
}

// Replaces the stats of a campaign record with current figures and changes nothing in the
// database. Before sending, recipients is the audience as it stands now, so it can differ from one
// read to the next.
json campaign_stats(Db& db, json campaign) {
  const std::string status = text_or_empty(campaign, "status");
  const int64_t id = id_of(campaign);
  if (status == "draft" || status == "scheduled") {
    const Audience a = campaign_audience(db, read_segment(campaign), text_or_empty(campaign, "channel"), 0);
    campaign["stats"] = zero_stats(a.reachable_count);
    return campaign;
  }
  // The comparisons yield 1 or 0, so SUM counts them; over no rows it is null, hence COALESCE. A
  // read message counts as delivered too: one read, one delivered and one failed give delivered 2,
  // read 1, failed 1.
  const json counts =
      query_row(db,
                "SELECT COUNT(*) AS n, COUNT(sent_at) AS sent, COALESCE(SUM(status IN ('delivered', "
                "'read')), 0) AS delivered, COALESCE(SUM(status = 'read'), 0) AS read_n, "
                "COALESCE(SUM(status = 'failed'), 0) AS failed FROM messages WHERE campaign_id = ?1 AND "
                "direction = 'out'",
                {id});
  const json stored = campaign.contains("stats") && campaign["stats"].is_object() ? campaign["stats"] : json::object();
  auto stored_whole = [&](const char* key) { return arg_int(stored, key).value_or(0); };
  const int64_t n = arg_int(counts, "n").value_or(0);
  json stats;
  if (n > 0) {
    // The larger of the stored total and the message rows. With 120 stored and 40 rows so far it
    // stays 120; without a stored total it is the number of rows.
    const int64_t recipients = std::max<int64_t>(stored_whole("recipients") < 1 ? 0 : stored_whole("recipients"), n);
    // replied counts distinct leads, so two answers from one lead count once.
    stats = {{"recipients", recipients},
             {"sent", arg_int(counts, "sent").value_or(0)},
             {"delivered", arg_int(counts, "delivered").value_or(0)},
             {"read", arg_int(counts, "read_n").value_or(0)},
             {"replied", query_int(db,
                                   "SELECT COUNT(DISTINCT lead_id) FROM messages WHERE campaign_id = ?1 AND direction "
                                   "= 'in'",
                                   {id})},
             {"failed", arg_int(counts, "failed").value_or(0)}};
  } else {
    // With no outgoing message rows, as right after a start, the stored figures are shown, with 0
    // for each one missing.
    stats = json::object();
    for (const char* key : {"recipients", "sent", "delivered", "read", "replied", "failed"})
      stats[key] = stored_whole(key);
  }
  campaign["stats"] = std::move(stats);
  return campaign;
}

json get_campaign(Db& db, int64_t campaign_id) {
  auto row = query_optional_row(db, std::string(CAMPAIGN_SELECT) + " WHERE c.id = ?1", {campaign_id});
  if (!row) throw record_gone();
  return campaign_stats(db, std::move(*row));
}

// Checks the given fields first and writes only when they pass. For an existing campaign only the
// given fields change; a new one gets defaults for the rest.
json save_campaign(Db& db, const json& user, const json& args) {
  const json campaign = args.is_object() && args.contains("campaign") ? args["campaign"] : json(nullptr);
  if (!campaign.is_object()) throw invalid_error("A campaign was expected.");
  json fields = json::object();
  // Only these keys are read, so stats, created_by and created_at sent along by the caller are
  // dropped.
  for (const char* key : {"name", "channel", "subject", "body", "template_id", "segment", "scheduled_at", "status"})
    if (auto it = campaign.find(key); it != campaign.end()) fields[key] = *it;

  if (fields.contains("name")) {
    const json& name = fields["name"];
    if (!name.is_string() || trim(name.get<std::string>()).empty()) throw invalid_error(kGiveName);
  }
  if (fields.contains("channel")) {
    const json& channel = fields["channel"];
    if (!channel.is_string() || !is_channel_word(channel.get<std::string>())) throw invalid_error(kChooseChannel);
  }
  // A null body is the written default, the empty text; any other value must be a text.
  if (fields.contains("body") && fields["body"].is_null()) fields["body"] = "";
  check_field_type(fields, "subject", FieldType::NullableText);
  check_field_type(fields, "body", FieldType::Text);
  check_field_type(fields, "template_id", FieldType::NullableWhole);
  check_short_texts(fields, {"name", "subject"});
  check_long_texts(fields, {"body"});
  if (fields.contains("segment") && !fields["segment"].is_object()) fields["segment"] = json::object();
  // A moment from the page is read as an instant and stored in UTC with whole seconds.
  if (fields.contains("scheduled_at") && !fields["scheduled_at"].is_null()) {
    // A null never gets here and clears the stored time. Blank or unreadable text is refused.
    const json& at = fields["scheduled_at"];
    auto iso = at.is_string() ? normalise_instant(trim(at.get<std::string>())) : std::nullopt;
    if (!iso) throw invalid_error(kChooseWhen);
    fields["scheduled_at"] = *iso;
  }
  if (fields.contains("status")) {
    const json& status = fields["status"];
    // The time must come in the same call as the status; one already stored on the row is not
    // looked at.
    if (status == json("scheduled")) {
      if (!fields.contains("scheduled_at") || !fields["scheduled_at"].is_string()) throw invalid_error(kChooseWhen);
    } else if (status != json("draft")) {
      // Any other word is dropped without an error. An existing campaign keeps its status and a
      // new one becomes a draft; sending and cancelled are set only by start_campaign and
      // cancel_campaign_op.
      fields.erase("status");
    }
  }

  int64_t id = 0;
  if (auto given = arg_int(campaign, "id"); given && *given > 0) {
    id = *given;
    const std::string status = campaign_status(db, id);
    // A campaign being sent must not change under the job that carries its recipients, so only the
    // two unsent states can be edited.
    if (status != "draft" && status != "scheduled")
      throw api_error("conflict", "This campaign has already gone out and cannot be changed.");
    update_row(db, "campaigns", id, fields);
  } else {
    // The name is the one field a new campaign cannot do without; the rest have a default here or
    // may stay unset.
    if (!fields.contains("name")) throw invalid_error(kGiveName);
    if (!fields.contains("channel")) fields["channel"] = "app";
    if (!fields.contains("body")) fields["body"] = "";
    if (!fields.contains("segment")) fields["segment"] = json::object();
    if (!fields.contains("status")) fields["status"] = "draft";
    const auto creator = user.is_object() ? arg_int(user, "id") : std::nullopt;
    fields["created_by"] = creator ? json(*creator) : json(nullptr);
    fields["created_at"] = now_iso();
    id = insert_row(db, "campaigns", fields);
  }
  emit_event(db, "campaign.progress", "Campaign saved", "", std::nullopt, std::nullopt, false, {{"campaign_id", id}});
  // Read back through get_campaign, so the reply already holds the number of leads the saved
  // segment reaches.
  return get_campaign(db, id);
}

// Moves a campaign from draft or scheduled to sending. Each refusal is thrown before the first
// write, so the campaign keeps its status and can be started again once the cause is gone.
void start_campaign(Db& db, int64_t campaign_id) {
  auto row = query_optional_row(db, "SELECT * FROM campaigns WHERE id = ?1", {campaign_id});
  if (!row) throw record_gone();
  const json& c = *row;
  const std::string status = text_or_empty(c, "status");
  // The status written below makes a second start end here, so the recipients are not queued
  // twice.
  if (status != "draft" && status != "scheduled") throw api_error("conflict", "This campaign has already gone out.");
  const std::string channel = text_or_empty(c, "channel");
  if (!is_channel_word(channel)) throw invalid_error(kChooseChannel);
  if (!channel_enabled(db, channel)) throw invalid_error(channel_label(channel) + " is switched off in Settings.");

  std::optional<std::string> subject = text_member(c, "subject");
  // A blank subject counts as none, which lets the template's subject take its place.
  if (subject && trim(*subject).empty()) subject.reset();
  std::string body = text_or_empty(c, "body");
  std::optional<json> tmpl;
  // A template that no longer exists leaves tmpl empty; the campaign's own body must then do.
  if (auto template_id = arg_int(c, "template_id"); template_id && *template_id >= 0)
    tmpl = query_optional_row(db, "SELECT id, subject, body FROM templates WHERE id = ?1", {*template_id});
  // The template fills in only for a blank body, and its subject comes along only in that case. A
  // campaign with its own body and no subject goes out without one, even if the template has a
  // subject.
  if (tmpl && trim(body).empty()) {
    body = text_or_empty(*tmpl, "body");
    if (!subject) subject = text_member(*tmpl, "subject");
  }
  if (trim(body).empty()) throw invalid_error("Write the message first.");

  // No limit is passed, because the job below needs the reachable ids themselves and not just
  // their count.
  const Audience a = campaign_audience(db, read_segment(c), channel);
  const int64_t n = a.reachable_count;
  if (n == 0) throw invalid_error("Nobody in this audience can be reached on this channel.");
  // Applies only while sync tracking is active: 200 recipients pass, 201 are refused.
  if (n > 200 && sync_tracking_active(db))
    throw invalid_error("This campaign would reach " + std::to_string(n) +
                        " families; a campaign from this app reaches at most 200 for now. Narrow the audience.");

  // The chosen subject and body are stored on the campaign, so a later edit of the template does
  // not alter it. The stats keep the recipient total for campaign_stats to use.
  update_row(db, "campaigns", campaign_id,
             {{"status", "sending"},
              {"subject", subject ? json(*subject) : json(nullptr)},
              {"body", body},
              {"stats", zero_stats(n)}});
  // The ids travel with the job, so leads that come to match the segment later are not added.
  enqueue_job(
      db, "campaign_batch", 0,
      {{"campaign_id", campaign_id}, {"lead_ids", a.reachable}, {"batch", campaign_batch_size(n)}, {"total", n}});
  // Counted after the checks, so a refused start does not count. A found template counts even when
  // the campaign used its own body.
  if (tmpl) count_template_use(db, id_of(*tmpl));
  emit_event(db, "campaign.progress", "Campaign started: " + text_or_empty(c, "name"),
             std::to_string(n) + " recipients", std::nullopt, std::nullopt, false,
             {{"campaign_id", campaign_id}, {"queued", 0}, {"recipients", n}});
}

json list_campaigns_op(OpContext& ctx, const json&) {
  json out = json::array();
  // Each draft or scheduled row runs its own audience query, so the cost of the list grows with
  // the number of unsent campaigns.
  for (json& row : query_rows(ctx.db, std::string(CAMPAIGN_SELECT) + " ORDER BY c.created_at DESC, c.id DESC"))
    out.push_back(campaign_stats(ctx.db, std::move(row)));
  return out;
}

json get_campaign_op(OpContext& ctx, const json& args) { return get_campaign(ctx.db, id_arg(args, true)); }

json save_campaign_op(OpContext& ctx, const json& args) {
  // Without a user the empty object leads to a created_by of null.
  return save_campaign(ctx.db, ctx.user ? *ctx.user : json::object(), args);
}

// Shows whom a segment would reach without storing anything. Eight ids are asked for as a sample,
// while the counts cover the whole audience.
json preview_campaign_op(OpContext& ctx, const json& args) {
  const std::string channel = read_channel_arg(args);
  const json segment = args.is_object() && args.contains("segment") ? args["segment"] : json::object();
  const Audience a = campaign_audience(ctx.db, segment, channel, 8);
  json sample = json::array();
  // IN does not keep the order of the ids, so the query sorts again by score and id. With nobody
  // reachable the query is skipped and the sample stays empty.
  if (!a.reachable.empty())
    sample = query_rows(ctx.db,
                        std::string(LEAD_SELECT) + " WHERE l.id IN (" + placeholders(a.reachable.size()) +
                            ") ORDER BY l.score DESC, l.id",
                        Params(a.reachable.begin(), a.reachable.end()));
  // reachable and the four excluded counts add up to matched.
  return {{"matched", a.matched},
          {"reachable", a.reachable_count},
          {"excluded",
           {{"no_consent", a.no_consent},
            {"no_app", a.no_app},
            {"do_not_contact", a.do_not_contact},
            {"no_address", a.no_address}}},
          {"sample", std::move(sample)}};
}

json send_campaign_op(OpContext& ctx, const json& args) {
  const int64_t id = id_arg(args, false);
  start_campaign(ctx.db, id);
  return get_campaign(ctx.db, id);
}

json cancel_campaign_op(OpContext& ctx, const json& args) {
  const int64_t id = id_arg(args, false);
  const std::string status = campaign_status(ctx.db, id);
  // A draft has nothing to stop, and one already stopped is refused as well.
  if (status != "scheduled" && status != "sending")
    throw invalid_error("Only a campaign that is scheduled or going out can be stopped.");
  // Only the status changes here; the queued job and messages already written are left in place.
  execute_sql(ctx.db, "UPDATE campaigns SET status = 'cancelled' WHERE id = ?1", {id});
  emit_event(ctx.db, "campaign.progress", "Campaign stopped", "", std::nullopt, std::nullopt, false,
             {{"campaign_id", id}});
  return get_campaign(ctx.db, id);
}

json delete_campaign_op(OpContext& ctx, const json& args) {
  const int64_t id = id_arg(args, false);
  // Only sending blocks a delete. Stopping sets the status to cancelled, after which this passes.
  if (campaign_status(ctx.db, id) == "sending") throw api_error("conflict", "Stop the campaign before deleting it.");
  delete_row(ctx.db, "campaigns", id);
  return nullptr;
}

}  // namespace crm
