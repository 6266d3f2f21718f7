// Message drafts written on this computer: a fixed bank of English sentences, three
// wordings per purpose, filled with a lead's facts and laid out for the app, SMS or e-mail.
// The wording counter `mentra_draft_turn` (0..2999) is shared with the analyst's drafts.
// Everything runs on the caller's connection under the database lock it holds; failures
// are thrown as ApiError. The bank and the layouts never fail.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"

namespace crm {

struct DraftFacts {
  std::string contact_first_name;
  std::string learner;             // the student's first name, or "you"
  std::string learner_possessive;  // "Ali's", or "your"
  std::string for_learner;         // "for Ali", or "for you"
  std::string course;
  std::string monthly_fee;  // written as so'm
  std::string centre;
  std::string branch;
  std::string sender_first_name;
  std::string last_inbound;  // the family's newest message, lower-cased
};

struct PhraseSet {
  std::string subject;
  std::vector<std::string> sentences;  // three or four
};

struct RenderedDraft {
  std::optional<std::string> subject;  // none for an SMS
  std::string body;
};

// The facts of a lead view; with a user, that person signs when the lead has no owner.
DraftFacts draft_facts(Db& db, const json& lead, bool has_user, int64_t user_id);
// The subject and sentences of an intent (unknown intents as follow_up) for wording turn % 3.
PhraseSet draft_phrases(const DraftFacts& facts, const std::string& intent, int64_t turn);
// The subject and body for a channel (sms, email, every other text as app) and a tone
// (short, formal, every other text as warm).
RenderedDraft render_draft(const DraftFacts& facts, const std::string& channel, const std::string& intent,
                           const std::string& tone, int64_t turn);

// Reads the wording counter (anything but a whole number counts as 0), stores the next
// value and answers the one read.
int64_t advance_draft_turn(Db& db);

// Checks the arguments of ai.draft, advances the counter and answers {subject, body}.
json local_draft(Db& db, const std::optional<json>& user, const json& args);
// What the centre's model is asked for a draft.
struct CentreDraftRequest {
  std::string system;
  std::string prompt;
  std::string channel;
};
// The local draft, and the request when the centre's AI is on.
struct PreparedDraft {
  json local;
  std::optional<CentreDraftRequest> request;
};
// Under the database lock: the local draft first (its refusals fail the operation), then the
// request. Throws ApiError.
PreparedDraft draft_prompt(Db& db, const std::optional<json>& user, const json& args);
// Without the database lock: the model's draft when usable, else the local one, with `source`.
// Never fails.
json read_draft_answer(App& app, const PreparedDraft& prepared);
// An SMS cut after its last whole sentence within 300 characters; none when that leaves
// fewer than 120 characters or no sentence ends there.
std::optional<std::string> sms_sentence_cut(const std::string& text);
// The model's subject, else the local draft's when it is text.
std::optional<std::string> subject_or_local(const std::optional<std::string>& subject, const json& local);

// ai.draft: the local draft, or the centre's model's, with its source.
json ai_draft(App& app, const json& args, const std::optional<std::string>& token);

}  // namespace crm
