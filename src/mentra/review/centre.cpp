/*
 * Has the centre's model review a finished call and lays its answer over the review the local
 * rules made. review_prompt gathers the facts while the database is locked, and review_call_worker
 * then asks and polls without that lock. The outcome goes through a shared ReviewHandoff to
 * calls.finish if it still waits; otherwise the worker takes the lock and stores the answer itself
 * with apply_call_review. Marks and score change only when the prompt carried a transcript;
 * otherwise the model supplies words alone.
 */
#include "mentra/review/review.h"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "core/calls.h"
#include "db/error.h"
#include "db/members.h"
#include "db/records.h"
#include "db/text.h"
#include "mentra/ask_centre.h"
#include "mentra/detail/phrases.h"
#include "mentra/relay.h"

namespace crm {

namespace {

// Minutes are not split into hours: 185 gives "3:05" and 3600 gives "60:00". Negative lengths read
// as "0:00".
std::string length_text(int64_t seconds) {
  if (seconds < 1) seconds = 0;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return text;
}

// Keeps the first 60 lines, each cut by clip_text at 300. A speaker other than "agent", or none at
// all, is shown as the family.
json transcript_lines(const json& transcript) {
  json lines = json::array();
  if (!transcript.is_array()) return lines;
  for (const json& line : transcript) {
    if (lines.size() == 60) break;
    const json text = member_or_null(line, "text");
    lines.push_back({{"text", clip_text(text.is_string() ? text.get<std::string>() : "", 300)},
                     {"who", member_or_null(line, "who") == "agent" ? "manager" : "family"}});
  }
  return lines;
}

// Renames the stored members for the model: score becomes "mark" and comment becomes "why".
json review_rubric_rows(const json& rubric) {
  json rows = json::array();
  if (!rubric.is_array()) return rows;
  for (const json& item : rubric)
    rows.push_back({{"key", member_or_null(item, "key")},
                    {"label", member_or_null(item, "label")},
                    {"mark", member_or_null(item, "score")},
                    {"why", member_or_null(item, "comment")}});
  return rows;
}

// Leaves its outer brace open, so that kMarksClause can follow as one more member; review_prompt
// adds the closing brace.
const char* const kReviewTemplate =
    "{\"summary\": two sentences on what happened and how it went, \"highlights\": up to 2 short things done well, "
    "\"improvements\": up to 2 concrete things to do differently next time, \"next_step\": one sentence, "
    "\"sentiment\": \"positive\" or \"neutral\" or \"negative\", \"comments\": {\"greeting\": one short sentence, "
    "\"discovery\": ..., \"value\": ..., \"objections\": ..., \"closing\": ..., \"script\": ..., \"tone\": ...}";
// Begins with a comma because it continues the template. It asks for no script mark, in line with
// apply_call_review, which keeps the one from the rules.
const char* const kMarksClause =
    ", \"marks\": {\"greeting\": 0-10, \"discovery\": 0-10, \"value\": 0-10, \"objections\": 0-10, \"closing\": "
    "0-10, \"tone\": 0-10} marked from the recording's transcript (10: done very well, 5: partly, 0: not at all; "
    "objections 8 when none came up)";

}  // namespace

void log_review_error(const std::string& text) { std::cerr << "[crm] Mentra review: " << text << "\n"; }

// Tries the transcript on the call itself, then the newest recording that has one. A missing or
// blank text moves on to the next source.
std::optional<std::string> call_transcript(Db& db, int64_t call_id) {
  for (const char* sql : {"SELECT server_transcript AS transcript FROM calls WHERE id = ?1",
                          "SELECT transcript FROM recordings WHERE call_id = ?1 AND transcript IS NOT NULL ORDER BY "
                          "id DESC LIMIT 1"}) {
    // The try sits inside the loop, so a failure of the first read still lets the second run.
    try {
      const std::vector<json> rows = query_rows(db, sql, {call_id});
      if (rows.empty()) continue;
      const json text = member_or_null(rows.front(), "transcript");
      if (text.is_string() && !trim(text.get<std::string>()).empty()) return trim(text.get<std::string>());
    } catch (const ApiError&) {
      // A failing read counts as no transcript.
    }
  }
  return std::nullopt;
}

// The caller holds the database lock, as centre_ai_enabled needs. Gives none when the centre's AI
// is off or the call has no review yet, and throws when the call or its lead is gone.
std::optional<ReviewPrompt> review_prompt(Db& db, int64_t call_id, const std::string& language) {
  if (!centre_ai_enabled(db)) return std::nullopt;
  // The lead is an inner join, so a call without its lead gives no row. User and script are left
  // joins, because a call may lack either.
  const std::vector<json> rows = query_rows(
      db,
      "SELECT c.*, l.full_name AS lead_name, l.student_name AS student_name, l.contact_kind AS contact_kind, "
      "u.full_name AS user_name, s.name AS script_name, s.steps_json AS script_steps_json, s.objections_json AS "
      "script_objections_json FROM calls c JOIN leads l ON l.id = c.lead_id LEFT JOIN users u ON u.id = c.user_id "
      "LEFT JOIN scripts s ON s.id = c.script_id WHERE c.id = ?1",
      {call_id});
  if (rows.empty()) throw record_gone();
  const json& call = rows.front();
  const json review = member_or_null(call, "ai");
  // The model's answer is merged into an existing review, so without one there is nothing to ask
  // for.
  if (!review.is_object()) return std::nullopt;

  const std::optional<std::string> transcript = call_transcript(db, call_id);
  json covered = json::array(), skipped = json::array();
  const json done = member_or_null(call, "steps_done");
  const json steps = member_or_null(call, "script_steps");
  if (steps.is_array()) {
    // A step counts as covered when its id is in steps_done. One without a text title is still
    // listed, as an empty string, so the number of steps stays right.
    for (const json& step : steps) {
      const json title = member_or_null(step, "title");
      const bool said =
          done.is_array() && std::find(done.begin(), done.end(), member_or_null(step, "id")) != done.end();
      (said ? covered : skipped).push_back(title.is_string() ? title : json(""));
    }
  }
  const std::string outcome(text_or_empty(call, "outcome"));
  const json notes = member_or_null(call, "notes");
  // Holds both the rules' result and the raw material. The lines noted in the app and the
  // recording's transcript are separate members, and the latter is null when there is none.
  const json facts = {
      {"family", std::string(text_or_empty(call, "lead_name"))},
      {"learner", member_or_null(call, "student_name")},
      {"length", length_text(rounded_member(call, "duration_sec"))},
      {"lines_said_in_the_app", transcript_lines(member_or_null(call, "transcript"))},
      {"manager", first_word(std::string(text_or_empty(call, "user_name")))},
      {"notes", clip_text(notes.is_string() ? notes.get<std::string>() : "", 1500)},
      {"outcome", outcome_words(outcome)},
      {"recording_transcript", transcript ? json(clip_chars(*transcript, 14000)) : json()},
      {"rules_marks_out_of_10", review_rubric_rows(member_or_null(review, "rubric"))},
      {"rules_score", member_or_null(review, "score")},
      {"script", member_or_null(call, "script_name")},
      {"script_steps_covered", covered},
      {"script_steps_skipped", skipped},
  };

  ReviewPrompt out;
  // Marks are asked for only with a transcript, the same condition that lets apply_call_review use
  // them. The final "}." closes the object the template left open.
  out.system =
      std::string(
          "You are Mentra, the call coach of an education centre's admissions team. You review one phone call "
          "between an admissions manager and a family from the facts given (JSON). ") +
      kFactsOnlyRule +
      " What the marks mean: greeting: said who is calling, from where and why, and used the family's name; "
      "discovery: asked about the learner's level and goal before presenting; value: said what the family gets "
      "before the price; objections: answered worries instead of moving on; closing: agreed a concrete next step (a "
      "trial lesson date, a time to call back); script: covered the script's steps; tone: a balanced, polite "
      "conversation in which the family was heard. Be specific to this call; no generic advice. Write in " +
      prompt_language_name(language) + ". Reply with JSON only, no other text: " + kReviewTemplate +
      (transcript ? kMarksClause : "") + "}.";
  // dump throws on invalid UTF-8 by default; with replace, a broken byte in a note or name becomes
  // a replacement character and the prompt is still built.
  out.user = "Facts (JSON):\n" + facts.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\nReview the call.";
  // These travel with the prompt because the answer may be applied much later, when only the
  // stored review is read again.
  out.call_id = call_id;
  out.lead_id = rounded_member(call, "lead_id");
  out.outcome = outcome;
  out.duration_sec = rounded_member(call, "duration_sec");
  out.has_transcript = transcript.has_value();
  return out;
}

// The caller holds the database lock. The changes are made on a copy, so each failure before the
// store leaves the rules' review as it was. True means the merged review was stored.
bool apply_call_review(Db& db, const ReviewPrompt& prompt, const std::string& answer) {
  const std::optional<json> model = strip_json_fence(answer);
  if (!model) {
    log_review_error("the answer was not usable");
    return false;
  }
  try {
    // Read afresh, since the call may have been changed or removed while the model was answering.
    const std::vector<json> rows = query_rows(db, "SELECT ai_json FROM calls WHERE id = ?1", {prompt.call_id});
    if (rows.empty()) return false;
    json doc = member_or_null(rows.front(), "ai");
    if (!doc.is_object()) return false;
    // The summary is the one member the answer must have; the others are optional, and an unusable
    // one leaves the rules' value in place.
    const auto summary = model_text_value(member_or_null(*model, "summary"), 600);
    if (!summary) {
      log_review_error("the answer had no summary");
      return false;
    }
    doc["summary"] = *summary;
    // Up to three texts are kept though the prompt asks for two. An empty list does not replace
    // the existing one.
    for (const char* key : {"highlights", "improvements"})
      if (json list = usable_list(member_or_null(*model, key), 240, 3); !list.empty()) doc[key] = std::move(list);
    if (const auto next = model_text_value(member_or_null(*model, "next_step"), 300)) doc["next_step"] = *next;
    const json sentiment = member_or_null(*model, "sentiment");
    // Other words and other types fail all three comparisons, so the sentiment stays one of the
    // known words or what it was.
    if (sentiment == "positive" || sentiment == "neutral" || sentiment == "negative") doc["sentiment"] = sentiment;
    const json comments = member_or_null(*model, "comments");
    const json marks = member_or_null(*model, "marks");
    if (doc["rubric"].is_array()) {
      // Walks the rows of the stored rubric and looks each key up in the answer, so keys the model
      // makes up add no rows.
      for (json& item : doc["rubric"]) {
        const json key = member_or_null(item, "key");
        if (!item.is_object() || !key.is_string()) continue;
        const std::string k = key.get<std::string>();
        if (const auto comment = model_text_value(member_or_null(comments, k.c_str()), 240)) item["comment"] = *comment;
        // The script row keeps the rules' mark even if the model sends one, and without a
        // transcript no mark changes.
        if (prompt.has_transcript && k != "script")
          if (const auto mark = read_mark(member_or_null(marks, k.c_str()))) item["score"] = *mark;
      }
    }
    // Runs after the loop because the score is worked out from the merged marks. The grade follows
    // from the score, so the two stay in step: grade_letter gives "B" for 72 and "C" for 71.
    if (prompt.has_transcript) {
      const int64_t score = call_score(doc["rubric"], prompt.outcome, prompt.duration_sec);
      doc["score"] = score;
      doc["grade"] = grade_letter(static_cast<double>(score));
      doc["graded_from"] = "recording";
    }
    doc["source"] = "centre";
    // Stored before the event goes out, so a listener that reads the call on hearing it finds the
    // new review.
    store_call_review(db, prompt.call_id, doc.dump());
    // A lead id of 0 is sent as no lead.
    emit_event(db, "call.finished", "Mentra reviewed the call", "",
               prompt.lead_id ? std::optional<int64_t>(prompt.lead_id) : std::nullopt, std::nullopt, false,
               {{"call_id", prompt.call_id}, {"review", "centre"}});
    return true;
  } catch (const ApiError& e) {
    log_review_error(e.text());
    return false;
  }
}

namespace {

// True when calls.finish took the outcome; false once it had stopped waiting.
bool hand_over(ReviewHandoff& handoff, const std::optional<std::string>& answer) {
  // The test and the handing over share one lock, so an answer is either taken by the waiting side
  // or left to the worker, not both. The waiting side has to set abandoned under this same mutex.
  std::lock_guard<std::mutex> lock(handoff.mutex);
  if (handoff.abandoned) return false;
  handoff.answer = answer;
  // Kept apart from the answer, because an empty answer is also an outcome: it means there is
  // none, not that it is still to come.
  handoff.settled = true;
  handoff.settled_signal.notify_all();
  return true;
}

}  // namespace

// Call it without the database lock: it waits on the centre for long stretches and takes the lock
// itself at the end.
void review_call_worker(const ReviewPrompt& prompt, const std::shared_ptr<ReviewHandoff>& handoff, App& app) {
  const AiWaits waits = ai_waits();
  std::optional<std::string> answer;
  try {
    const int64_t id = ask_centre_ai(app, "call_review", prompt.system, prompt.user, 700);
    // The worker's time covers both waits: by default 6 s plus 90 s, so 96 s from when the centre
    // took the question.
    answer = poll_centre_ai(app, id, std::chrono::steady_clock::now() + waits.review_at_finish + waits.review_worker);
  } catch (const ApiError& e) {
    log_review_error(e.text());
    // A failure is handed over as well, so calls.finish can stop waiting at once and not sit out
    // its time.
    hand_over(*handoff, std::nullopt);
    return;
  }
  // Once the outcome is taken the worker stores nothing, which keeps the review from being applied
  // twice.
  if (hand_over(*handoff, answer)) return;
  if (!answer) {
    log_review_error("no answer within a minute and a half");
    return;
  }
  // Locked only for the merge, so other operations could use the database during the wait.
  std::lock_guard<std::mutex> lock(app.db_mutex);
  apply_call_review(app.db, prompt, *answer);
}

}  // namespace crm
