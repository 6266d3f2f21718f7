// A question to Mentra answered on this computer: the local analyst, which reads the
// question by fixed phrases in English, Russian and Uzbek and writes one Markdown answer
// from the workspace's figures, and ai.ask, which keeps the turn in the asker's conversation.
// The analyst runs on the caller's connection under the database lock it holds and writes
// nothing but the draft counter; a failed read ends it with its ApiError.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"
#include "mentra/viewer.h"

namespace crm {

// The longest question ai.ask takes, in characters.
constexpr size_t kQuestionLimit = 2000;

// The lower-cased question cut into words: runs of letters, digits and the apostrophes
// ' ‘ ʻ, so that "o'g'li" stays one word and a hyphen ends one.
std::vector<std::string> question_words(const std::string& lower);
// The pieces of a lower-cased name of at least 4 bytes, as the analyst matches them.
std::vector<std::string> name_pieces(const std::string& lower_name);

// The Markdown answer to a trimmed, non-empty question.
std::string local_answer(Db& db, const Viewer& viewer, const std::string& question);
// A message draft for the lead the question names, or a template with placeholders.
std::string draft_answer(Db& db, const Viewer& viewer, const std::string& lower, const std::vector<std::string>& words);

// ai.ask: the question is kept at once, the answer after it.
json ai_ask(App& app, const json& args, const std::optional<std::string>& token);

}  // namespace crm
