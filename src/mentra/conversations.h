// Mentra's conversations: each person's questions and the assistant's answers, kept in
// ai_conversations and ai_messages, and the three operations that read and delete them.
// Everything runs on the caller's connection under the database lock it holds; failures
// are thrown as ApiError. Another person's conversation reads as a missing one.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "db/app.h"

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

}  // namespace crm
