/*
 * Carries questions to the centre's model and reads the answers back. A question goes out through
 * the link handed in at start-up and comes back as a number, which is then polled until the answer
 * is done, has failed or the deadline is near. The link, the wait times and the set of running
 * jobs are shared between threads, each behind its own mutex that is held only for a copy or a
 * small change, not during a call or a sleep. The last functions turn a model's free text into
 * JSON and texts of bounded length.
 */
#include "mentra/relay.h"

#include <algorithm>
#include <iostream>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "db/error.h"
#include "db/session.h"
#include "db/settings.h"
#include "db/text.h"
#include "mentra/detail/phrases.h"

namespace crm {

namespace {

std::mutex link_mutex;
// Built on first use, so it is ready however early the start-up sets it. Callers hold link_mutex.
CentreAiLink& link_slot() {
  static CentreAiLink link;
  return link;
}
// Hands out a copy, so the mutex is free again before a slow call begins, and a link replaced
// meanwhile does not disturb that call.
CentreAiLink current_link() {
  std::lock_guard<std::mutex> lock(link_mutex);
  return link_slot();
}

std::mutex waits_mutex;
AiWaits& waits_slot() {
  static AiWaits waits;
  return waits;
}

std::mutex jobs_mutex;
// Keys of the jobs now running; read and changed only under jobs_mutex.
std::set<std::string>& jobs_in_flight() {
  static std::set<std::string> jobs;
  return jobs;
}

json relay_call(App& app, const std::string& method, const std::string& path, const std::optional<json>& body) {
  const CentreAiLink link = current_link();
  // Calling an empty std::function would throw std::bad_function_call; this gives callers an
  // ApiError instead.
  if (!link.call) throw api_error("offline", "The centre cannot be reached.");
  return link.call(app, method, path, body);
}

std::optional<json> parsed_object(const std::string& text) {
  // With exceptions turned off, bad JSON comes back as a discarded value. Valid JSON that is not
  // an object, such as a list, is refused too.
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

// Drops every leading repetition of `mark`.
void drop_leading(std::string& text, const std::string& mark) {
  while (text.compare(0, mark.size(), mark) == 0) text.erase(0, mark.size());
}

}  // namespace

void set_centre_ai_link(CentreAiLink link) {
  std::lock_guard<std::mutex> lock(link_mutex);
  link_slot() = std::move(link);
}

AiWaits ai_waits() {
  std::lock_guard<std::mutex> lock(waits_mutex);
  return waits_slot();
}

void set_ai_waits(const AiWaits& waits) {
  std::lock_guard<std::mutex> lock(waits_mutex);
  waits_slot() = waits;
}

// On only in "centre" mode and with a features object whose "ai" is true. The first features
// object found decides alone: with "ai" false in centre_features, a true under centre_link is not
// looked at.
bool centre_ai_enabled(Db& db) {
  const std::optional<json> mode = get_setting(db, "workspace_mode");
  if (!mode || !mode->is_string() || mode->get<std::string>() != "centre") return false;
  std::optional<json> features;
  if (const auto own = get_setting(db, "centre_features"); own && own->is_object()) features = own;
  for (const char* holder : {"centre_link", "centre", "workspace", "centre_session"}) {
    if (features) break;
    const std::optional<json> record = get_setting(db, holder);
    if (record && record->is_object()) {
      const auto it = record->find("features");
      if (it != record->end() && it->is_object()) features = *it;
    }
  }
  if (!features) return false;
  const auto ai = features->find("ai");
  // Only the JSON value true counts; 1 or "true" leaves the AI off.
  return ai != features->end() && ai->is_boolean() && ai->get<bool>();
}

bool centre_ai_ready(App& app) {
  const CentreAiLink link = current_link();
  // The link's check finishes before the database lock is taken, so the two locks are not nested.
  if (!link.usable || !link.usable(app)) return false;
  std::lock_guard<std::mutex> lock(app.db_mutex);
  return centre_ai_enabled(app.db);
}

int64_t ask_centre_ai(App& app, const std::string& purpose, const std::string& system, const std::string& prompt,
                      uint32_t max_tokens) {
  // Oversized texts are cut and the token limit is brought into range, not refused: 10 becomes 64
  // and 9000 becomes 4000. Each call makes a new client_key, so asking twice sends two different
  // keys.
  const json body = {{"purpose", purpose},
                     {"system", clip_chars(system, 8000)},
                     {"prompt", clip_chars(prompt, 60000)},
                     {"max_tokens", std::clamp<uint32_t>(max_tokens, 64, 4000)},
                     {"client_key", new_uuid_v4()}};
  const json answer = relay_call(app, "POST", "/desk/ai/", body);
  const json id = answer.is_object() && answer.contains("id") ? answer["id"] : json();
  // Parsed JSON holds non-negative integers as unsigned, so this is the usual path. The bound
  // stops a huge number from wrapping into a negative id.
  if (id.is_number_unsigned() && id.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    return static_cast<int64_t>(id.get<uint64_t>());
  // is_number_integer is true for unsigned values as well; without the second test an id too large
  // for the check above would slip through here.
  if (id.is_number_integer() && !id.is_number_unsigned()) return id.get<int64_t>();
  throw api_error("error", "The centre did not take the question.");
}

bool start_ai_job(const std::string& key, std::function<void()> body) {
  {
    std::lock_guard<std::mutex> lock(jobs_mutex);
    // The insert both tests and claims the key under one lock, so two callers at once cannot both
    // start the job.
    if (!jobs_in_flight().insert(key).second) return false;
  }
  // Key and body are owned by the thread, because the caller may return first. Nothing joins it,
  // so whatever the body refers to must outlive it.
  std::thread([key, body = std::move(body)] {
    try {
      body();
    } catch (const std::exception& e) {
      std::cerr << "[crm] Mentra job " << key << ": " << e.what() << "\n";
    }
    // Reached after a caught failure too, so the same key can be started again.
    std::lock_guard<std::mutex> lock(jobs_mutex);
    jobs_in_flight().erase(key);
  }).detach();
  return true;
}

bool ai_job_in_flight(const std::string& key) {
  std::lock_guard<std::mutex> lock(jobs_mutex);
  return jobs_in_flight().count(key) > 0;
}

// An unknown code, or one that is no string, gets the last, general text.
std::string relay_failure_text(const json& error_code) {
  const std::string code = error_code.is_string() ? error_code.get<std::string>() : "";
  if (code == "ai_disabled") return "forbidden: Mentra is switched off on your centre's server.";
  if (code == "provider_error") return "error: Mentra could not answer just now. Try again in a minute.";
  if (code == "ai_budget_exceeded") return "busy: Your centre has used today's Mentra allowance. It renews tomorrow.";
  return "error: Mentra could not answer this time.";
}

// Asks before it looks at the clock, so at least one call is made even when the deadline has
// passed. The deadline is tested between calls and does not cut one short.
std::optional<std::string> poll_centre_ai(App& app, int64_t id, std::chrono::steady_clock::time_point deadline) {
  const std::string path = "/desk/ai/" + std::to_string(id) + "/";
  for (;;) {
    const json reply = relay_call(app, "GET", path, std::nullopt);
    const json status = reply.is_object() && reply.contains("status") ? reply["status"] : json();
    // A reply that is no object leaves the status null, so the member reads in both branches below
    // only run on an object.
    if (status == "done") {
      const json text = reply.value("text", json());
      const std::string answer = text.is_string() ? trim(text.get<std::string>()) : "";
      if (answer.empty()) throw api_error("error", "Mentra sent an empty answer.");
      return answer;
    }
    if (status == "failed") throw ApiError(relay_failure_text(reply.value("error_code", json())));
    const auto pause = ai_waits().poll;
    // Gives up when the next poll would land on or past the deadline: with 45 s allowed and a 700
    // ms pause, it stops at 44.4 s and does not sleep on to 45.1 s.
    if (std::chrono::steady_clock::now() + pause >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
  }
}

std::string ask_centre_ai_wait(App& app, const std::string& purpose, const std::string& system,
                               const std::string& prompt, uint32_t max_tokens) {
  const int64_t id = ask_centre_ai(app, purpose, system, prompt, max_tokens);
  // The clock starts once the centre has taken the question, so the time spent sending is not
  // counted.
  const auto deadline = std::chrono::steady_clock::now() + ai_waits().answer;
  if (auto answer = poll_centre_ai(app, id, deadline)) return *answer;
  throw api_error("busy", "Mentra is taking too long to answer. Try again in a minute.");
}

// Tries the whole text, then the text without its fences, then the span from the first "{" to the
// last "}".
std::optional<json> strip_json_fence(const std::string& answer) {
  const std::string text = trim(answer);
  if (auto whole = parsed_object(text)) return whole;
  std::string fenced = text;
  // The longer marks go first: dropping the bare fence first would leave "json" in front of the
  // object.
  drop_leading(fenced, "```json");
  drop_leading(fenced, "```JSON");
  drop_leading(fenced, "```");
  while (fenced.size() >= 3 && fenced.compare(fenced.size() - 3, 3, "```") == 0) fenced.resize(fenced.size() - 3);
  if (auto inner = parsed_object(trim(fenced))) return inner;
  // Works on the unstripped text: 'Sure: {"a":1} ok' gives {"a":1}. Two separate objects make one
  // span that does not parse, so the result is none.
  const size_t open = text.find('{');
  const size_t close = text.rfind('}');
  if (open != std::string::npos && close != std::string::npos && close > open)
    return parsed_object(text.substr(open, close - open + 1));
  return std::nullopt;
}

std::optional<std::string> model_text_value(const json& value, size_t n) {
  if (!value.is_string()) return std::nullopt;
  const std::string text = trim(value.get<std::string>());
  if (text.empty() || has_placeholder(text)) return std::nullopt;
  return clip_chars(text, n);
}

json usable_list(const json& value, size_t n, size_t k) {
  json out = json::array();
  if (!value.is_array()) return out;
  for (const json& item : value) {
    // Counts the texts kept, not the items seen: with k = 2, ["", "a", "b", "c"] gives ["a", "b"].
    if (out.size() == k) break;
    if (auto text = model_text_value(item, n)) out.push_back(*text);
  }
  return out;
}

}  // namespace crm
