// ai.draft through the centre: the request is prepared under the database lock beside the
// local draft, and asked and read without it; any failure or unusable answer keeps the
// local draft.
#include <iostream>

#include "db/lead_view.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/settings.h"
#include "db/text.h"
#include "mentra/ask_centre.h"
#include "mentra/detail/phrases.h"
#include "mentra/drafts/drafts.h"
#include "mentra/relay.h"

namespace crm {

namespace {

// A body that is not text counts as empty, so an odd row still gives a well-formed fact. The clip
// at 500 characters bounds what one long family message can add to the prompt.
json message_line(const json& row) {
  const json body = member_or_null(row, "body");
  return {{"text", clip_text(body.is_string() ? body.get<std::string>() : "", 500)},
          {"when", relative_day_text(text_or_empty(row, "created_at"))}};
}

// The note is clipped harder than a message, at 140 characters, because draft_prompt passes up to
// four of these lines. A missing body gives an empty note while the title and day still stand.
json contact_line(const json& row) {
  const json body = member_or_null(row, "body");
  return {{"note", body.is_string() ? clip_text(body.get<std::string>(), 140) : ""},
          {"what", text_or_empty(row, "title")},
          {"when", relative_day_text(text_or_empty(row, "created_at"))}};
}

// The limits in these words are requests to the model; read_draft_answer applies its own to the
// answer. The SMS limit of 300 is the same in both places and in sms_sentence_cut, so change them
// together. Every channel other than sms and email gets the app wording.
const char* channel_description(const std::string& channel) {
  if (channel == "sms")
    return "an SMS: plain text, one paragraph, at most 300 characters with spaces, signed with the sender's first "
           "name and the centre; subject null";
  if (channel == "email")
    return "an e-mail: a subject line; the body is a greeting line, two or three short paragraphs separated by a "
           "blank line, then a sign-off with the sender's first name and the centre on their own lines";
  return "a message in the family's Orrinvale app: subject is a title of at most 45 characters; body is two or "
         "three short sentences";
}

const char* purpose_words(const std::string& intent) {
  if (intent == "reply")
    return "an answer to the family's last message (in the facts): answer it directly; what the facts do not "
           "cover, say the manager will confirm";
  if (intent == "welcome")
    return "a first hello after their enquiry: thank them, say who will help them, and invite their question or a "
           "short call";
  if (intent == "payment")
    return "a polite note that the place is kept and the first payment is due; offer help with paying";
  if (intent == "win_back")
    return "a friendly note to a family who did not enrol earlier: one reason to look again (a new group, a free "
           "level check) and an easy way to answer";
  if (intent == "trial_invite") return "an invitation to a free trial lesson: ask which day and time suits them";
  return "a follow-up after the last contact: remind them of the course and invite the next step (the free trial "
         "lesson or a call)";
}

const char* tone_words(const std::string& tone) {
  if (tone == "formal") return "formal and polite";
  if (tone == "short") return "short: as few words as will do";
  return "warm and personal";
}

// The draft is taken by value, so adding the source leaves the caller's prepared draft unchanged.
json local_reply(json draft) {
  draft["source"] = "local";
  return draft;
}

json unusable(const json& local) {
  std::cerr << "[crm] Mentra draft: the answer was not a usable draft\n";
  return local_reply(local);
}

}  // namespace

// The 300 limit counts characters, while the positions found by rfind are bytes. The marks are
// strings because the ellipsis takes three bytes in UTF-8, and adding the mark's size keeps it
// whole in the cut.
std::optional<std::string> sms_sentence_cut(const std::string& text) {
  const std::string head = clip_chars(text, 300);
  size_t end = std::string::npos;
  for (const std::string mark : {".", "!", "?", "\u2026"}) {
    const size_t at = head.rfind(mark);
    // The furthest end among the four marks wins: a full stop at byte 200 and an exclamation mark
    // at byte 250 give an end of 251. The first hit needs its own test, since no position is
    // greater than npos.
    if (at != std::string::npos && (end == std::string::npos || at + mark.size() > end)) end = at + mark.size();
  }
  if (end == std::string::npos) return std::nullopt;
  std::string cut = trim(head.substr(0, end));
  // Counted in characters after trimming, so Cyrillic text, at two bytes a letter, is held to the
  // same minimum as Latin text.
  if (char_count(cut) < 120) return std::nullopt;
  return cut;
}

// Gives none when neither side has a subject. The e-mail branch of read_draft_answer treats that
// as unusable, while the app branch leaves the subject null.
std::optional<std::string> subject_or_local(const std::optional<std::string>& subject, const json& local) {
  if (subject) return subject;
  const json own = member_or_null(local, "subject");
  if (own.is_string()) return own.get<std::string>();
  return std::nullopt;
}

PreparedDraft draft_prompt(Db& db, const std::optional<json>& user, const json& args) {
  PreparedDraft out;
  // This comes first because it checks the channel and advances the wording counter, which is read
  // again below. With the centre's AI off, the result leaves here with no request, and
  // read_draft_answer then answers with the local draft.
  out.local = local_draft(db, user, args);
  if (!centre_ai_enabled(db)) return out;

  const json lead = lead_by_id(db, required_int(args, "lead_id"));
  const std::string channel = arg_text(args, "channel").value_or("app");
  const std::string intent = arg_text(args, "intent").value_or("follow_up");
  const std::string tone = arg_text(args, "tone").value_or("warm");
  const std::optional<json> turn = get_setting(db, "mentra_draft_turn");
  // local_draft has already stored the next turn, so this number is one ahead of the turn it used:
  // a stored 4 gives a local draft for turn 4 and wording number 5 here. Anything below 2,
  // including the 0 after a wrap, becomes 1.
  const int64_t wording = turn && turn->is_number_integer() && as_whole(*turn).value_or(0) >= 2 ? *as_whole(*turn) : 1;

  std::optional<int64_t> user_id;
  if (user && user->is_object() && user->contains("id")) user_id = as_whole((*user)["id"]);
  const DraftFacts f = draft_facts(db, lead, user_id.has_value(), user_id.value_or(0));

  json contacts = json::array();
  // The four newest activities, leaving out those of kind system. The id breaks ties between rows
  // with the same time, so the order is stable.
  for (const json& row : query_rows(db,
                                    "SELECT title, body, created_at FROM activities WHERE lead_id = ?1 AND kind <> "
                                    "'system' ORDER BY created_at DESC, id DESC LIMIT 4",
                                    {rounded_member(lead, "id")}))
    contacts.push_back(contact_line(row));
  // The message is read again here because the copy in the draft facts is lower-cased, and the
  // model should see the family's own spelling.
  const std::vector<json> inbound = query_rows(db,
                                               "SELECT body, created_at FROM messages WHERE lead_id = ?1 AND "
                                               "direction = 'in' ORDER BY created_at DESC, id DESC LIMIT 1",
                                               {rounded_member(lead, "id")});

  // When the contact is the student, the learner is the contact's own first name; otherwise it is
  // the lead's student_name, which may be null. The contact_is text tells the model which case
  // applies, so it does not address a parent as the pupil.
  const bool student = text_or_empty(lead, "contact_kind") == "student";
  const json facts = {
      {"branch", f.branch},
      {"centre", f.centre},
      {"contact_first_name", f.contact_first_name},
      {"contact_is", student ? "the learner themself" : "a parent; the message is about their child, the learner"},
      {"course", f.course},
      {"enquired", relative_day_text(text_or_empty(lead, "created_at"))},
      {"family_last_message", inbound.empty() ? json() : message_line(inbound.front())},
      {"last_contacts", contacts},
      {"learner", student ? json(f.contact_first_name) : member_or_null(lead, "student_name")},
      {"learner_age", member_or_null(lead, "student_age")},
      {"monthly_fee", f.monthly_fee},
      {"sender_first_name", f.sender_first_name},
      {"stage", member_or_null(lead, "stage_name")},
  };
  // Any language other than ru or en, including a missing one, is written in uz.
  const std::string language = text_or_empty(lead, "language") == "ru"   ? "ru"
                               : text_or_empty(lead, "language") == "en" ? "en"
                                                                         : "uz";

  CentreDraftRequest request;
  request.channel = channel;
  request.system = "You write one message from the admissions team of " + f.centre +
                   ", an education centre, to a family who asked about its courses. " + kFactsOnlyRule + " Write in " +
                   prompt_language_name(language) +
                   ". Address the contact by their first name. Plain, human sentences: no emoji, no exclamation "
                   "marks, no links, no placeholders or brackets. Reply with JSON only, no other text: "
                   "{\"subject\": string or null, \"body\": string}.";
  // The replace handler matters: by default dump throws on invalid UTF-8, so one broken byte in a
  // stored note would fail the whole draft. Here such bytes become replacement characters.
  request.prompt = "Facts (JSON):\n" + facts.dump(-1, ' ', false, json::error_handler_t::replace) + "\n\nWrite " +
                   channel_description(channel) + ". What it is for: " + purpose_words(intent) +
                   ". Tone: " + tone_words(tone) + ". This is wording number " + std::to_string(wording) +
                   ": say it differently from the most obvious wording.";
  out.request = std::move(request);
  return out;
}

// Works only from what draft_prompt prepared and does not read the lead again. Each refusal below
// returns the same local draft marked as local, so the caller tells the two outcomes apart by
// source alone.
json read_draft_answer(App& app, const PreparedDraft& prepared) {
  if (!prepared.request || !centre_ai_ready(app)) return local_reply(prepared.local);
  const CentreDraftRequest& request = *prepared.request;
  std::string answer;
  try {
    answer = ask_centre_ai_wait(app, "draft", request.system, request.prompt, 400);
  } catch (const ApiError& e) {
    std::cerr << "[crm] Mentra draft: " << e.text() << "\n";
    return local_reply(prepared.local);
  }
  const std::optional<json> object = strip_json_fence(answer);
  if (!object) return unusable(prepared.local);
  const json body_value = member_or_null(*object, "body");
  if (!body_value.is_string()) return unusable(prepared.local);
  std::string body = trim(body_value.get<std::string>());
  // Checked after trimming, so padding cannot carry a body past the minimum of 20 characters. A
  // leftover such as [name] or a brace rejects the whole answer, as it would otherwise reach the
  // family.
  if (char_count(body) < 20 || has_placeholder(body)) return unusable(prepared.local);

  // Starts as null and stays so for an SMS, whatever subject the model returned.
  json subject;
  const json model_subject = member_or_null(*object, "subject");
  if (request.channel == "email") {
    // An e-mail must have a subject: the model's, else the local draft's. With neither, the whole
    // answer is dropped.
    const auto chosen = subject_or_local(model_text_value(model_subject, 120), prepared.local);
    if (!chosen) return unusable(prepared.local);
    subject = *chosen;
    body = clip_chars(body, 4000);
  } else if (request.channel == "sms") {
    // A body of up to 300 characters is kept whole, even a short one. The 120 minimum applies only
    // to a longer body that had to be cut.
    if (char_count(body) > 300) {
      const auto cut = sms_sentence_cut(body);
      if (!cut) return unusable(prepared.local);
      body = *cut;
    }
  } else {
    if (const auto chosen = subject_or_local(model_text_value(model_subject, 60), prepared.local)) subject = *chosen;
    // A plain cut at 600 characters, which may fall inside a sentence, unlike the SMS cut.
    body = clip_chars(body, 600);
  }
  return {{"body", body}, {"source", "centre"}, {"subject", subject}};
}

}  // namespace crm
