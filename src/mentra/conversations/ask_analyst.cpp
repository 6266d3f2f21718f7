// The local analyst: which story answers a question, and whose report card a person sees.
#include <algorithm>

#include "db/members.h"
#include "db/text.h"
#include "mentra/agents/agents.h"
#include "mentra/conversations/conversations.h"
#include "mentra/stories/stories.h"
#include "mentra/viewer.h"

namespace crm {

namespace {

using Phrases = std::initializer_list<const char*>;

// These lists hold lower-case stems and phrases in English, Russian and Uzbek, found anywhere in
// the lower-cased question. local_answer tries the lists in a fixed order and the first hit
// decides, so a new phrase can take questions away from the lists tried after its own.
const Phrases kDraft = {"write",   "draft",     "compose",   "message for", "message to", "sms for",
                        "sms to",  "email to",  "e-mail to", "text for",    "напиш",      "написать",
                        "составь", "xabar yoz", "yozib ber", "matn yoz"};
// "my score" and "how am i" are looked for again in local_answer, where they turn a leader's
// question to their own card; keep both places in step.
const Phrases kTeam = {"team",      "who is best", "best agent", "best manager", "performance", "ranking",  "employee",
                       "staff",     "colleague",   "grade",      "coach",        "my score",    "how am i", "команд",
                       "сотрудник", "менеджер",    "рейтинг",    "оценк",        "коуч",        "jamoa",    "xodim",
                       "menejer",   "reyting",     "baho",       "murabbiy"};
const Phrases kCallFirst = {"call first",
                            "who should i call",
                            "whom should i call",
                            "who to call",
                            "what should i do",
                            "priorit",
                            "to do",
                            "what next",
                            "start with",
                            "позвон",
                            "кому звон",
                            "в первую очередь",
                            "с чего начать",
                            "что делать",
                            "kimga",
                            "birinchi navbatda",
                            "birinchi qo",
                            "nimadan boshla",
                            "nima qil"};
// The space after "lose" keeps "closed" from matching. The Uzbek stem is listed with a curly
// apostrophe, a straight one and none, since the search compares bytes.
const Phrases kLost = {"lost",  "losing", "lose ", "why are we",  "churn",  "refus", "теря",
                       "потер", "уход",   "отказ", "yo\u2018qot", "yo'qot", "yoqot", "nega ket"};
const Phrases kSources = {"source",   "instagram", "telegram", "facebook", "marketing", "where do",
                          "cost per", "roi",       "advert",   "referral", "источник",  "реклам",
                          "откуда",   "manba",     "reklama",  "qayerdan"};
const Phrases kForecast = {"forecast",   "revenue", "income", "predict", "expect", "money",
                           "this month", "goal",    "plan",   "прогноз", "выручк", "доход",
                           "этот месяц", "prognoz", "tushum", "daromad", "shu oy", "reja"};
const Phrases kFirstResponse = {"response",     "respond",       "how fast",   "how quickly", "first call",
                                "waiting",      "reaction",      "как быстро", "отвеча",      "скорость ответа",
                                "время ответа", "qanchalik tez", "tez javob",  "javob ber"};
const Phrases kHot = {"hot",  "warm",   "best leads", "most likely", "горяч", "тёпл",
                      "тепл", "остыва", "issiq",      "iliq",        "sovi"};
const Phrases kFunnel = {"conversion", "funnel", "pipeline",   "stage",   "stuck",  "конверс",
                         "воронк",     "этап",   "konversiya", "voronka", "bosqich"};
const Phrases kToday = {"today",   "summary", "brief", "overview", "how are we", "what happened", "so far",
                        "сегодня", "итог",    "сводк", "обзор",    "bugun",      "xulosa",        "umumiy"};

// A plain substring search with no word boundaries, which is what lets a stem match its inflected
// forms. It expects lower-case text on both sides.
bool has_any(const std::string& lower, Phrases phrases) {
  return std::any_of(phrases.begin(), phrases.end(), [&](const char* p) { return lower.find(p) != std::string::npos; });
}

bool is_apostrophe(uint32_t cp) { return cp == 0x27 || cp == 0x2018 || cp == 0x2BB; }

// The shortest period is tried first: a question with both "week" and "quarter" gets 7 days, and
// one with neither gets 30.
int64_t window_days(const std::string& lower) {
  if (has_any(lower, {"week", "7 days", "недел", "hafta"})) return 7;
  if (has_any(lower, {"quarter", "90 days", "квартал", "chorak"})) return 90;
  return 30;
}

// One piece is enough, but it has to equal a whole word: "how is rustam doing" finds Rustam
// Nabiyev, while "rustamga" does not.
bool has_name_piece(const json& user, const std::vector<std::string>& words) {
  for (const std::string& piece : name_pieces(lower_text(std::string(text_or_empty(user, "full_name")))))
    if (std::find(words.begin(), words.end(), piece) != words.end()) return true;
  return false;
}

// Whether the question names an active agent, read from the names alone: the figures are
// worked out only for a question that needs them.
bool names_an_agent(Db& db, const std::vector<std::string>& words) {
  for (const json& user : query_rows(db, "SELECT full_name FROM users WHERE role = 'agent' AND active = 1"))
    if (has_name_piece(user, words)) return true;
  return false;
}

// The first active agent with a name piece among the question's words.
const AgentMetrics* named_agent(const std::vector<AgentMetrics>& agents, const std::vector<std::string>& words) {
  for (const AgentMetrics& agent : agents)
    if (has_name_piece(agent.user, words)) return &agent;
  return nullptr;
}

// The pointer leads into the caller's vector and is valid only while that vector lives and is not
// changed. Null means the id is not among the agents.
const AgentMetrics* agent_with_id(const std::vector<AgentMetrics>& agents, int64_t id) {
  for (const AgentMetrics& agent : agents)
    if (rounded_member(agent.user, "id") == id) return &agent;
  return nullptr;
}

// The asker's own card when they are an active agent, else the desk.
std::string own_card_or_desk(Db& db, const Viewer& viewer, const TeamAndHours& team, int64_t days) {
  if (const AgentMetrics* own = agent_with_id(team.agents, viewer.user_id))
    return story_agent_card(db, *own, team, days, true);
  return story_desk_now(db, viewer);
}

}  // namespace

// Splits at anything that is not a letter, a digit or an apostrophe. Expects text already in lower
// case, as the words are compared with lower-case name pieces.
std::vector<std::string> question_words(const std::string& lower) {
  std::vector<std::string> words;
  std::string word;
  for (size_t i = 0; i < lower.size();) {
    uint32_t cp = 0;
    const size_t len = decode_char(lower, i, cp);
    if (len && (is_letter_or_digit(cp) || is_apostrophe(cp))) {
      word.append(lower, i, len);
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has no guaranteed content, so it is cleared before the next word is
      // gathered.
      word.clear();
    }
    // A byte that cannot be decoded ends the current word and is stepped over singly, so the loop
    // always moves on.
    i += len ? len : 1;
  }
  // The last word has no separator after it to push it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// Splits a name at white space and drops the pieces too short to tell a person by, such as "ali",
// which could turn up as an ordinary word.
std::vector<std::string> name_pieces(const std::string& lower_name) {
  std::vector<std::string> pieces;
  for (size_t i = 0; i < lower_name.size();) {
    if (const size_t w = space_len(lower_name, i)) {
      i += w;
      continue;
    }
    size_t j = i;
    while (j < lower_name.size() && space_len(lower_name, j) == 0) ++j;
    // The length is in bytes: a Latin piece needs four letters, while Cyrillic letters take two
    // bytes each, so two are enough.
    if (j - i >= 4) pieces.push_back(lower_name.substr(i, j - i));
    i = j;
  }
  return pieces;
}

// Works by elimination: drafts, a named agent, the team, then the topics, with the desk as the
// last resort. It only chooses the story; the story functions write the text. ask_locally calls it
// before writing the turn, so it should stay free of writes.
std::string local_answer(Db& db, const Viewer& viewer, const std::string& question) {
  const std::string lower = lower_text(question);
  const std::vector<std::string> words = question_words(lower);
  const int64_t days = window_days(lower);

  // Drafts come first because such a request often names a person or a topic too: "write a message
  // to Rustam" is a draft even when Rustam is an agent.
  if (has_any(lower, kDraft)) return draft_answer(db, viewer, lower, words);

  // A card names the centre's calling hours: they are read beside the team's figures.
  if (names_an_agent(db, words)) {
    const TeamAndHours team = active_agents_and_hours(db, days);
    // The names were checked with a query of their own, so the list of agents is searched again
    // here; without a match the question goes on to the topics.
    if (const AgentMetrics* named = named_agent(team.agents, words)) {
      const int64_t named_id = rounded_member(named->user, "id");
      // The last argument tells the story whether the card is the asker's own. Leadership may open
      // any card, others only theirs.
      if (viewer.is_leadership) return story_agent_card(db, *named, team, days, named_id == viewer.user_id);
      if (named_id == viewer.user_id) return story_agent_card(db, *named, team, days, true);
      // Asking about a colleague gets a manager this note and their own card, or the desk if they
      // are not an active agent.
      return "The team's report cards are for leadership; these are yours.\n\n" +
             own_card_or_desk(db, viewer, team, days);
    }
  }
  if (has_any(lower, kTeam)) {
    const bool about_self = lower.find("my score") != std::string::npos || lower.find("how am i") != std::string::npos;
    if (viewer.is_leadership && !about_self) return story_team(db, days);
    // Reached by managers, and by leaders who ask about themselves. A leader who is not an active
    // agent has no card and gets the desk.
    return own_card_or_desk(db, viewer, active_agents_and_hours(db, days), days);
  }
  // From here on order settles overlaps: "what should i do about lost leads" gets the call list,
  // not the lost leads, and "today's revenue" gets the forecast, not the day's summary.
  if (has_any(lower, kCallFirst)) return who_to_call_first(db, viewer);
  if (has_any(lower, kLost)) return lost_answer(db, viewer);
  if (has_any(lower, kSources)) return story_sources(db);
  if (has_any(lower, kForecast)) return story_forecast(db);
  // Uses a fixed 30 days, whatever period the question names; days matters only to the cards and
  // the team story.
  if (has_any(lower, kFirstResponse)) return story_first_response(db, viewer, active_agents(db, 30));
  if (has_any(lower, kHot)) return story_hot_leads(db, viewer);
  if (has_any(lower, kFunnel)) return story_funnel(db, viewer);
  if (has_any(lower, kToday)) return story_today(db, viewer);
  return story_desk_now(db, viewer);
}

}  // namespace crm
