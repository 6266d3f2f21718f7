// The touch push: calls, visits, notes and app messages of the timeline go to the lead's
// history at the centre, each once; a call's touch points to the call by its key and carries
// a meta line that the history pull reads back.
#include <cstdio>
#include <mutex>

#include "core/calls.h"
#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/session.h"
#include "db/text.h"
#include "sync/detail/history.h"
#include "sync/detail/pulling.h"
#include "sync/push/detail/lead.h"

namespace crm {

namespace {

// An activity of another kind has its outbox row removed by read_touch_source with no request
// made.
bool sent_as_touch(const std::string& kind) {
  return kind == "call" || kind == "visit" || kind == "note" || kind == "app";
}

// What phase one read under the lock, for building the touch without it.
struct TouchSource {
  json activity;
  // Empty when the activity's meta names no call or the call's row is gone; the touch is still
  // sent, then with a null call key and a null score.
  std::optional<json> call;
  std::optional<std::string> call_key;
  // Filled before read_touch_source returns none, so push_touch can put it in the request path.
  std::string lead_centre_id;
  std::optional<int64_t> lead_id;
};

// The key the call's desk record will carry too; made here when the call has none.
std::string new_call_key() {
  // A version 4 uuid is 36 characters with four dashes, so the key comes out as 32 hex digits.
  std::string key;
  for (char c : new_uuid_v4())
    if (c != '-') key.push_back(c);
  return key;
}

// None when the touch is to be built and sent; else how the row ended.
std::optional<PushOutcome> read_touch_source(Db& db, const OutboxRow& row, TouchSource& source) {
  const std::vector<json> found = query_rows(db, "SELECT * FROM activities WHERE id = ?1", {row.row_id});
  // Ends the row for good by removing it from the outbox. The bare PushOutcome::done() returns
  // below differ: they leave the row queued, so a later drain reads it again.
  auto settled = [&] {
    delete_sent_outbox_row(db, row);
    return PushOutcome::done();
  };
  // The activity was deleted after it was queued, so nothing is left to send.
  if (found.empty()) return settled();
  source.activity = found.front();
  const json& activity = source.activity;
  const std::string kind = text_or_empty(activity, "kind");
  if (!sent_as_touch(kind)) return settled();
  // An activity that already has an external_id is known to the centre; sending it again would
  // make a second touch.
  if (member_or_null(activity, "external_id").is_string()) return settled();
  const json meta = member_or_null(activity, "meta");

  if (kind == "app" && text_or_empty(activity, "direction") == "out") {
    if (auto message_id = arg_int(meta, "message_id")) {
      const std::optional<std::string> status =
          query_text(db, "SELECT status FROM messages WHERE id = ?1", {*message_id});
      // A message that failed or no longer exists never reached the lead, so the history must not
      // show it.
      if (!status || *status == "failed") return settled();
      // The touch follows once the message has left.
      if (*status == "queued" || *status == "sending") return PushOutcome::done();
    }
  }

  source.lead_id = arg_int(activity, "lead_id");
  const int64_t lead_id = source.lead_id.value_or(0);
  if (auto centre_id = external_id_of(db, "leads", lead_id)) {
    source.lead_centre_id = *centre_id;
  } else {
    // A lead on its way to the centre takes its touches along in a later drain.
    if (outbox_has_row(db, "leads", lead_id)) return PushOutcome::done();
    // The lead has no centre id and no queued row that could bring one, so waiting would not help.
    return settled();
  }

  if (auto call_id = arg_int(meta, "call_id")) {
    source.call = query_optional_row(db, "SELECT * FROM calls WHERE id = ?1", {*call_id});
    if (source.call) {
      source.call_key = trimmed_text(member_or_null(*source.call, "external_id"));
      if (!source.call_key) {
        const std::string key = new_call_key();
        // The outbox triggers fire only while pulling is 0, so storing the key under with_pulling
        // does not queue the call as a change of its own.
        with_pulling(db, [&] { set_call_external_id(db, *call_id, key); });
        source.call_key = key;
      }
    }
  }
  return std::nullopt;
}

// {"ov":1,"call":…,"d":…,"ai":…} in this order, with no spaces.
std::string call_meta_line(const std::optional<std::string>& key, int64_t seconds, const json& score) {
  // With the replace handler, text that is not valid UTF-8 gets a substitute character; the
  // default handler would throw and the touch could not be built.
  const auto dump = [](const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); };
  // Joined by hand because a default json object sorts its keys and would break the order. Key
  // "ab", 75 seconds and no score give {"ov":1,"call":"ab","d":75,"ai":null}.
  return "{\"ov\":1,\"call\":" + (key ? dump(json(*key)) : std::string("null")) + ",\"d\":" + std::to_string(seconds) +
         ",\"ai\":" + dump(score) + "}";
}

struct TouchWire {
  std::string channel;
  std::string outcome;
  std::string summary;
};

// Turns the activity into the centre's channel, outcome and summary without touching the database,
// so it can run with the lock released.
TouchWire touch_wire(const TouchSource& source) {
  const json& activity = source.activity;
  const json meta = member_or_null(activity, "meta");
  const std::string kind = text_or_empty(activity, "kind");
  const std::string body = trim(text_or_empty(activity, "body"));
  TouchWire wire;
  if (kind == "call") {
    // A missing call becomes an empty object, so the lookups below fall through to the values kept
    // in the activity's meta.
    const json call = source.call.value_or(json::object());
    wire.channel = "phone";
    // The call's own outcome wins, then the one in meta, then the plain word "call", so the
    // outcome is never empty.
    wire.outcome = trim(text_or_empty(call, "outcome"));
    if (wire.outcome.empty()) wire.outcome = trim(text_or_empty(meta, "outcome"));
    if (wire.outcome.empty()) wire.outcome = "call";
    const int64_t seconds = arg_int(call, "duration_sec").value_or(arg_int(meta, "duration_sec").value_or(0));
    std::string text = text_or_empty(activity, "title") + " \u00b7 " + format_call_duration(seconds);
    if (!body.empty()) text += " \u00b7 " + body;
    const json score = source.call ? member_or_null(member_or_null(call, "ai"), "score") : json(nullptr);
    // The text is cut before the meta line is added, so a long note cannot cut off the line the
    // history pull needs. The 1800 limit, against 2000 for the other kinds, leaves room for it.
    wire.summary = first_chars(text, 1800) + "\n" + call_meta_line(source.call_key, seconds, score);
  } else if (kind == "visit") {
    wire = {"in_person", "visit", first_chars(body, 2000)};
  } else if (kind == "note") {
    wire = {"other", "note", first_chars(body, 2000)};
  } else {
    const bool in = text_or_empty(activity, "direction") == "in";
    // The prefix is part of the 2000 characters and keeps the summary from being blank even when
    // the message has no body.
    wire = {"other", in ? "app_reply" : "app_message", first_chars("Orrinvale app: " + body, 2000)};
  }
  wire.outcome = first_chars(wire.outcome, 64);
  return wire;
}

json touch_body(const TouchSource& source, const TouchWire& wire) {
  const std::string created = text_or_empty(source.activity, "created_at");
  // A creation time more than four minutes ahead of the clock is replaced by the present time: 300
  // seconds ahead is an age of -300 and is replaced, 180 seconds ahead is kept.
  const std::string occurred = normalise_time_text(age_in_seconds(created) < -240 ? now_iso() : created);
  return {{"channel", wire.channel},
          {"direction", text_or_empty(source.activity, "direction") == "in" ? "inbound" : "outbound"},
          {"occurred_at", occurred},
          {"outcome", wire.outcome},
          {"summary", wire.summary}};
}

std::string refused_touch_title(const std::string& kind) {
  if (kind == "call") return "A call was not added to the lead's history at the centre";
  if (kind == "visit") return "A visit was not added to the lead's history at the centre";
  if (kind == "app") return "An app message was not added to the lead's history at the centre";
  return "A note was not added to the lead's history at the centre";
}

}  // namespace

// Minutes are not turned into hours: 75 gives 1:15 and 3605 gives 60:05.
std::string format_call_duration(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Settles a touch the centre has taken: an id of 42 is stored as "touch:42", which makes
// read_touch_source skip this activity from then on. An answer without an id still removes the
// outbox row, but the creation key is kept.
void store_touch_id(Db& db, const json& data, const OutboxRow& row) {
  const std::optional<int64_t> id = arg_int(data, "id");
  execute_sql(db, "UPDATE activities SET external_id = ?1 WHERE id = ?2",
              {opt_param(id ? std::optional<std::string>("touch:" + std::to_string(*id)) : std::nullopt), row.row_id});
  if (id) forget_creation_key(db, "activities", row.row_id);
  delete_sent_outbox_row(db, row);
}

// Works in three phases: read under the lock, build and send without it, then store the result
// under the lock again. The lock must not be held across the request, which can take long and
// would block the other users of the database.
PushOutcome push_touch(App& app, const OutboxRow& row) {
  TouchSource source;
  std::optional<PushOutcome> ended;
  {
    std::lock_guard<std::mutex> lock(app.db_mutex);
    if (auto failure = sync_step([&] { ended = read_touch_source(app.db, row, source); }))
      return PushOutcome::from(*failure);
  }
  // Covers both a row that was settled and one left to wait; neither may reach the request.
  if (ended) return *ended;

  const TouchWire wire = touch_wire(source);
  // Only a visit or note with an empty body gets here, since calls and app messages add text of
  // their own.
  if (trim(wire.summary).empty())
    return push_locked(app, [&] { delete_sent_outbox_row(app.db, row); }).value_or(PushOutcome::done());

  // One key for every attempt, so that a lost answer never makes two touches.
  RequestOptions options;
  if (auto failed = push_locked(
          app, [&] { options.idempotency_key = creation_key(app.db, "activities", row.row_id, "crm-touch-"); }))
    return *failed;
  // Sent on the key the drain's other senders use.
  const CentreOutcome sent =
      centre_request(app, std::nullopt, "POST", "/crm/leads/" + source.lead_centre_id + "/touches/", {},
                     touch_body(source, wire), options);
  // No answer came back, so the outbox row stays and keeps its creation key for the next attempt.
  if (const auto* failure = std::get_if<SyncFailure>(&sent)) return PushOutcome::from(*failure);
  const CentreAnswer& answer = std::get<CentreAnswer>(sent);
  switch (answer_class(answer)) {
    case AnswerClass::Retry:
      // The row stays queued: push_outbox schedules its retry with this text, or stops the whole
      // drain when the text begins with "unauthorized:".
      return PushOutcome::failed(centre_refusal_text(answer));
    case AnswerClass::Refused:
      // A refusal is final for this row, so it is dropped under a title that tells people what is
      // missing at the centre, and the drain goes on with the next row.
      return push_locked(app,
                         [&] {
                           drop_refused_outbox_row(app.db, row,
                                                   refused_touch_title(text_or_empty(source.activity, "kind")),
                                                   centre_refusal_text(answer), source.lead_id);
                         })
          .value_or(PushOutcome::done());
    case AnswerClass::Taken:
      break;
  }
  // The id and the removal of the outbox row are stored in one locked step, with pulling set so
  // that the write is not taken for a change made at the desk.
  return push_locked(app, [&] { with_pulling(app.db, [&] { store_touch_id(app.db, answer.data, row); }); })
      .value_or(PushOutcome::done());
}

}  // namespace crm
