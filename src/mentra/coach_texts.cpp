/*
 * Replaces the locally written texts of an agent's report card or the team report with texts from
 * the centre's model, through a database cache. The two coach_text steps boil a report down to
 * facts and a shorter "story", and text_cache_lookup either lays a cached text over the report or
 * starts a worker for a new one. The worker waits for the model without the database lock, checks
 * the answer with the reader it was given and stores it for a later lookup. Fingerprints decide
 * whether a cached text still fits, and an in-memory map of failures keeps a failing key from
 * being asked again too soon.
 */
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>

#include "db/clock.h"
#include "db/error.h"
#include "db/members.h"
#include "db/records.h"
#include "mentra/ask_centre.h"
#include "mentra/coach.h"
#include "mentra/relay.h"

namespace crm {

namespace {

// The table is made on demand: each function that touches it runs this first, so a database
// without it works too. story and exact hold fingerprints, not the facts themselves.
const char* const kCreateCache =
    "CREATE TABLE IF NOT EXISTS ai_text_cache (key TEXT PRIMARY KEY, story TEXT NOT NULL, exact TEXT NOT NULL, "
    "text_json TEXT NOT NULL, created_at TEXT NOT NULL)";

// When each key's last refresh failed, in epoch seconds of the core's clock.
std::mutex failures_mutex;
// Callers hold failures_mutex for as long as they use the map. It lives in memory only, so a
// restart ends every rest.
std::map<std::string, int64_t>& coach_failures() {
  static std::map<std::string, int64_t> failures;
  return failures;
}

void log_coach(const std::string& text) { std::cerr << "[crm] Mentra coach: " << text << "\n"; }

// Owns copies of all the worker needs, since the lookup's arguments may be gone by the time it
// runs. story and exact are the prints taken at lookup, so the text is filed under the facts it
// was written from, even if the figures have moved since.
struct CoachJob {
  std::string system;
  std::string prompt;
  std::string key;
  std::string story;
  std::string exact;
  CoachReader reader;
};

// Must start without app.db_mutex held: the wait for the model can be long, and the lock is taken
// here only to store the result.
void coach_text_worker(const CoachJob& job, App& app) {
  std::string answer;
  try {
    // Thrown inside the try so that an unreachable centre is logged and rested just like a failed
    // request.
    if (!centre_ai_ready(app)) throw api_error("offline", "Mentra through the centre cannot be reached.");
    answer = ask_centre_ai_wait(app, "coach", job.system, job.prompt, 900);
  } catch (const ApiError& e) {
    log_coach(e.text());
    remember_coach_failure(job.key);
    return;
  }
  std::optional<json> text;
  // text stays empty both when no JSON is found in the answer and when the reader refuses it;
  // either way the key is rested.
  if (const auto object = strip_json_fence(answer)) text = job.reader(*object);
  if (!text) {
    log_coach("the answer was not usable");
    remember_coach_failure(job.key);
    return;
  }
  {
    // A text that came ends the key's rest: the next failure starts a rest of its own.
    std::lock_guard<std::mutex> lock(failures_mutex);
    coach_failures().erase(job.key);
  }
  // failures_mutex is released before this lock is taken. text_cache_lookup takes the two in the
  // opposite order, with the database lock already held, so holding both here could deadlock.
  std::lock_guard<std::mutex> lock(app.db_mutex);
  try {
    text_cache_store(app.db, job.key, job.story, job.exact, *text);
    // Sent after the store, so whoever reloads the report on this event finds the new text in the
    // cache.
    emit_event(app.db, "call.coaching", "", "", std::nullopt, std::nullopt, false, {{"key", job.key}});
  } catch (const ApiError& e) {
    // A failing statement is only logged. The key gets no rest, so the next lookup that finds no
    // fitting text may ask again at once.
    log_coach(e.text());
  }
}

// shape describes the JSON the matching reader expects, so a change to a field name there has to
// be made in the reader and the apply function as well.
std::string coach_system(int64_t days, const std::string& language, const char* shape) {
  return "You are Mentra, the coach of an education centre's admissions team. From the facts (JSON) about the last " +
         std::to_string(days) + " days, write the text of a report. " + kFactsOnlyRule +
         " Talk about people in the third person by first name, plainly and specifically: every strength and every "
         "gap names a figure from the facts; coaching is something concrete to practise this week. No flattery and "
         "no generic advice. Write in " +
         prompt_language_name(language) + ". Reply with JSON only, no other text: " + shape;
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace

// Used to compare facts across runs, since the prints are stored: a change to the hash or to
// compact() makes cached texts stop matching.
std::string json_fingerprint(const json& value) {
  uint64_t hash = 14695981039346656037ULL;
  // Read as unsigned char because a negative char would be sign-extended and flip the upper bits
  // of the hash as well.
  for (const unsigned char byte : compact(value)) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  }
  // Sixteen digits and the terminator. The zero padding keeps prints of small values at full
  // length.
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016" PRIx64, hash);
  return hex;
}

// Overwrites an earlier time, so each failure starts the rest anew.
void remember_coach_failure(const std::string& key) {
  std::lock_guard<std::mutex> lock(failures_mutex);
  coach_failures()[key] = now_seconds();
}

// Keeps one row per key: a newer text replaces the old one together with its prints and time. The
// caller holds the database lock.
void text_cache_store(Db& db, const std::string& key, const std::string& story, const std::string& exact,
                      const json& text) {
  execute_sql(db, kCreateCache);
  execute_sql(db,
              "INSERT INTO ai_text_cache (key, story, exact, text_json, created_at) VALUES (?1, ?2, ?3, ?4, ?5) ON "
              "CONFLICT(key) DO UPDATE SET story = excluded.story, exact = excluded.exact, text_json = "
              "excluded.text_json, created_at = excluded.created_at",
              {key, story, exact, compact(text), now_iso()});
}

void empty_text_cache(Db& db) {
  execute_sql(db, kCreateCache);
  execute_sql(db, "DELETE FROM ai_text_cache");
}

// Runs in three steps: a fitting row is laid over the target, a key still at rest leaves the
// target as it is, and otherwise a worker is started. In the last two cases the caller keeps its
// local text for now.
void text_cache_lookup(App& app, const std::string& key, const json& facts, const json& story, json& target,
                       const CoachLayOver& lay_over, const CoachPrompt& build_prompt, const CoachReader& reader) {
  Db& db = app.db;
  const std::string exact_print = json_fingerprint(facts);
  const std::string story_print = json_fingerprint(story);
  execute_sql(db, kCreateCache);
  const std::vector<json> rows =
      query_rows(db, "SELECT story, exact, text_json, created_at FROM ai_text_cache WHERE key = ?1", {key});
  if (!rows.empty()) {
    const json& entry = rows.front();
    const std::string created_at = text_or_empty(entry, "created_at");
    int64_t age = 0;
    // Whole minutes, rounded down; a clock that has been set back counts as age 0, not as a
    // negative age.
    if (const auto written = parse_date_time(created_at)) age = std::max<int64_t>(0, (now_seconds() - *written) / 60);
    // Unchanged facts fit at any age. If only the story still matches, the text is good for under
    // half an hour: at 1,799 seconds the age is 29 and it fits, at 1,800 it is 30 and a refresh is
    // due.
    const bool fits =
        text_or_empty(entry, "exact") == exact_print || (text_or_empty(entry, "story") == story_print && age <= 29);
    if (fits) {
      lay_over(target, member_or_null(entry, "text"), created_at);
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(failures_mutex);
    const auto it = coach_failures().find(key);
    // The comparison is strict, so with a rest of ten minutes a failure 599 seconds old still
    // blocks and one 600 seconds old does not.
    if (it != coach_failures().end() && std::chrono::seconds(now_seconds() - it->second) < ai_waits().coach_rest)
      return;
  }
  // Built only when a refresh really starts, and before this function returns, so build_prompt may
  // hold references to the caller's locals. The reader is copied into the job and may not.
  auto [system, prompt] = build_prompt();
  CoachJob job{std::move(system), std::move(prompt), key, story_print, exact_print, reader};
  // The job is moved into the closure but app is held by reference, so the App has to outlive the
  // worker.
  start_ai_job("coach:" + key, [job = std::move(job), &app] { coach_text_worker(job, app); });
}

std::pair<std::string, std::string> agent_coach_prompt(int64_t days, const std::string& language, const json& facts,
                                                       const std::string& name) {
  return {coach_system(days, language,
                       "{\"summary\": three sentences, \"strengths\": up to 3 short sentences, \"improvements\": up to "
                       "3 short sentences, \"coaching\": up to 3 items {\"title\": at most 6 words, \"detail\": one "
                       "or two sentences}}"),
          "Facts (JSON):\n" + compact(facts) + "\n\nWrite the report card's text for " + name + "."};
}

std::pair<std::string, std::string> team_coach_prompt(int64_t days, const std::string& language, const json& facts) {
  return {coach_system(days, language,
                       "{\"summary\": three sentences: how the team did, who leads and why, and where the team loses "
                       "families, \"people\": {\"<id>\": {\"summary\": at most two sentences, \"strengths\": up to 2 "
                       "short sentences, \"improvements\": up to 2 short sentences}} with one entry for every person "
                       "in the facts, keyed by their id}"),
          "Facts (JSON):\n" + compact(facts) + "\n\nWrite the team report's text."};
}

// Only the summary is required. The coaching list is kept as it came and checked item by item when
// it is laid over the card.
std::optional<json> read_agent_coach_text(const json& answer) {
  const auto summary = model_text_value(member_or_null(answer, "summary"), 900);
  if (!summary) return std::nullopt;
  return json{{"coaching", member_or_null(answer, "coaching")},
              {"improvements", usable_list(member_or_null(answer, "improvements"), 260, 3)},
              {"strengths", usable_list(member_or_null(answer, "strengths"), 260, 3)},
              {"summary", *summary}};
}

// A people value that is not an object becomes an empty one, so a good summary is still used and
// the agents keep their local texts.
std::optional<json> read_team_coach_text(const json& answer) {
  const auto summary = model_text_value(member_or_null(answer, "summary"), 1200);
  if (!summary) return std::nullopt;
  const json people = member_or_null(answer, "people");
  return json{{"people", people.is_object() ? people : json::object()}, {"summary", *summary}};
}

// An item needs both a usable title and a usable detail; half an item is dropped.
std::optional<json> read_coaching_item(const json& value) {
  const auto title = model_text_value(member_or_null(value, "title"), 60);
  const auto detail = model_text_value(member_or_null(value, "detail"), 360);
  if (!title || !detail) return std::nullopt;
  return json{{"detail", *detail}, {"title", *title}};
}

// The text is checked again because it comes out of the cache. A part that is missing or empty
// leaves the card's own text in place, so a card can mix both sources.
void apply_agent_coach_text(json& card, const json& text) {
  if (const auto summary = model_text_value(member_or_null(text, "summary"), 900)) card["summary"] = *summary;
  for (const char* key : {"strengths", "improvements"})
    if (json list = usable_list(member_or_null(text, key), 260, 3); !list.empty()) card[key] = std::move(list);
  if (const json coaching = member_or_null(text, "coaching"); coaching.is_array()) {
    json items = json::array();
    for (const json& element : coaching) {
      // Counts usable items, not elements: of five elements with the second unusable, the first,
      // third and fourth are kept.
      if (items.size() == 3) break;
      if (auto item = read_coaching_item(element)) items.push_back(*item);
    }
    if (!items.empty()) card["coaching"] = std::move(items);
  }
  card["text_source"] = "centre";
}

void apply_team_coach_text(json& report, const json& text, const std::string& created_at) {
  // Summary, time and source change together, so the report is marked as the centre's only when
  // its summary is.
  if (const auto summary = model_text_value(member_or_null(text, "summary"), 1200)) {
    report["summary"] = *summary;
    report["generated_at"] = created_at;
    report["text_source"] = "centre";
  }
  if (!report.contains("agents") || !report["agents"].is_array()) return;
  const json people = member_or_null(text, "people");
  for (json& entry : report["agents"]) {
    // Idle agents were left out of the facts, so the model had nothing to write about them from.
    if (agent_is_idle(entry)) continue;
    // The model keys people by id as text: user id 12 is looked up as "12". An agent without an
    // entry keeps the local text.
    const json part = member_or_null(
        people, std::to_string(rounded_int(member_or_null(member_or_null(entry, "user"), "id"))).c_str());
    if (!part.is_object()) continue;
    if (const auto summary = model_text_value(member_or_null(part, "summary"), 600)) entry["summary"] = *summary;
    for (const char* key : {"strengths", "improvements"})
      if (json list = usable_list(member_or_null(part, key), 260, 2); !list.empty()) entry[key] = std::move(list);
  }
}

// A missing or non-numeric figure counts as zero, so a card with no metrics is idle.
bool agent_is_idle(const json& card) {
  const json metrics = member_or_null(card, "metrics");
  for (const char* key : {"calls", "messages", "leads_handled"}) {
    const json v = member_or_null(metrics, key);
    if (v.is_number() && static_cast<int64_t>(v.get<double>()) != 0) return false;
  }
  return true;
}

// Read from the card before a cached text is laid over it. Its local strengths and improvements
// are among the facts, so taking them afterwards would change the fingerprint with every new text.
json agent_coach_facts(const json& card) {
  const json user = member_or_null(card, "user");
  json marks = json::array();
  if (const json rubric = member_or_null(card, "rubric"); rubric.is_array())
    for (const json& row : rubric)
      marks.push_back({{"key", member_or_null(row, "key")},
                       {"label", member_or_null(row, "label")},
                       {"mark", member_or_null(row, "score")}});
  const json id = member_or_null(user, "id");
  return {
      {"call_marks_out_of_10", marks},
      {"change_points", member_or_null(card, "delta")},
      {"figures", member_or_null(card, "metrics")},
      {"grade", member_or_null(card, "grade")},
      {"id", id.is_null() ? 0 : rounded_int(id)},
      {"name", text_or_empty(user, "full_name")},
      {"observed", {{"gaps", member_or_null(card, "improvements")}, {"strengths", member_or_null(card, "strengths")}}},
      {"rank", member_or_null(card, "rank")},
      {"score", member_or_null(card, "score")}};
}

void coach_text_agent(App& app, json& card, const std::string& language) {
  if (!centre_ai_enabled(app.db) || agent_is_idle(card)) return;
  const int64_t days = rounded_int(member_or_null(card, "days"));
  const json user = member_or_null(card, "user");
  // User 12 over 30 days in Uzbek gives "agent:12:30:uz", so each period and language has a text
  // and a rest of its own.
  const std::string key =
      "agent:" + std::to_string(rounded_int(member_or_null(user, "id"))) + ":" + std::to_string(days) + ":" + language;
  const json facts = agent_coach_facts(card);
  const std::string name = text_or_empty(user, "full_name");
  // The story is just grade and rank. New figures alone leave the text in use for its half hour,
  // while a new grade or rank calls for a refresh on the next lookup.
  text_cache_lookup(
      app, key, facts, json::array({member_or_null(card, "grade"), member_or_null(card, "rank")}), card,
      [](json& target, const json& text, const std::string&) { apply_agent_coach_text(target, text); },
      [&] { return agent_coach_prompt(days, language, facts, name); }, read_agent_coach_text);
}

void coach_text_team(App& app, json& report, const std::string& language) {
  if (!centre_ai_enabled(app.db)) return;
  const int64_t days = rounded_int(member_or_null(report, "days"));
  json people = json::array();
  json standings = json::array();
  if (const json agents = member_or_null(report, "agents"); agents.is_array())
    for (const json& card : agents) {
      if (agent_is_idle(card)) continue;
      json facts = agent_coach_facts(card);
      // Has to come before the push into people, which moves facts away.
      standings.push_back(json::array({facts["id"], facts["grade"], facts["rank"]}));
      people.push_back(std::move(facts));
    }
  // With everyone idle there is nothing to write about, so the model is not asked.
  if (people.empty()) return;
  const json facts = {{"days", days},
                      {"people", people},
                      {"team_grade", member_or_null(report, "team_grade")},
                      {"team_score", member_or_null(report, "team_score")},
                      {"totals", member_or_null(report, "totals")}};
  // The story holds the team grade and each active person's id, grade and rank, so two people
  // swapping ranks or one becoming active outdates the text at once.
  text_cache_lookup(
      app, "team:" + std::to_string(days) + ":" + language, facts,
      json::array({member_or_null(report, "team_grade"), standings}), report, apply_team_coach_text,
      [&] { return team_coach_prompt(days, language, facts); }, read_team_coach_text);
}

}  // namespace crm
