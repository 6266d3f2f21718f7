// A lead's touches and stage moves from the centre, written into its timeline once each,
// recognising what this desk wrote itself and has not heard back about.
#include <mutex>

#include "core/lead_copy.h"
#include "db/clock.h"
#include "db/members.h"
#include "db/records.h"
#include "db/text.h"
#include "sync/detail/history.h"
#include "sync/detail/pulling.h"
#include "sync/detail/snapshot.h"
#include "sync/principal.h"

namespace crm {

namespace {

// A readable part that begins with this text marks an app message; touch_activity cuts the prefix
// off, so neither the stored body nor the comparison with local rows sees it.
const char* const kAppPrefix = "Orrinvale app:";

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::string item_time(const json& item, const char* key) {
  return text_or_now(time_text_of(member_or_null(item, key)));
}

// The readable part of a summary and its meta line ({} when it has none that parses).
std::pair<std::string, json> split_summary(const std::string& summary) {
  // The last marker wins, so the same characters earlier in the text stay in the body. The line
  // break belongs to the marker: "Called back\n{"ov":1,"call":"77","d":40}" gives the body "Called
  // back" and the object after it.
  const size_t at = summary.rfind("\n{\"ov\":");
  if (at != std::string::npos) {
    // Parsing runs with exceptions off, so a broken line comes back as discarded and the whole
    // summary is kept as readable text.
    json line = json::parse(trim(summary.substr(at)), nullptr, false);
    if (!line.is_discarded()) return {trim(summary.substr(0, at)), line};
  }
  return {trim(summary), json::object()};
}

struct TouchActivity {
  std::string kind;
  std::string title;
  std::string direction;
  std::string body;
  json meta;
};

std::string app_title(bool in) { return in ? "Reply in the Orrinvale app" : "Message to the Orrinvale app"; }

TouchActivity touch_activity(Db& db, const json& touch) {
  TouchActivity made;
  const bool in = text_or_empty(touch, "direction") == "inbound";
  // Any direction but "inbound", a missing one included, counts as outgoing.
  made.direction = in ? "in" : "out";
  auto [body, line] = split_summary(text_or_empty(touch, "summary"));
  const bool app_text = starts_with(body, kAppPrefix);
  if (app_text) body = trim(body.substr(std::string(kAppPrefix).size()));
  made.body = body;

  const std::string outcome = trim(text_or_empty(touch, "outcome"));
  made.meta = {{"outcome", outcome.empty() ? json(nullptr) : json(outcome)}};
  const json call = member_or_null(line, "call");
  if (call.is_string()) {
    // The meta line names the call by the id that local_id_of looks up, not by a local row id. A
    // call not found here leaves call_id null but still keeps its duration.
    const std::optional<int64_t> call_id = local_id_of(db, "calls", call.get<std::string>());
    made.meta["call_id"] = call_id ? json(*call_id) : json(nullptr);
    made.meta["duration_sec"] = member_or_null(line, "d");
  }

  // The channel decides first and the app prefix counts only when no listed channel matched. An
  // SMS that carries the prefix stays an SMS, though its body has already lost the prefix.
  const std::string channel = text_or_empty(touch, "channel");
  if (channel == "sms") {
    made.kind = "sms";
    made.title = in ? "SMS received" : "SMS sent";
  } else if (channel == "email") {
    made.kind = "email";
    made.title = in ? "E-mail received" : "E-mail sent";
  } else if (channel == "whatsapp") {
    made.kind = "app";
    made.title = app_title(in);
  } else if (channel == "phone") {
    made.kind = "call";
    // Only the title gets the spaces: "no_answer" is shown as "Call: no answer", while meta keeps
    // the raw outcome.
    std::string spoken = outcome;
    for (char& c : spoken)
      if (c == '_') c = ' ';
    made.title = outcome.empty() ? "Call" : "Call: " + spoken;
  } else if (channel == "in_person") {
    made.kind = "visit";
    made.title = "Visit";
  } else if (app_text) {
    made.kind = "app";
    made.title = app_title(in);
  } else {
    made.kind = "note";
    made.title = "Note";
  }
  return made;
}

// This key is what apply_lead_history looks up before writing, so an activity left without it
// could be taken for a new item on the next pull.
void set_key(Db& db, int64_t activity_id, const std::string& key) {
  execute_sql(db, "UPDATE activities SET external_id = ?1 WHERE id = ?2", {key, activity_id});
}

// The local counterpart gets the key; else a new activity is written with it.
void keep_item(Db& db, int64_t lead_id, const std::string& key, const std::string& time, const json& actor,
               const std::string& kind, const std::optional<std::string>& direction, const std::string& title,
               const std::string& body, const json& meta, const std::optional<std::string>& target) {
  // A matched activity gains the key and nothing else; its own title, body, user and meta stay as
  // this desk wrote them.
  if (auto match = match_unsynced_activity(db, lead_id, kind, time, body, target)) {
    set_key(db, *match, key);
    return;
  }
  const std::optional<int64_t> user = local_user_for_principal(db, actor);
  set_key(db, add_activity_at(db, lead_id, user, kind, direction, title, body, meta, time), key);
}

}  // namespace

void mark_history_synced(Db& db, int64_t lead_id) { mark_lead_history_synced(db, lead_id, now_iso()); }

void apply_lead_history(Db& db, int64_t lead_id, const json& touches, const json& moves) {
  // Counted before the loops, this tells whether the lead row itself still has a change queued for
  // sending.
  const int64_t pending =
      query_int(db, "SELECT COUNT(*) FROM sync_outbox WHERE tbl = ?1 AND row_id = ?2", {"leads", lead_id});
  // Both are compared as text, so the later time wins only while the times share one format that
  // sorts by date.
  std::optional<std::string> newest_out, newest_move;

  for (const json& touch : touches.is_array() ? touches : json::array()) {
    const std::optional<int64_t> id = arg_int(touch, "id");
    // Without an id no key can be formed, and the item could not be recognised on the next pull.
    if (!id) continue;
    // Touches and moves share the external_id column of activities, so the prefix keeps touch 7
    // ("touch:7") apart from move 7 ("stage:7").
    const std::string key = "touch:" + std::to_string(*id);
    const std::string time = item_time(touch, "occurred_at");
    // This stands before the check for known items, so a touch stored by an earlier pull still
    // counts towards the newest contact.
    if (text_or_empty(touch, "direction") != "inbound" && (!newest_out || time > *newest_out)) newest_out = time;
    if (local_id_of(db, "activities", key)) continue;
    const TouchActivity made = touch_activity(db, touch);
    keep_item(db, lead_id, key, time, member_or_null(touch, "actor"), made.kind, made.direction, made.title, made.body,
              made.meta, std::nullopt);
  }

  for (const json& move : moves.is_array() ? moves : json::array()) {
    const std::optional<int64_t> id = arg_int(move, "id");
    if (!id) continue;
    const std::string key = "stage:" + std::to_string(*id);
    const std::string time = item_time(move, "created_at");
    if (!newest_move || time > *newest_move) newest_move = time;
    if (local_id_of(db, "activities", key)) continue;
    const json from = member_or_null(move, "from_stage");
    const json to = member_or_null(move, "to_stage");
    // A move with no stage to come from is the lead's creation: it gets an empty meta and no
    // target slug to match on.
    const bool created = from.is_null();
    // The loss reason takes the place of the note when both are filled.
    std::string body = trim(text_or_empty(move, "loss_reason"));
    if (body.empty()) body = trim(text_or_empty(move, "note"));
    const std::string to_slug = text_or_empty(to, "slug");
    keep_item(db, lead_id, key, time, member_or_null(move, "actor"), created ? "created" : "stage", std::nullopt,
              created ? "Lead created" : "Moved to " + text_or_empty(to, "name"), body,
              created ? json::object() : json{{"from", member_or_null(from, "slug")}, {"to", to_slug}},
              created ? std::nullopt : std::optional<std::string>(to_slug));
  }

  // A stage change still on its way to the centre keeps the lead's own time.
  if (newest_move && pending == 0) set_lead_stage_changed_at(db, lead_id, *newest_move);
  // Inbound touches do not count as contact; with no other touch in the list the lead's last
  // contact is left alone.
  if (newest_out) set_lead_last_contact_later(db, lead_id, *newest_out);
  mark_history_synced(db, lead_id);
}

// Both lists are fetched before anything is written, so a failed request leaves the timeline and
// the synced mark untouched. The result is a failure, true when both lists were applied, or false
// when the centre refused either one.
HistoryOutcome pull_lead_history(App& app, int64_t lead_id, const std::string& centre_id,
                                 const RequestOptions& options) {
  const std::string base = "/crm/leads/" + centre_id + "/";
  const CentreOutcome touches =
      centre_request(app, std::nullopt, "GET", base + "touches/", {{"page_size", "100"}}, std::nullopt, options);
  if (const auto* failure = std::get_if<SyncFailure>(&touches)) return *failure;
  const CentreOutcome moves =
      centre_request(app, std::nullopt, "GET", base + "stage-history/", {{"page_size", "100"}}, std::nullopt, options);
  if (const auto* failure = std::get_if<SyncFailure>(&moves)) return *failure;
  const CentreAnswer& touch_list = std::get<CentreAnswer>(touches);
  const CentreAnswer& move_list = std::get<CentreAnswer>(moves);

  const bool both = touch_list.ok() && move_list.ok();
  if (auto failure = sync_step([&] {
        with_pulling(app, [&](Db& db) {
          if (both) apply_lead_history(db, lead_id, touch_list.data, move_list.data);
          // A refused list is not asked for again until the activity feed names the lead.
          else mark_history_synced(db, lead_id);
        });
      }))
    return *failure;
  return both;
}

}  // namespace crm
