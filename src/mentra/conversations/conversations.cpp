/*
 * Lists, reads and deletes a person's stored conversations with the assistant, and adds the
 * assistant's answer to one. The conversation row is looked up by id and user id together, while
 * its messages are fetched by conversation id alone and rely on that row having been found.
 * Storing an answer ends in the same detail read that opens a conversation, so both give the
 * caller one shape. Previews are worked out from the last message at read time and are not stored.
 */
#include "mentra/conversations/conversations.h"

#include "db/clock.h"
#include "db/lead_view.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/session.h"
#include "db/text.h"

namespace crm {

namespace {

// Works in one pass from left to right and does not look again at text it has joined: "***" less
// "**" leaves "*". The marker must not be empty, or the search would find the same place for ever.
void remove_all(std::string& text, const std::string& marker) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t at; (at = text.find(marker, start)) != std::string::npos; start = at + marker.size())
    out.append(text, start, at - start);
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

// "[label](target)" becomes "label", from the first link on, while links read that way.
void unlink(std::string& text) {
  // For "See [Ann](/x) now", open is 4 and mid is 8, so the text becomes "See " + "Ann" + " now".
  // A pass that gets this far removes at least the four bracket characters, so the loop ends.
  while (true) {
    const size_t open = text.find('[');
    const size_t mid = text.find("](");
    if (open == std::string::npos || mid == std::string::npos || mid < open) return;
    const size_t close = text.find(')', mid);
    if (close == std::string::npos) return;
    text = text.substr(0, open) + text.substr(open + 1, mid - open - 1) + text.substr(close + 1);
  }
}

}  // namespace

std::string plain_preview(const std::string& markdown) {
  std::string text = markdown;
  for (const char* marker : {"**", "#", ">", "`"}) remove_all(text, marker);
  unlink(text);
  // Clipped last, so markers and link targets do not use up the 120 characters.
  return clip_text(text, 120);
}

json conversation_detail(Db& db, int64_t conversation_id, int64_t user_id) {
  auto row = query_optional_row(db,
                                "SELECT id, title, created_at, updated_at FROM ai_conversations WHERE id = ?1 AND "
                                "user_id = ?2",
                                {conversation_id, user_id});
  // Thrown before the messages are read, because their query checks only the conversation id.
  if (!row) throw api_error("not_found", kConversationGone);
  std::vector<json> messages =
      query_rows(db, "SELECT * FROM ai_messages WHERE conversation_id = ?1 ORDER BY id", {conversation_id});
  // Built before the messages are moved into the row. It stays empty when there are none or the
  // last content is not text.
  std::string preview;
  if (!messages.empty()) {
    const json& content = messages.back()["content"];
    if (content.is_string()) preview = plain_preview(content.get<std::string>());
  }
  (*row)["preview"] = preview;
  (*row)["messages"] = std::move(messages);
  return std::move(*row);
}

json store_ask_turn(Db& db, const std::optional<json>& user, int64_t conversation_id, const std::string& answer,
                    const std::string& source) {
  std::optional<int64_t> user_id;
  if (user && user->is_object() && user->contains("id")) user_id = as_whole((*user)["id"]);
  // Checked before the first write, so a turn without a usable user id stores nothing.
  if (!user_id) throw unauthorized();
  const std::string now = now_iso();
  const int64_t message_id = insert_row(db, "ai_messages",
                                        {{"conversation_id", conversation_id},
                                         {"role", "assistant"},
                                         {"content", answer},
                                         {"source", source == "centre" ? "centre" : "local"},
                                         {"created_at", now}});
  // Done before the detail is read back, so the reply carries the new time. The list sorts by this
  // column, so the conversation also moves up there.
  execute_sql(db, "UPDATE ai_conversations SET updated_at = ?1 WHERE id = ?2", {now, conversation_id});
  json reply = json::object();
  reply["conversation"] = conversation_detail(db, conversation_id, *user_id);
  reply["reply"] = query_row(db, "SELECT * FROM ai_messages WHERE id = ?1", {message_id});
  return reply;
}

json ai_conversations_op(OpContext& ctx, const json&) {
  const int64_t user_id = require_user_id(ctx);
  std::vector<json> rows = query_rows(ctx.db,
                                      "SELECT c.id, c.title, c.created_at, c.updated_at, (SELECT m.content FROM "
                                      "ai_messages m WHERE m.conversation_id = c.id ORDER BY m.id DESC LIMIT 1) AS "
                                      "preview FROM ai_conversations c WHERE c.user_id = ?1 ORDER BY c.updated_at "
                                      "DESC, c.id DESC LIMIT 100",
                                      {user_id});
  json list = json::array();
  for (json& row : rows) {
    const json& preview = row["preview"];
    // The subquery gives null for a conversation without messages, which becomes an empty preview.
    // The cleaned copy is complete before it replaces the value that `preview` refers to.
    row["preview"] = plain_preview(preview.is_string() ? preview.get<std::string>() : std::string());
    list.push_back(std::move(row));
  }
  return list;
}

// The user id comes from the context and not from the arguments, so a caller cannot ask in another
// person's name.
json ai_conversation_op(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  return conversation_detail(ctx.db, id, require_user_id(ctx));
}

// Only the first delete checks the owner, so the messages go only after it has removed a row. The
// answer is null either way.
json ai_delete_conversation_op(OpContext& ctx, const json& args) {
  const int64_t id = required_int(args, "id");
  const int64_t user_id = require_user_id(ctx);
  // Another person's conversation is left alone without saying so.
  if (execute_sql(ctx.db, "DELETE FROM ai_conversations WHERE id = ?1 AND user_id = ?2", {id, user_id}) > 0)
    execute_sql(ctx.db, "DELETE FROM ai_messages WHERE conversation_id = ?1", {id});
  return nullptr;
}

}  // namespace crm
