// The sentence bank of the local drafts and the three channel layouts.
#include <algorithm>

#include "db/text.h"
#include "mentra/drafts/drafts.h"

namespace crm {

namespace {

// Measured with char_count, so in characters and not bytes, over the whole body with greeting and
// signature.
constexpr size_t kSmsLimit = 300;
// Applies to app messages only; an email keeps its full subject.
constexpr size_t kAppSubjectLimit = 48;

// The order of sentences matters in the bank, because keep shortens a set from the middle: of
// four, the third goes first, then the second, then the first. The opening must therefore make
// sense without the lines after it, and the last sentence, which survives every cut, has to carry
// the question or request.
PhraseSet follow_up(const DraftFacts& f, int wording) {
  switch (wording) {
    case 0:
      return {"Any questions about " + f.course + "?",
              {"I wanted to check whether you have any questions about " + f.course + " " + f.for_learner + ".",
               "We still have places in the next group.", "The trial lesson is free and takes 45 minutes.",
               "Shall I hold a place for you until Friday, or book the trial lesson first?"}};
    case 1:
      return {
          "A quick follow-up",
          {"We spoke about " + f.course + " recently, and I did not want you to miss the next group.",
           "If the schedule or the price was the question, tell me and we will look for an option together.",
           "A month is " + f.monthly_fee + ", and the first lesson is free.", "When is a good time for me to call?"}};
    default:
      // The possessive opens the subject here, so the pronoun "your" needs a capital. Other
      // values, such as a name with 's or the template's marker, are used as they stand.
      return {(f.learner_possessive == "your" ? std::string("Your") : f.learner_possessive) + " place in " + f.course,
              {"A short note from " + f.centre + ".",
               "There is still a place " + f.for_learner + " in the " + f.course + " group this month.",
               "You can try one lesson free before deciding.", "Reply with a good time to talk and I will call you."}};
  }
}

// The fee stands third in wordings 0 and 2, so an app message, which keeps two sentences and the
// last, leaves it out, while a warm email has it. Wording 2 does not name the sender; there the
// name comes only from an email's or SMS's signature.
PhraseSet welcome(const DraftFacts& f, int wording) {
  switch (wording) {
    case 0:
      return {"Welcome to " + f.centre,
              {"Thank you for your interest in " + f.course + " at " + f.centre + ".",
               "I am " + f.sender_first_name + ", and I will help you find the right group " + f.for_learner + ".",
               "A month is " + f.monthly_fee + ", and the first trial lesson is free.",
               "Which day suits you for the trial lesson?"}};
    case 1:
      return {f.course + ": let us find the right group",
              {"I am " + f.sender_first_name + " from " + f.centre + ", your contact for " + f.course + ".",
               "Could you tell me " + f.learner_possessive +
                   " current level and the goal? Then I can suggest the group that fits.",
               "You can try one lesson free before deciding.", "When is a good time for a short call?"}};
    default:
      return {"Nice to meet you",
              {"Thanks for reaching out to " + f.centre + " about " + f.course + ".",
               "We keep groups small, so every learner speaks in every lesson.",
               "The first lesson is free, and a month after that is " + f.monthly_fee + ".",
               "Would a weekday evening or a Saturday morning suit you for the trial lesson?"}};
  }
}

// The address in wording 0 is the third sentence and is lost in app messages. Its 18:00 and 11:00
// times also stand in the reply about lesson times, and the 45 minutes in follow_up, so a change
// has to be made in each place.
PhraseSet trial_invite(const DraftFacts& f, int wording) {
  switch (wording) {
    case 0:
      return {"A free trial lesson " + f.for_learner,
              {"We would like to invite " + f.learner + " to a free trial lesson of " + f.course + ".",
               "It takes 45 minutes: a real lesson with the teacher and a short level check at the end.",
               "The lesson is at " + f.centre + ", " + f.branch + ".",
               "Which suits you better: a weekday at 18:00 or Saturday at 11:00?"}};
    case 1:
      return {
          "Come and try " + f.course,
          {"The best way to choose a course is to try it.",
           f.centre + " offers " + f.learner + " one free lesson of " + f.course + ", with a level check at the end.",
           "After it the teacher will say which group fits.", "Tell me the day and I will keep the seat."}};
    default:
      return {
          "Two trial slots this week",
          {"I have two free trial slots for " + f.course + " this week.",
           "After the lesson the teacher tells you " + f.learner_possessive + " level and the group that fits.",
           "There is nothing to pay for the trial.", "Reply with the day that suits you and I will confirm the time."}};
  }
}

// The fee is in the first sentence of wordings 0 and 1 but in the second of wording 2, so a short
// draft, which keeps only the first and last, does not state the amount in wording 2.
PhraseSet payment(const DraftFacts& f, int wording) {
  switch (wording) {
    case 0:
      return {"Payment for " + f.course,
              {"A reminder that " + f.course + " is " + f.monthly_fee + " a month.",
               "You can pay in the Orrinvale app, by card at the centre or by transfer.",
               "As soon as it arrives, " + f.learner_possessive + " place in the group is confirmed.",
               "Write to me if you need the invoice or another date."}};
    case 1:
      return {"Keeping " + f.learner_possessive + " place",
              {"To keep " + f.learner_possessive + " place in the " + f.course +
                   " group we need the first month's payment of " + f.monthly_fee + ".",
               "It takes a minute in the Orrinvale app.",
               "If another date is easier for you, tell me and I will arrange it.",
               "Could you let me know when to expect it?"}};
    default:
      return {
          "One step left",
          {"Everything is ready " + f.for_learner + " to start " + f.course + ".",
           "The only step left is the first payment of " + f.monthly_fee + ".",
           "It can be made in the Orrinvale app or at the centre.", "Write to me if you have any question about it."}};
  }
}

// Only wording 1 names the fee, and as its third sentence, so it appears in a warm or formal
// email, or in an SMS with room for all four.
PhraseSet win_back(const DraftFacts& f, int wording) {
  switch (wording) {
    case 0:
      return {"A new group is starting",
              {"Some time ago you asked " + f.centre + " about " + f.course + ".",
               "A new group starts soon, with evening and weekend times.", "The trial lesson is still free.",
               "If the timing is better now, shall I book it " + f.for_learner + "?"}};
    case 1:
      return {"New " + f.course + " groups",
              {"I am writing from " + f.centre + ": we have opened new " + f.course + " groups since we last spoke.",
               "There are more schedules to choose from now, and the trial lesson is free.",
               "A month is " + f.monthly_fee + ".", "Would you like me to call and tell you more?"}};
    default:
      return {"Still thinking about " + f.course + "?",
              {"Plans change, so I wanted to ask again about " + f.course + " " + f.for_learner + ".",
               "We now have more times to choose from.", "Trying one lesson costs nothing.",
               "Reply yes and I will send the times."}};
  }
}

// Finds substrings and respects case. The word lists are lower-case, so the text has to be
// lower-cased beforehand to match.
bool mentions(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(), [&](const char* w) { return text.find(w) != std::string::npos; });
}

// The family's last message decides what the reply is about; the wording picks its close.
PhraseSet reply(const DraftFacts& f, int wording) {
  // Indexed by the wording, so it needs one entry for each of the three values draft_phrases can
  // pass.
  static const char* const closing[] = {"When is a good time for a short call?", "Shall I call you today or tomorrow?",
                                        "If it is easier, reply here and I will answer straight away."};
  // The topics are tried in order: price, then times, then agreement. "How much is the evening
  // group?" in lower case holds both "how much" and "evening" and gets the price answer. The
  // agreement answer has its own ending and does not use the wording, so asking again gives the
  // same text.
  const std::string& said = f.last_inbound;
  if (mentions(said, {"price", "cost", "expensive", "discount", "how much", "pay"}))
    return {"About the price",
            {"Thank you for asking: " + f.course + " is " + f.monthly_fee +
                 " a month, and there is a discount when two children from one family study with us.",
             "The first trial lesson is free, so you can see a lesson before deciding.", closing[wording]}};
  if (mentions(said, {"time", "schedule", "when", "saturday", "sunday", "evening", "morning", "day"}))
    return {
        "Lesson times",
        {"Thank you for asking: " + f.course + " runs on weekday evenings at 18:00 and on Saturday mornings at 11:00.",
         "Tell me which suits " + f.learner + " and I will keep the place.", closing[wording]}};
  if (mentions(said, {"yes", "ok", "works", "fine", "agree", "come", "trial", "good"}))
    return {"Confirmed",
            {"Thank you, that works for us.",
             "I have noted it, and we will be expecting " + f.learner + " at " + f.centre + ", " + f.branch + ".",
             "I will send a reminder the day before.", "Write to me if anything changes."}};
  // An empty last message matches none of the lists and gets this general answer.
  return {"Thank you for your message",
          {"Thank you for writing to " + f.centre +
               ": I have read your message and will make sure you have everything you need about " + f.course + ".",
           "The first trial lesson is free whenever you are ready.", closing[wording]}};
}

// The first min(k, n - 1) sentences, then always the last one.
std::vector<std::string> keep(const std::vector<std::string>& sentences, size_t k) {
  std::vector<std::string> kept;
  if (sentences.empty()) return kept;
  // The early return above protects this subtraction: the size is unsigned, and 0 - 1 would wrap
  // to a huge index.
  const size_t last = sentences.size() - 1;
  // With four sentences, k = 2 keeps numbers 0, 1 and 3, and k = 0 keeps only 3. The bound at
  // `last` stops a large k from adding the closing sentence twice.
  for (size_t i = 0; i < std::min(k, last); ++i) kept.push_back(sentences[i]);
  kept.push_back(sentences[last]);
  return kept;
}

// Joins the parts from `from` up to but not including `to`. A range that starts past the end gives
// an empty string, which render_draft uses to tell that there is no second paragraph.
std::string join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to && i < parts.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += parts[i];
  }
  return out;
}

// Used by the SMS and app layouts; an email writes its own salutation on a separate line.
std::string short_greeting(const DraftFacts& f, bool formal, bool brief) {
  if (formal) return "Good day, " + f.contact_first_name + ".";
  if (brief) return f.contact_first_name + ", hello.";
  return "Hello, " + f.contact_first_name + ".";
}

}  // namespace

// An unknown intent is not an error but gets the follow-up sentences.
PhraseSet draft_phrases(const DraftFacts& facts, const std::string& intent, int64_t turn) {
  // Turns 3, 4 and 5 give wordings 0, 1 and 2. The unsigned cast keeps the result in that range
  // even for a negative turn, whose plain remainder could be negative and fall outside the reply's
  // closings.
  const int wording = static_cast<int>(static_cast<uint64_t>(turn) % 3);
  if (intent == "reply") return reply(facts, wording);
  if (intent == "welcome") return welcome(facts, wording);
  if (intent == "trial_invite") return trial_invite(facts, wording);
  if (intent == "payment") return payment(facts, wording);
  if (intent == "win_back") return win_back(facts, wording);
  return follow_up(facts, wording);
}

// Picks the sentences by intent and turn, then lays them out for the channel. Channels other than
// "email" and "sms" get the app layout, and tones other than "short" and "formal" read as warm.
// The subject stays unset for an SMS, and callers have to check for that.
RenderedDraft render_draft(const DraftFacts& facts, const std::string& channel, const std::string& intent,
                           const std::string& tone, int64_t turn) {
  const PhraseSet phrases = draft_phrases(facts, intent, turn);
  const bool brief = tone == "short", formal = tone == "formal";
  RenderedDraft out;
  if (channel == "email") {
    const std::vector<std::string> kept = keep(phrases.sentences, brief ? 1 : 3);
    // Four kept sentences split into 2 + 2, three into 2 + 1, and the two of a short draft into 1
    // + 1. The outer minimum keeps the split within the list when nothing was kept.
    const size_t split = std::min(kept.size(), kept.size() >= 3 ? size_t{2} : size_t{1});
    const std::string second = join(kept, split, kept.size());
    const char* sign_off = formal ? "Kind regards," : brief ? "Thank you," : "Warm regards,";
    // The second paragraph brings its own blank line, so a draft with one sentence has no gap
    // before the sign-off.
    out.body = (formal ? "Dear " : "Hello ") + facts.contact_first_name + ",\n\n" + join(kept, 0, split) +
               (second.empty() ? "" : "\n\n" + second) + "\n\n" + sign_off + "\n" + facts.sender_first_name + "\n" +
               facts.centre;
    out.subject = formal ? phrases.subject + " | " + facts.centre : phrases.subject;
    return out;
  }
  const std::string greeting = short_greeting(facts, formal, brief);
  if (channel == "sms") {
    const std::string signature = facts.sender_first_name + ", " + facts.centre;
    // Sentences go from the middle until the message fits one SMS of 300 characters.
    for (size_t k = brief ? 1 : 3;; --k) {
      // A warm or formal draft starts at k = 3 with all four sentences, and each round that is too
      // long drops one more. For a set of three, k = 3 and k = 2 give the same text, which costs a
      // round but does no harm.
      const std::vector<std::string> kept = keep(phrases.sentences, k);
      out.body = greeting + " " + join(kept, 0, kept.size()) + " " + signature;
      // The test for 0 has to leave the loop before k is lowered, since k is unsigned and would
      // wrap round.
      if (char_count(out.body) <= kSmsLimit || k == 0) break;
    }
    // Reached only when the greeting, the last sentence and the signature are too long by
    // themselves, for example with a very long centre name.
    if (char_count(out.body) > kSmsLimit) out.body = clip_text(out.body, kSmsLimit);
    return out;
  }
  // One sentence fewer than in an email, and no signature: the sender appears only if a kept
  // sentence names them.
  const std::vector<std::string> kept = keep(phrases.sentences, brief ? 1 : 2);
  out.body = greeting + " " + join(kept, 0, kept.size());
  out.subject = clip_text(phrases.subject, kAppSubjectLimit);
  return out;
}

}  // namespace crm
