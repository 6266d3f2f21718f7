// The analyst's message drafts: for the lead a question names, or a template to adapt.
#include <algorithm>

#include "db/lead_view.h"
#include "db/members.h"
#include "db/text.h"
#include "mentra/conversations/conversations.h"
#include "mentra/detail/phrases.h"
#include "mentra/drafts/drafts.h"
#include "mentra/scoring/scoring.h"
#include "mentra/viewer.h"

namespace crm {

namespace {

// The lists are tried in order and the first match wins, so a question with both "trial" and
// "invoice" becomes trial_invite. Matching is by substring on text the caller has already
// lower-cased, so "pay" also catches "payment". The results must stay names that draft_phrases
// knows, since it falls back to a follow-up for others.
std::string draft_intent(const std::string& lower) {
  auto has = [&](std::initializer_list<const char*> phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](const char* p) { return lower.find(p) != std::string::npos; });
  };
  if (has({"win-back", "win back", "winback", "lost", "cold"})) return "win_back";
  if (has({"trial"})) return "trial_invite";
  if (has({"pay", "invoice"})) return "payment";
  if (has({"welcome", "new lead"})) return "welcome";
  if (has({"reply", "answer"})) return "reply";
  return "follow_up";
}

// How many of the name's pieces stand among the words, each piece once.
int64_t name_hits(const std::string& full_name, const std::vector<std::string>& words) {
  std::vector<std::string> pieces = name_pieces(lower_text(full_name));
  // std::unique drops only neighbours, so the pieces are sorted first. Without this step a name
  // such as "anna anna" would score two hits from one word and pass for a full match in
  // named_lead.
  std::sort(pieces.begin(), pieces.end());
  pieces.erase(std::unique(pieces.begin(), pieces.end()), pieces.end());
  return std::count_if(pieces.begin(), pieces.end(),
                       [&](const std::string& p) { return std::find(words.begin(), words.end(), p) != words.end(); });
}

// The lead the question names: the newest with two name pieces in it, else the only one
// with a single piece; none when that is not clear.
std::optional<int64_t> named_lead(Db& db, const Viewer& viewer, const std::vector<std::string>& words) {
  // Only ids and names are read here; the chosen lead is read whole afterwards.
  const std::vector<json> rows = query_rows(db,
                                            "SELECT l.id, l.full_name FROM leads l JOIN stages s ON s.id = "
                                            "l.stage_id WHERE 1 = 1" +
                                                own_or_unassigned_filter(viewer) + " ORDER BY l.updated_at DESC");
  std::vector<int64_t> candidates;
  // Rows come newest first, so the first with two hits is the newest such lead. A single hit is
  // only noted, because an older row may still match with two pieces.
  for (const json& row : rows) {
    const int64_t hits = name_hits(std::string(text_or_empty(row, "full_name")), words);
    if (hits >= 2) return rounded_member(row, "id");
    if (hits == 1) candidates.push_back(rounded_member(row, "id"));
  }
  // Two leads that each match one piece leave two candidates, and the caller then writes a
  // template rather than pick either.
  if (candidates.size() == 1) return candidates.front();
  return std::nullopt;
}

// An empty result means no channel was asked for, and draft_answer chooses one. SMS wins when both
// are named; "mail" also covers "email" and "e-mail".
std::string channel_asked(const std::string& lower) {
  if (lower.find("sms") != std::string::npos) return "sms";
  if (lower.find("mail") != std::string::npos) return "email";
  return "";
}

// Fills the facts with markers, so the bank's sentences serve as a template without a second set.
// The possessive and the "for" form are set apart because the sentences insert them whole.
DraftFacts placeholder_facts() {
  DraftFacts f;
  f.contact_first_name = "{{name}}";
  f.learner = "{{student}}";
  f.learner_possessive = "{{student}}'s";
  f.for_learner = "for {{student}}";
  f.course = "{{course}}";
  f.monthly_fee = "{{price}}";
  f.centre = "{{centre}}";
  f.branch = "{{branch}}";
  f.sender_first_name = "{{manager}}";
  return f;
}

// An SMS draft has no subject, so only the quoted body is left.
std::string draft_text(const RenderedDraft& draft) {
  return (draft.subject ? "**" + *draft.subject + "**\n\n" : std::string()) + quote_block(draft.body);
}

}  // namespace

std::string draft_answer(Db& db, const Viewer& viewer, const std::string& lower,
                         const std::vector<std::string>& words) {
  const std::string intent = draft_intent(lower);
  const std::optional<int64_t> lead_id = named_lead(db, viewer, words);
  // Taken before the two paths part, so named drafts and templates draw their wording from the
  // same counter.
  const int64_t turn = advance_draft_turn(db);
  std::string channel = channel_asked(lower);

  if (lead_id) {
    const json lead = lead_by_id(db, *lead_id);
    // A channel in the question beats the lead's preferred one, and SMS is the last resort.
    if (channel.empty()) channel = preferred_channel(lead).value_or("sms");
    const DraftFacts facts = draft_facts(db, lead, true, viewer.user_id);
    const RenderedDraft draft = render_draft(facts, channel, intent, "warm", turn);
    return "## A message for " + std::string(text_or_empty(lead, "full_name")) + "\n\n" + draft_text(draft) +
           "\n\nWritten for " + channel_words(channel) + ". Open " + lead_link(lead) +
           " to send it, or ask again for another wording.";
  }
  // Without a lead there is no preference to read, so the app layout is used: a subject, but no
  // signature.
  if (channel.empty()) channel = "app";
  const RenderedDraft draft = render_draft(placeholder_facts(), channel, intent, "warm", turn);
  return "## A message to adapt\n\n" + draft_text(draft) + "\n\nWritten for " + channel_words(channel) +
         ", with the placeholders the CRM fills in for each family. Save it under [Templates & scripts](/library) "
         "to use it in campaigns and automations, or name a lead and I will write it for them.";
}

}  // namespace crm
