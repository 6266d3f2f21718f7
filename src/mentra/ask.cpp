// ai.ask: the question is stored and answered under one hold of the database lock, and the
// answer is kept under a second one, with the session checked again each time.
#include <mutex>

#include "db/clock.h"
#include "db/ops.h"
#include "db/session.h"
#include "db/text.h"
#include "mentra/ask.h"
#include "mentra/conversations.h"

namespace crm {

namespace {

struct AskedTurn {
  int64_t conversation_id = 0;
  std::string answer;
  std::string source;
};

AskedTurn ask_locally(App& app, const json& args, const std::optional<std::string>& token) {
  std::lock_guard<std::mutex> lock(app.db_mutex);
  // The question and its conversation stay only once the answer is written.
  Savepoint sp(app.db);
  Db& db = app.db;
  OpContext ctx = session_user(db, app, token);
  const int64_t user_id = require_user_id(ctx);
  const std::optional<std::string> question = arg_text(args, "text");
  if (!question) throw invalid_error("Write a question first.");
  if (char_count(*question) > kQuestionLimit) throw invalid_error("A question can be at most 2,000 characters long.");

  const std::string now = now_iso();
  AskedTurn turn;
  if (const auto given = arg_int(args, "conversation_id")) {
    if (query_int(db, "SELECT COUNT(*) FROM ai_conversations WHERE id = ?1 AND user_id = ?2", {*given, user_id}) < 1)
      throw api_error("not_found", kConversationGone);
    turn.conversation_id = *given;
  } else {
    turn.conversation_id = insert_row(
        db, "ai_conversations",
        {{"user_id", user_id}, {"title", clip_text(*question, 60)}, {"created_at", now}, {"updated_at", now}});
  }
  insert_row(db, "ai_messages",
             {{"conversation_id", turn.conversation_id},
              {"role", "user"},
              {"content", *question},
              {"source", "local"},
              {"created_at", now}});
  execute_sql(db, "UPDATE ai_conversations SET updated_at = ?1 WHERE id = ?2", {now, turn.conversation_id});

  const Viewer viewer{user_id, is_admin(ctx)};
  turn.answer = local_answer(db, viewer, *question);
  turn.source = "local";
  sp.commit();
  return turn;
}

}  // namespace

json ai_ask(App& app, const json& args, const std::optional<std::string>& token) {
  const AskedTurn turn = ask_locally(app, args, token);
  std::lock_guard<std::mutex> lock(app.db_mutex);
  Savepoint sp(app.db);
  OpContext ctx = session_user(app.db, app, token);
  json reply = store_ask_turn(app.db, ctx.user, turn.conversation_id, turn.answer, turn.source);
  sp.commit();
  return reply;
}

}  // namespace crm
