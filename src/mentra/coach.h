// Coach texts by the centre's model laid over the report card and the staff's report. No
// screen waits for the model: a cached text that still fits the facts is laid over the
// local one, and otherwise the local text is answered and a one-shot worker asks for a fresh
// text, stores it in ai_text_cache and records "call.coaching". A failed refresh rests its
// key for ten minutes (AiWaits::coach_rest).
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "db/app.h"

namespace crm {

// 16 lower-case hex digits of the 64-bit FNV-1a of the value's compact JSON.
std::string json_fingerprint(const json& value);

using CoachReader = std::function<std::optional<json>(const json& answer)>;
using CoachLayOver = std::function<void(json& target, const json& text, const std::string& created_at)>;
using CoachPrompt = std::function<std::pair<std::string, std::string>()>;

// Under the database lock the caller holds on app.db: lays a fitting cached text over the
// target, or starts a refresh. Never waits for the model. Throws ApiError for a failing statement.
void text_cache_lookup(App& app, const std::string& key, const json& facts, const json& story, json& target,
                       const CoachLayOver& lay_over, const CoachPrompt& build_prompt, const CoachReader& reader);
void text_cache_store(Db& db, const std::string& key, const std::string& story, const std::string& exact,
                      const json& text);
// A workspace reset drops every cached coach text.
void empty_text_cache(Db& db);
void remember_coach_failure(const std::string& key);

std::pair<std::string, std::string> agent_coach_prompt(int64_t days, const std::string& language, const json& facts,
                                                       const std::string& name);
std::pair<std::string, std::string> team_coach_prompt(int64_t days, const std::string& language, const json& facts);
std::optional<json> read_agent_coach_text(const json& answer);
std::optional<json> read_team_coach_text(const json& answer);
std::optional<json> read_coaching_item(const json& value);
void apply_agent_coach_text(json& card, const json& text);
void apply_team_coach_text(json& report, const json& text, const std::string& created_at);
bool agent_is_idle(const json& card);

json agent_coach_facts(const json& card);
// The coach-text steps of ai.agent and ai.team; nothing unless the centre's AI is on.
void coach_text_agent(App& app, json& card, const std::string& language);
void coach_text_team(App& app, json& report, const std::string& language);

}  // namespace crm
