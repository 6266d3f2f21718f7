// A question to Mentra through the centre's model: the facts document of what the asker may
// see, the five tables of rows inside it, and the two texts of the request. Everything runs
// under the database lock ai.ask holds, only reads, and throws ApiError.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "db/app.h"
#include "mentra/agents/agents.h"
#include "mentra/viewer.h"

namespace crm {

// The call desk's operations live in a layer above; the start-up hands in its dispatcher so
// that the facts can read the call queue and the overview report on the same connection.
using DeskCall = std::function<json(OpContext&, const std::string& op, const json& args)>;
void set_ask_desk_call(DeskCall call);

// The rows of the facts document; none of them reads the database.
std::vector<json> lead_facts(const json& queue);
std::vector<json> source_cost_facts(const json& sources);
std::vector<json> team_facts(const std::vector<AgentMetrics>& agents, const Viewer& viewer);
std::vector<json> funnel_facts(const json& funnel);
std::vector<json> attention_facts(const json& cards);

// The question's words of at least four characters, lower-cased, apostrophes kept inside.
std::vector<std::string> ask_name_words(const std::string& question);
// How many words of the name are among the name words, each counted once.
int64_t name_word_hits(const std::vector<std::string>& words, const json& name);

// Everything the model learns about the workspace for one question.
json ask_facts(OpContext& ctx, const Viewer& viewer, const std::string& question, const std::string& local);

struct AskPrompt {
  std::string system;
  std::string prompt;
};
// The system text and the prompt of a question; `language` "uz", "ru", "en" or none.
AskPrompt ask_prompt(OpContext& ctx, const Viewer& viewer, int64_t conversation_id, const std::string& question,
                     const std::string& local, const std::optional<std::string>& language);

// The prompt of the facts text, the history block and the question, within what the relay
// keeps: when it must be cut, the history goes, then the end of the facts; never the question.
inline constexpr size_t kAskPromptLimit = 60000;
std::string fit_ask_prompt(const std::string& facts, std::string history, const std::string& question);

// The rule every request to the centre's model carries.
inline const char* const kFactsOnlyRule =
    "Use only the facts and figures given to you. Never invent a name, a number, a price, a date, a time, a "
    "discount or a promise.";
// How a language is named to the model: "uz" Uzbek in Latin script, "ru" Russian, else English.
std::string prompt_language_name(const std::string& code);

}  // namespace crm
