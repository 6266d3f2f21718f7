/*
 * Builds the local message draft for a lead and runs the whole ai.draft operation. A lead view,
 * the settings and a few queries become a set of facts, which are rendered for a channel, intent
 * and tone with a wording picked by a stored counter. The operation prepares everything under the
 * database lock, then releases it before the centre's model is asked. The counter is shared state,
 * so advancing it belongs in the same savepoint as the draft.
 */
#include "mentra/drafts/drafts.h"

#include <cmath>
#include <limits>
#include <mutex>

#include "db/fill.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"

namespace crm {

namespace {

// A multiple of three, so the rotation through three wordings stays even across the wrap: turn
// 2999 uses wording 2 and the next turn, 0, uses wording 0.
constexpr int64_t kDraftTurns = 3000;

}  // namespace

DraftFacts draft_facts(Db& db, const json& lead, bool has_user, int64_t user_id) {
  const json settings = effective_settings(db);
  DraftFacts f;
  f.contact_first_name = first_word(text_or_empty(lead, "full_name"));

  // The three learner forms are set together so that sentences read correctly either way: "Ali",
  // "Ali's" and "for Ali", or "you", "your" and "for you" when the lead names no student.
  const std::string student = text_or_empty(lead, "student_name");
  if (!student.empty()) {
    const std::string first = first_word(student);
    f.learner = first;
    f.learner_possessive = first + "'s";
    f.for_learner = "for " + first;
  } else {
    f.learner = "you";
    f.learner_possessive = "your";
    f.for_learner = "for you";
  }
  const std::string course = text_or_empty(lead, "course_name");
  f.course = course.empty() ? "our courses" : course;

  // The lead's owner signs first, then the signed-in user, and the team's name stands in when both
  // are blank.
  std::string sender;
  if (const std::string owner = text_or_empty(lead, "owner_name"); !owner.empty()) {
    sender = first_word(owner);
  } else if (has_user) {
    sender = first_word(query_text(db, "SELECT full_name FROM users WHERE id = ?1", {user_id}).value_or(""));
  }
  f.sender_first_name = sender.empty() ? "The admissions team" : sender;

  const json course_id = lead.is_object() ? lead.value("course_id", json()) : json();
  int64_t price = 0;
  // A lead with a course takes that course's price; the lead's own value is used only when
  // course_id is not a whole number.
  if (auto id = as_whole(course_id)) price = query_int(db, "SELECT price FROM courses WHERE id = ?1", {*id});
  else price = truncated_int(lead.is_object() ? lead.value("value", json()) : json());
  f.monthly_fee = format_som(price);

  const json centre = settings.is_object() ? settings.value("centre_name", json()) : json();
  f.centre = centre.is_string() ? centre.get<std::string>() : "our centre";
  const json branch = settings.is_object() ? settings.value("branch", json()) : json();
  f.branch = branch.is_string() ? branch.get<std::string>() : "";

  const auto last = query_text(db,
                               "SELECT body FROM messages WHERE lead_id = ?1 AND direction = 'in' ORDER BY created_at "
                               "DESC, id DESC LIMIT 1",
                               {rounded_member(lead, "id")});
  f.last_inbound = last ? lower_text(*last) : "";
  return f;
}

int64_t advance_draft_turn(Db& db) {
  const auto stored = get_setting(db, "mentra_draft_turn");
  const int64_t turn = stored ? as_whole(*stored).value_or(0) : 0;
  // Stores the value for the next call and returns the one read, so a stored 2999 yields turn 2999
  // and leaves 0.
  put_setting(db, "mentra_draft_turn", (turn + 1) % kDraftTurns);
  return turn;
}

json local_draft(Db& db, const std::optional<json>& user, const json& args) {
  const int64_t lead_id = required_int(args, "lead_id");
  const json lead = lead_by_id(db, lead_id);
  const std::string channel = arg_text(args, "channel").value_or("app");
  // Refused before the counter moves, so a bad channel does not use up a wording.
  if (channel != "app" && channel != "sms" && channel != "email")
    throw invalid_error("A message goes by the Orrinvale app, SMS or e-mail.");
  const std::string intent = arg_text(args, "intent").value_or("follow_up");
  const std::string tone = arg_text(args, "tone").value_or("warm");
  const int64_t turn = advance_draft_turn(db);

  std::optional<int64_t> user_id;
  if (user && user->is_object() && user->contains("id")) user_id = as_whole((*user)["id"]);
  const DraftFacts facts = draft_facts(db, lead, user_id.has_value(), user_id.value_or(0));
  const RenderedDraft draft = render_draft(facts, channel, intent, tone, turn);
  return {{"subject", draft.subject ? json(*draft.subject) : json(nullptr)}, {"body", draft.body}};
}

json ai_draft(App& app, const json& args, const std::optional<std::string>& token) {
  PreparedDraft prepared;
  {
    // Declared before the savepoint, so it is destroyed after it: the savepoint ends while the
    // lock is still held.
    std::lock_guard<std::mutex> lock(app.db_mutex);
    // The counter and the draft land together: a failed draft leaves the counter where it was.
    Savepoint sp(app.db);
    OpContext ctx = session_user(app.db, app, token);
    require_user_id(ctx);
    prepared = draft_prompt(app.db, ctx.user, args);
    sp.commit();
  }
  // Outside the block on purpose: waiting for the model under the lock would hold up everything
  // else that needs the database.
  return read_draft_answer(app, prepared);
}

}  // namespace crm
