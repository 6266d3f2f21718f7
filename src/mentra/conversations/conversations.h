// Mentra's conversations: each person's questions and the assistant's answers, kept in
// ai_conversations and ai_messages, ai.ask that keeps each turn, and the three operations that
// read and delete them. Another person's conversation reads as a missing one.
// A question answered on this computer goes to the local analyst, which reads the question by
// fixed phrases in English, Russian and Uzbek and writes one Markdown answer from the
// workspace's figures; it writes nothing but the draft counter.
// Everything runs on the caller's connection under the database lock it holds; failures are
// thrown as ApiError.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"
#include "mentra/viewer.h"

namespace crm {

inline const char* const kConversationGone = "That conversation is no longer here.";

// A one-line plain text of at most 120 characters: the Markdown markers and links removed.
std::string plain_preview(const std::string& markdown);
// The person's conversation with its preview and every message in order.
json conversation_detail(Db& db, int64_t conversation_id, int64_t user_id);
// Stores the answer of one turn and answers {conversation, reply}. `source` "centre" is kept,
// every other text is stored as "local".
json store_ask_turn(Db& db, const std::optional<json>& user, int64_t conversation_id, const std::string& answer,
                    const std::string& source);

// ai.conversations (the newest 100), ai.conversation, ai.delete_conversation.
json ai_conversations_op(OpContext& ctx, const json& args);
json ai_conversation_op(OpContext& ctx, const json& args);
json ai_delete_conversation_op(OpContext& ctx, const json& args);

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
