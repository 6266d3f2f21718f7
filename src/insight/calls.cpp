// The calls dispatcher and the live call: reading calls and the history, starting a call
// with its script, the steps said and the objections heard (each written into the
// transcript at once), cancelling. Finishing is finish_call.cpp, the queue call_queue.cpp.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <mutex>
#include <random>

#include "core/calls.h"
#include "core/leads.h"
#include "core/library.h"
#include "db/clock.h"
#include "db/fill.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/rows.h"
#include "db/session.h"
#include "db/settings.h"
#include "insight/calls.h"
#include "insight/insight.h"
#include "mentra/relay.h"
#include "mentra/review/review.h"

namespace crm {

// The closed list is_call_outcome tests against, by exact and case-sensitive match.
// outcome_reached keeps its own choice from these names, so an outcome added here counts as not
// reached until it is named there too.
const std::vector<std::string> CALL_OUTCOMES = {"interested", "trial_booked", "enrolled",       "callback",
                                                "no_answer",  "busy",         "not_interested", "wrong_number"};

bool is_call_outcome(const std::string& outcome) {
  return std::find(CALL_OUTCOMES.begin(), CALL_OUTCOMES.end(), outcome) != CALL_OUTCOMES.end();
}

// True when someone was spoken to and the call led somewhere. "no_answer", "busy" and
// "wrong_number" give false, and so does a string outside CALL_OUTCOMES, the empty one included.
bool outcome_reached(const std::string& outcome) {
  return outcome == "interested" || outcome == "trial_booked" || outcome == "enrolled" || outcome == "callback" ||
         outcome == "not_interested";
}

namespace {

bool has_ink(const std::string& s) { return !trim(s).empty(); }

// The pause before the family's prepared line in the sample workspace, 3 to 8 seconds.
int64_t family_pause() {
  // One generator per thread, so concurrent calls share no generator state and need no lock for
  // it.
  thread_local std::mt19937 rng{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(3, 8)(rng);
}

// The result points into items, so it is good only while that array lives unchanged; script_line
// copies the item for this reason. Entries that are not objects or have no id are skipped, the
// first of two equal ids wins, and nullptr means not found.
const json* find_item(const json& items, const std::string& id) {
  for (const json& item : items)
    if (item.is_object() && item.contains("id") && item["id"] == id) return &item;
  return nullptr;
}

// One transcript entry. "at" is in whole seconds from the start of the call, not a clock time, and
// "who" is "agent" or "client".
json line(int64_t at, const char* who, const std::string& text) { return {{"at", at}, {"who", who}, {"text", text}}; }

json call_get(OpContext& ctx, const json& args) { return get_call(ctx.db, required_int(args, "id")); }

Answer call_list(OpContext& ctx, const json& args) {
  const int64_t me = require_user_id(ctx);
  const auto lead_id = arg_int(args, "lead_id");
  const auto user_id = arg_int(args, "user_id");
  // A call without an outcome is still live, so this list holds finished calls only. This
  // condition also means conds is never empty and the WHERE below is always written.
  std::vector<std::string> conds = {"c.outcome IS NOT NULL"};
  Params params;
  // Without a lead, a user who is not an admin gets their own calls and the user_id asked for is
  // ignored. With a lead, they get the calls of every user on it, and user_id may narrow them, as
  // it does for an admin.
  if (!is_admin(ctx) && !lead_id) {
    conds.push_back("c.user_id = ?");
    params.emplace_back(me);
  } else if (user_id) {
    conds.push_back("c.user_id = ?");
    params.emplace_back(*user_id);
  }
  if (lead_id) {
    conds.push_back("c.lead_id = ?");
    params.emplace_back(*lead_id);
  }
  if (auto outcome = arg_text(args, "outcome")) {
    conds.push_back("c.outcome = ?");
    params.emplace_back(*outcome);
  }
  if (auto days = arg_int(args, "days")) {
    // The count includes today: 1 starts at today's local midnight, 7 starts six days before it.
    // Zero and negative values are raised to 1.
    const int64_t d = std::clamp<int64_t>(*days, 1, 3660);
    conds.push_back("c.started_at >= ?");
    params.emplace_back(iso_from_epoch(local_midnight(now_seconds()) - (d - 1) * 86400));
  }
  const int64_t limit = std::clamp<int64_t>(arg_int(args, "limit").value_or(100), 1, 500);
  std::string sql = CALL_SELECT;
  // The placeholders are bound by position, so each condition is pushed together with its
  // parameter and the limit goes in last, matching the LIMIT at the end of the statement.
  for (size_t i = 0; i < conds.size(); ++i) sql += (i ? " AND " : " WHERE ") + conds[i];
  // The id settles the order of calls that started at the same instant.
  sql += " ORDER BY c.started_at DESC, c.id DESC LIMIT ?";
  params.emplace_back(limit);
  // Each call as get_call gives it (normalise_call_arrays), written as it is read.
  JsonWriter out;
  out.open('[');
  RowCursor rows(ctx.db, sql, params, RowCursor::AsQueryRows{});
  while (rows.next()) rows.write_record(out, {"steps_done", "transcript"});
  out.close(']');
  return Answer::written(std::move(out.out));
}

Answer call_queue_op(OpContext& ctx, const json& args) {
  const int64_t me = require_user_id(ctx);
  // An admin may name a user or leave the scope empty; anyone else is held to their own id,
  // whatever user_id they send.
  const std::optional<int64_t> scope = is_admin(ctx) ? arg_int(args, "user_id") : std::optional<int64_t>(me);
  JsonWriter out;
  write_queue(out, ctx.db, call_queue(ctx.db, scope));
  return Answer::written(std::move(out.out));
}

// The lead is read and the do-not-contact refusal made before discard_live_calls, so a refused
// start does not cost the agent the call already in progress.
json call_start(OpContext& ctx, const json& args) {
  const int64_t me = require_user_id(ctx);
  const int64_t lead_id = required_int(args, "lead_id");
  const json lead = lead_by_id(ctx.db, lead_id);
  if (lead["do_not_contact"] == true) throw invalid_error("This family asked not to be contacted.");
  std::optional<int64_t> script_id;
  // A script asked for by id need only exist; it is not required to be active. An unknown id is
  // not an error: the count is 0 and pick_call_script chooses instead. That may find nothing too,
  // and the call then starts with an empty script and steps_total 0.
  if (auto asked = arg_int(args, "script_id");
      asked && query_int(ctx.db, "SELECT COUNT(*) FROM scripts WHERE id = ?1", {*asked}))
    script_id = asked;
  else script_id = pick_call_script(ctx.db, as_text(lead["stage_key"]), as_text(lead["stage_kind"]));
  const CallScript script = call_script(ctx.db, script_id);
  // An agent has one live call: starting one discards the unfinished ones.
  discard_live_calls(ctx.db, me);
  // No id is passed, so store adds a row and returns its id; call_say and call_objection pass the
  // id to update the same row. No outcome is set, which is what marks the call as live.
  const int64_t id = CALL_ROWS.store(ctx.db, std::nullopt,
                                     {{"lead_id", lead_id},
                                      {"user_id", me},
                                      {"direction", "out"},
                                      {"started_at", now_iso()},
                                      {"script_id", script_id ? json(*script_id) : json(nullptr)},
                                      {"steps_done", json::array()},
                                      {"steps_total", script.steps.size()},
                                      {"notes", ""},
                                      {"transcript", json::array()}});
  return get_call(ctx.db, id);
}

// A step said or an objection heard: the live call and the script's item the request names,
// refused in the same order for both.
struct ScriptLine {
  int64_t me = 0, id = 0, lead_id = 0;
  std::string item_id;
  json call, item;
};

// The member pointer picks the steps or the objections, so both requests share one path.
// call_guard comes before the search, so an ended call or someone else's is refused before
// anything is said about the script's items.
ScriptLine script_line(OpContext& ctx, const json& args, const char* key, json CallScript::*items,
                       const char* missing) {
  ScriptLine out;
  out.me = require_user_id(ctx);
  out.id = required_int(args, "id");
  out.item_id = required_text(args, key);
  out.call = call_guard(ctx, out.id);
  out.lead_id = as_whole(out.call["lead_id"]).value_or(0);
  const CallScript script = call_script(ctx.db, as_whole(out.call["script_id"]));
  const json* item = find_item(script.*items, out.item_id);
  if (!item) throw invalid_error(missing);
  // Copied, because item points into script, which ends with this function.
  out.item = *item;
  return out;
}

json call_say(OpContext& ctx, const json& args) {
  const ScriptLine said =
      script_line(ctx, args, "step_id", &CallScript::steps, "That step is not in this call's script.");
  const int64_t me = said.me, id = said.id, lead_id = said.lead_id;
  const json& step = said.item;
  // A step already done returns here before anything is written, so a repeated request adds no
  // second line to the transcript and asks for no new hint.
  std::vector<std::string> done = text_items(said.call["steps_done"]);
  if (std::find(done.begin(), done.end(), said.item_id) != done.end())
    return {{"steps_done", done}, {"client_line", nullptr}, {"hint", nullptr}};
  done.push_back(said.item_id);
  json transcript = said.call["transcript"];
  const int64_t at = next_line_at(said.call, transcript);
  const std::string words = fill_template(ctx.db, as_text(step["say"]), lead_id, me);
  // A step whose words come out blank is still marked done, but leaves no transcript line.
  if (has_ink(words)) transcript.push_back(line(at, "agent", words));
  json client_line = nullptr;
  const std::string prepared = as_text(step["client_says"]);
  if (setting_flag(ctx.db, "is_demo") && has_ink(prepared)) {
    const int64_t pause = family_pause();
    // The family's line is dated ahead of the clock. With the agent's line at 45 and a pause of 5
    // it stands at 50, and next_line_at then gives the following line at least 51, even if only
    // two seconds have really passed.
    client_line = line(at + pause, "client", fill_template(ctx.db, trim(prepared), lead_id, me));
    transcript.push_back(client_line);
  }
  // Steps and transcript go in one store, so they change together. It comes before the hint
  // because live_hint_for_call is given only the call's id and the words heard, not this new
  // transcript.
  CALL_ROWS.store(ctx.db, id, {{"steps_done", done}, {"transcript", transcript}});
  const auto heard =
      client_line.is_null() ? std::nullopt : std::optional<std::string>(client_line["text"].get<std::string>());
  const auto hint = live_hint_for_call(ctx.db, id, heard);
  return {{"steps_done", done}, {"client_line", client_line}, {"hint", hint ? json(*hint) : json(nullptr)}};
}

// Unlike a step, an objection is not marked as done: the same one may be heard again, and each
// time adds its lines. steps_done is returned as it was.
json call_objection(OpContext& ctx, const json& args) {
  const ScriptLine heard =
      script_line(ctx, args, "objection_id", &CallScript::objections, "That objection is not in this call's script.");
  const json& call = heard.call;
  const json& objection = heard.item;
  json transcript = call["transcript"];
  const int64_t at = next_line_at(call, transcript);
  const std::string trigger = as_text(objection["trigger"]);
  json client_line = line(at, "client", trigger);
  transcript.push_back(client_line);
  const std::string reply = fill_template(ctx.db, as_text(objection["reply"]), heard.lead_id, heard.me);
  // The reply is set four seconds after the objection: heard at 45, answered at 49, so the next
  // line falls at 50 or later.
  if (has_ink(reply)) transcript.push_back(line(at + 4, "agent", reply));
  CALL_ROWS.store(ctx.db, heard.id, {{"transcript", transcript}});
  std::optional<std::string> hint;
  // A tip written in the script wins; the live hint is asked for only when the tip is blank.
  if (const std::string tip = trim(as_text(objection["tip"])); !tip.empty()) hint = tip;
  else hint = live_hint_for_call(ctx.db, heard.id, trigger);
  return {{"steps_done", text_items(call["steps_done"])},
          {"client_line", client_line},
          {"hint", hint ? json(*hint) : json(nullptr)}};
}

json call_cancel(OpContext& ctx, const json& args) {
  const int64_t me = require_user_id(ctx);
  const int64_t id = required_int(args, "id");
  // An admin passes no owner, anyone else passes their own id as the owner to match.
  discard_live_call(ctx.db, id, is_admin(ctx) ? std::nullopt : std::optional<int64_t>(me));
  return nullptr;
}

}  // namespace

// A missing, null or wrongly typed value becomes an empty array, so callers can loop over and
// append to both without checking.
void normalise_call_arrays(json& call) {
  for (const char* key : {"steps_done", "transcript"})
    if (!call.contains(key) || !call[key].is_array()) call[key] = json::array();
}

json get_call(Db& db, int64_t call_id) {
  json call = query_row(db, std::string(CALL_SELECT) + " WHERE c.id = ?1", {call_id});
  normalise_call_arrays(call);
  return call;
}

// Gives the row of a live call that the user may change. The checks run in order: no such call,
// already ended, not theirs. An ended call is therefore reported as a conflict even to a user who
// does not own it.
json call_guard(const OpContext& ctx, int64_t call_id) {
  const int64_t me = require_user_id(ctx);
  auto row = query_optional_row(ctx.db, "SELECT * FROM calls WHERE id = ?1", {call_id});
  if (!row) throw record_gone();
  json call = std::move(*row);
  normalise_call_arrays(call);
  if (call.contains("outcome") && !call["outcome"].is_null())
    throw api_error("conflict", "This call has already ended.");
  // A call with no whole-number user_id matches nobody, so only an admin gets past this line.
  if (as_whole(call["user_id"]) == me || is_admin(ctx)) return call;
  throw api_error("forbidden", "This is someone else's call.");
}

// Never refuses for a missing script: no id, a deleted row or a value that is not an array leaves
// the lists as CallScript makes them. The columns steps_json and objections_json are read back
// under their names without the suffix.
CallScript call_script(Db& db, std::optional<int64_t> script_id) {
  CallScript out;
  if (!script_id) return out;
  auto row = query_optional_row(db, "SELECT steps_json, objections_json FROM scripts WHERE id = ?1", {*script_id});
  if (!row) return out;
  if ((*row)["steps"].is_array()) out.steps = (*row)["steps"];
  if ((*row)["objections"].is_array()) out.objections = (*row)["objections"];
  return out;
}

// Tries the active script with the lowest id for the stage's purpose, then the active script with
// the lowest id of any purpose. The result is empty only when neither query finds one.
std::optional<int64_t> pick_call_script(Db& db, const std::string& stage_key, const std::string& stage_kind) {
  // An enrolled family is called to follow up, not to be asked for payment again.
  const auto purpose = stage_key == "enrolled" && stage_kind == "won" ? std::optional<std::string>("follow_up")
                                                                      : script_purpose_for_stage(stage_key, stage_kind);
  if (purpose) {
    auto id =
        query_value(db, "SELECT id FROM scripts WHERE active = 1 AND purpose = ?1 ORDER BY id LIMIT 1", {*purpose});
    if (auto v = as_whole(id)) return v;
  }
  return as_whole(query_value(db, "SELECT id FROM scripts WHERE active = 1 ORDER BY id LIMIT 1"));
}

// Never negative: an instant later than now gives 0, as does one that is missing or cannot be
// parsed.
int64_t seconds_since(const json& instant, int64_t now) {
  auto t = instant.is_string() ? parse_instant(instant.get<std::string>()) : std::nullopt;
  return t ? std::max<int64_t>(0, now - *t) : 0;
}

// Keeps the transcript in rising order. A call begun 40 seconds ago whose last line stands at 50
// gives 51; if that line stands at 20, it gives 40. Only the last entry is looked at, so new lines
// must be appended at the end.
int64_t next_line_at(const json& call, const json& transcript) {
  int64_t at = seconds_since(call.value("started_at", json()), now_seconds());
  if (transcript.is_array() && !transcript.empty() && transcript.back().is_object())
    if (auto last = as_whole(transcript.back().value("at", json()))) at = std::max(at, *last + 1);
  return at;
}

// A hint is an extra: by the time it is asked for, the step or objection is stored, so a failure
// is logged and becomes no hint rather than failing the request.
std::optional<std::string> live_hint_for_call(Db& db, int64_t call_id, const std::optional<std::string>& heard) {
  try {
    return live_hint(db, call_id, heard);
  } catch (const std::exception& e) {
    std::cerr << "[crm] live hint: " << e.what() << std::endl;
    return std::nullopt;
  }
}

// Built once, on first use. calls.finish carries two functions: waits leads to calls_wait_op,
// which takes the lock and comes back through calls_op to run handler.
const OpTable& calls_operations() {
  static const OpTable arms = {
      {"calls.get", {call_get}},
      {"calls.list", {call_list}},
      {"calls.queue", {call_queue_op}},
      {"calls.start", {call_start}},
      {"calls.say", {call_say}},
      {"calls.objection", {call_objection}},
      {"calls.cancel", {call_cancel}},
      // The call is finished under the lock; the centre's review of it is waited for outside.
      {"calls.finish",
       {.handler = finish_call,
        .run = OpRun::waits,
        .waits = [](App& app, const json& args,
                    const Token& token) { return calls_wait_op(app, "calls.finish", args, token); }}},
  };
  return arms;
}

json calls_op(OpContext& ctx, const std::string& op, const json& args) {
  return run_op(calls_operations(), ctx, op, args).value();
}

namespace {

// The centre's model reviews the finished call: the page waits a few seconds for it, then a
// worker waits on and stores the review when it comes. Runs without the database lock.
json submit_call_review(App& app, const std::optional<std::string>& token, json finished,
                        const std::optional<ReviewPrompt>& prompt) {
  // From here on, each way out that brings no review returns finished as it came in, so the page
  // gets its finished call either way.
  if (!prompt || !centre_ai_ready(app)) return finished;
  // The question and its polls run on the worker: a slow centre holds the page no longer
  // than the finish wait, whatever the client's time-out.
  auto handoff = std::make_shared<ReviewHandoff>();
  // The worker may outlive this function, so it holds its own copy of the prompt and a share of
  // the handoff; app is held by reference and must outlast the job. The key is made from the
  // call's id, and if no job is started there is nothing to wait for.
  if (!start_ai_job(review_job_key(prompt->call_id),
                    [prompt = *prompt, handoff, &app] { review_call_worker(prompt, handoff, app); }))
    return finished;
  std::optional<std::string> answer;
  {
    std::unique_lock<std::mutex> wait(handoff->mutex);
    // The predicate covers a worker that settled before the wait began as well as spurious
    // wake-ups. On time-out, abandoned is set in the same hold of the mutex that found settled
    // false, so the worker cannot settle between the two.
    if (!handoff->settled_signal.wait_for(wait, ai_waits().review_at_finish, [&] { return handoff->settled; })) {
      handoff->abandoned = true;
      return finished;
    }
    // Copied out so that the handoff's mutex is released before the database lock is taken; this
    // function never holds both.
    answer = handoff->answer;
  }
  if (!answer) return finished;
  std::lock_guard<std::mutex> lock(app.db_mutex);
  if (!apply_call_review(app.db, *prompt, *answer)) return finished;
  // The user is read again for this second hold of the lock, and the call is fetched anew so that
  // the page receives it with the review just stored.
  OpContext ctx = session_user(app.db, app, token);
  try {
    return calls_op(ctx, "calls.get", {{"id", prompt->call_id}});
  } catch (const ApiError&) {
    return finished;
  }
}

}  // namespace

// calls.finish under the lock, as one transaction of its own: a failure part-way writes
// nothing and leaves the call live, so the page can finish it again.
json calls_wait_op(App& app, const std::string& op, const json& args, const std::optional<std::string>& token) {
  if (op != "calls.finish") throw unknown_operation(op);
  json finished;
  std::optional<ReviewPrompt> prompt;
  {
    // The lock is declared before the savepoint, so on a throw the savepoint is undone first,
    // while the database is still locked.
    std::lock_guard<std::mutex> lock(app.db_mutex);
    Savepoint sp(app.db);
    OpContext ctx = session_user(app.db, app, token);
    require_user_id(ctx);
    finished = calls_op(ctx, "calls.finish", args);
    sp.commit();
    // The call stays finished whatever happens to the review's request.
    try {
      // The prompt is built in the same hold of the lock because it reads the database; the wait
      // that follows works from this copy. If it fails, prompt stays empty and submit_call_review
      // returns the finished call at once.
      prompt = review_prompt(app.db, rounded_member(finished, "id"), answer_language(app.db, args).value_or("en"));
    } catch (const ApiError& e) {
      log_review_error(e.text());
    }
  }
  // The review waits for the centre without the lock.
  return submit_call_review(app, token, std::move(finished), prompt);
}

}  // namespace crm
