// ai.ask: the question is stored and answered under one hold of the database lock, and the
// answer is kept under a second one, with the session checked again each time. Between the
// two, with no lock held, the centre's model may be asked.
#include <iostream>
#include <mutex>

#include "db/clock.h"
#include "db/members.h"
#include "db/ops.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"
#include "mentra/ask_centre.h"
#include "mentra/conversations/conversations.h"
#include "mentra/relay.h"
#include "mentra/viewer.h"

namespace crm {

namespace {

struct AskedTurn {
  int64_t conversation_id = 0;
  std::string answer;
  std::string source;
  std::optional<AskPrompt> prompt;  // when the centre's model is to be asked
};

void log_question_error(const std::string& text) { std::cerr << "[crm] Mentra question: " << text << "\n"; }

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
  const std::optional<int64_t> given = arg_int(args, "conversation_id");
  if (given &&
      query_int(db, "SELECT COUNT(*) FROM ai_conversations WHERE id = ?1 AND user_id = ?2", {*given, user_id}) < 1)
    throw api_error("not_found", kConversationGone);
  // Worked out before the turn is written: while the transaction has changed nothing, the
  // answer's reads may run side by side (see run_reads).
  const Viewer viewer{user_id, is_admin(ctx)};
  turn.answer = local_answer(db, viewer, *question);
  if (given) {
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

  turn.source = "local";
  if (centre_ai_enabled(db)) {
    try {
      turn.prompt = ask_prompt(ctx, viewer, turn.conversation_id, *question, turn.answer, answer_language(db, args));
    } catch (const ApiError& e) {
      log_question_error(e.text());
    }
  }
  sp.commit();
  return turn;
}

}  // namespace

json ai_ask(App& app, const json& args, const std::optional<std::string>& token) {
  AskedTurn turn = ask_locally(app, args, token);
  if (turn.prompt) {
    std::string failure;
    try {
      if (!centre_ai_ready(app)) throw api_error("offline", "Mentra through your centre cannot be reached just now.");
      turn.answer = ask_centre_ai_wait(app, "ask", turn.prompt->system, turn.prompt->prompt, 900);
      turn.source = "centre";
    } catch (const ApiError& e) {
      failure = e.text();
    }
    if (!failure.empty()) {
      std::cerr << "[crm] Mentra through the centre: " << failure << "\n";
      const size_t colon = failure.find(": ");
      const std::string message = colon == std::string::npos ? failure : failure.substr(colon + 2);
      turn.answer = "> " + message + " The analyst on this computer answered instead.\n\n" + turn.answer;
    }
  }
  std::lock_guard<std::mutex> lock(app.db_mutex);
  Savepoint sp(app.db);
  OpContext ctx = session_user(app.db, app, token);
  json reply = store_ask_turn(app.db, ctx.user, turn.conversation_id, turn.answer, turn.source);
  sp.commit();
  return reply;
}

}  // namespace crm
