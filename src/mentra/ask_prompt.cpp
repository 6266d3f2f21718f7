// The two texts of a question to the centre's model: who Mentra is and how to answer, then
// the facts, the recent turns and the question.
#include "db/error.h"
#include "db/sql.h"
#include "db/text.h"
#include "mentra/ask_centre.h"
#include "mentra/detail/desk_reads.h"
#include "mentra/viewer.h"

namespace crm {

namespace {

const char* const kUzbekName = "Uzbek (Latin script, with \u2018 in o\u2018 and g\u2018)";

// With no language chosen the model follows the question itself. A chosen code is spelled out by
// prompt_language_name, so "ru" gives "Answer in Russian."
std::string language_rule(const std::optional<std::string>& language) {
  if (!language) return "Answer in the language the question is written in (Uzbek, Russian or English).";
  return "Answer in " + prompt_language_name(*language) + ".";
}

// Any role other than "user" is labelled Mentra, and content that is not a string leaves the text
// empty. The 700-character clip applies to each turn, so one long answer cannot crowd out the
// others.
std::string history_line(const json& row) {
  const json role = row.value("role", json());
  const json content = row.value("content", json());
  return std::string(role == "user" ? "Them" : "Mentra") + ": " +
         (content.is_string() ? clip_chars(content.get<std::string>(), 700) : "");
}

}  // namespace

// Codes other than "uz" and "ru" come out as English, an empty one included. The coach prompts
// take their language names from here too.
std::string prompt_language_name(const std::string& code) {
  if (code == "uz") return kUzbekName;
  if (code == "ru") return "Russian";
  return "English";
}

// The question must already be stored as the conversation's newest message, because the history
// loop drops that row. ask_locally inserts it first and calls this inside the same savepoint.
AskPrompt ask_prompt(OpContext& ctx, const Viewer& viewer, int64_t conversation_id, const std::string& question,
                     const std::string& local, const std::optional<std::string>& language) {
  Db& db = ctx.db;
  const json person = query_row(db, "SELECT full_name, title FROM users WHERE id = ?1", {viewer.user_id});
  const json name = person.value("full_name", json());
  const json title = person.value("title", json());
  AskPrompt out;
  out.system = "You are Mentra, the admissions analyst inside Orrinvale CRM for " + centre_display_name(db) +
               ", an education centre. You are talking with " + (name.is_string() ? name.get<std::string>() : "") +
               " (" + (title.is_string() && !title.get<std::string>().empty() ? title.get<std::string>() : "staff") +
               "), " +
               (viewer.is_leadership ? "from the centre's leadership: they see the whole team"
                                     : "an admissions manager: they see their own leads and their own figures only") +
               ".\n\nAnswer the question from the facts in the message (JSON). " + kFactsOnlyRule +
               " When the facts do not answer the question, say so in one sentence and say where in the CRM to "
               "look.\n\nBe brief and concrete: lead with the answer, then the names, the numbers and what to do "
               "next. Money is in so'm. Write Markdown: short paragraphs and lists, a short heading only when the "
               "answer has parts, no tables. Link to the pages the facts give, as Markdown links, for example "
               "[Rustam Nabiyev](/leads?lead=12), [Shahlo](/team/3), [the call queue](/calls), "
               "[follow-ups](/tasks), [reports](/reports). " +
               language_rule(language);

  const json facts = ask_facts(ctx, viewer, question, local);
  // Seven rows are the question and up to six earlier messages. Newest first lets LIMIT keep the
  // latest ones.
  const std::vector<json> turns =
      query_rows(db, "SELECT role, content FROM ai_messages WHERE conversation_id = ?1 ORDER BY id DESC LIMIT 7",
                 {conversation_id});
  std::string history;
  // The newest row is the question itself, which closes the prompt anyway.
  for (size_t i = turns.size(); i > 1; --i) {
    if (!history.empty()) history += "\n\n";
    // Walking backwards puts the oldest turn on top: seven rows are read from index 6 down to 1,
    // and a question that stands alone leaves the history empty.
    history += history_line(turns[i - 1]);
  }
  // The heading and the closing blank line are part of the history string, so fit_ask_prompt
  // counts them and drops them with it.
  if (!history.empty()) history = "Earlier in this conversation:\n" + history + "\n\n";
  // Invalid UTF-8 in a stored text becomes a replacement character; the default handler would
  // throw.
  out.prompt = fit_ask_prompt(facts.dump(-1, ' ', false, json::error_handler_t::replace), history, question);
  return out;
}

std::string fit_ask_prompt(const std::string& facts, std::string history, const std::string& question) {
  const std::string head = "Facts (JSON):\n";
  const std::string tail = "Question: " + question;
  // The 2 is the blank line after the facts. history is captured by reference, so once it is
  // cleared the same lambda counts nothing for it.
  const auto length = [&](const std::string& f) {
    return char_count(head) + char_count(f) + 2 + char_count(history) + char_count(tail);
  };
  if (length(facts) <= kAskPromptLimit) return head + facts + "\n\n" + history + tail;
  // The relay keeps only the prompt's start: the history goes first, then the facts' end.
  history.clear();
  std::string kept = facts;
  // The bracket is the length of all but the facts. A 100-character question makes it 14 for the
  // heading, 2 for the blank line and 110 for the tail, so the facts are clipped to the limit less
  // 126. They may end in mid-JSON, but the question stays whole.
  if (length(kept) > kAskPromptLimit) kept = clip_chars(kept, kAskPromptLimit - (length(kept) - char_count(kept)));
  return head + kept + "\n\n" + tail;
}

}  // namespace crm
