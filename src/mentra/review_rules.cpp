// The rule-based review: a pure function of the call row and its script, no table read or written.
#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string_view>
#include <vector>

#include "db/text.h"
#include "mentra/helpers.h"
#include "mentra/review.h"
#include "mentra/review_text.h"

namespace crm {

using namespace review;

namespace {

constexpr std::array<std::string_view, 10> kPriceWords = {"so'm", "so\u02bbm", "so\u2018m", "price",   "cost",
                                                          "fee",  "per month", "a month",   "payment", "discount"};
constexpr std::array<std::string_view, 15> kValueWords = {"small group", "teacher", "trial",     "level",   "result",
                                                          "certificate", "method",  "programme", "program", "speaking",
                                                          "practice",    "mock",    "progress",  "report",  "app"};
constexpr std::array<std::string_view, 19> kObjectionPhrases = {
    "expensive",  "too much",     "afford",        "need to think", "think about",    "think it over", "too far",
    "far from",   "far away",     "no time",       "too busy",      "another centre", "other centre",  "already stud",
    "already go", "doesn't want", "does not want", "not sure",      "cheaper"};
constexpr std::array<std::string_view, 10> kBrushOffs = {
    "ok",        "okay", "well", "fine", "alright", "as you wish", "up to you", "that is our price", "it is what it is",
    "no problem"};
constexpr std::array<std::string_view, 11> kPositiveWords = {
    "great", "good", "thank", "yes", "sounds", "perfect", "sure", "interesting", "like", "wonderful", "of course"};
constexpr std::array<std::string_view, 10> kNegativeWords = {
    "expensive", "no time", "not interested", "don't", "do not", "can't", "cannot", "too far", "later", "busy"};

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

template <typename List>
bool contains_any(const std::string& text, const List& words) {
  for (const auto& w : words)
    if (contains(text, w)) return true;
  return false;
}

// Fixed words looked for as plain substrings, grouped by first byte so that a text is read once.
class WordSet {
 public:
  template <typename List>
  explicit WordSet(const List& words) {
    for (std::string_view w : words) {
      by_first_[static_cast<unsigned char>(w[0])].push_back(words_.size());
      words_.push_back(w);
    }
  }
  bool any_in(const std::string& text) const { return scan(text, nullptr) > 0; }
  // The number of different words found in the text.
  int64_t count_in(const std::string& text) const {
    std::vector<bool> seen(words_.size());
    return scan(text, &seen);
  }
  // True when the text begins with one of the words.
  bool starts(const std::string& text) const {
    for (std::string_view w : words_)
      if (text.compare(0, w.size(), w) == 0) return true;
    return false;
  }

 private:
  int64_t scan(const std::string& text, std::vector<bool>* seen) const {
    int64_t found = 0;
    const size_t n = text.size();
    for (size_t i = 0; i < n; ++i) {
      for (size_t k : by_first_[static_cast<unsigned char>(text[i])]) {
        const std::string_view w = words_[k];
        if (w.size() > n - i || text.compare(i, w.size(), w) != 0) continue;
        if (!seen) return 1;
        if (!(*seen)[k]) {
          (*seen)[k] = true;
          ++found;
        }
      }
    }
    return found;
  }
  std::vector<std::string_view> words_;
  std::array<std::vector<size_t>, 256> by_first_;
};

const WordSet& price_words() {
  static const WordSet s(kPriceWords);
  return s;
}
const WordSet& value_words() {
  static const WordSet s(kValueWords);
  return s;
}
const WordSet& objection_phrases() {
  static const WordSet s(kObjectionPhrases);
  return s;
}
const WordSet& brush_offs() {
  static const WordSet s(kBrushOffs);
  return s;
}
const WordSet& positive_words() {
  static const WordSet s(kPositiveWords);
  return s;
}
const WordSet& negative_words() {
  static const WordSet s(kNegativeWords);
  return s;
}

const std::string& text_member(const json& object, const char* key) {
  static const std::string empty;
  if (!object.is_object()) return empty;
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ref<const std::string&>() : empty;
}

const json& array_member(const json& object, const char* key) {
  static const json empty = json::array();
  if (!object.is_object()) return empty;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

// A number member rounded to a whole number; anything else is 0.
int64_t whole_member(const json& object, const char* key) {
  if (!object.is_object()) return 0;
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return 0;
  if (it->is_number_float()) return round_whole(it->get<double>());
  return json_to_int(*it);
}

// Lower-cased; plain ASCII, the common case, without the Unicode tables.
std::string lower(const std::string& s) {
  std::string out = s;
  for (char& c : out) {
    if (c & 0x80) return lower_text(s);
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

size_t word_count(const std::string& s) {
  size_t n = 0;
  bool in_word = false;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    const size_t space = c < 0x80 ? (c == ' ' || (c >= 0x09 && c <= 0x0D)) : space_len(s, i);
    if (space) {
      in_word = false;
      i += space;
      continue;
    }
    if (!in_word) ++n;
    in_word = true;
    ++i;
  }
  return n;
}

// A script's trigger or reply as a phrase to look for; empty when too short to be telling.
std::string script_phrase(const std::string& text) {
  std::string s = lower(text);
  const size_t cut = s.find("{{");
  if (cut != std::string::npos) s.resize(cut);
  s = trim(s);
  return char_count(s) > 11 ? s : "";
}

std::string counted(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Marks are ratios of small counts; snapping keeps 0.5 × 10 from landing a hair under a boundary.
double snap(double mark) { return std::round(mark * 1e9) / 1e9; }

struct Step {
  std::string id, kind, title;
};

struct Line {
  bool agent;
  std::string text;  // lower-cased
};

}  // namespace

json rule_review(const json& call, const std::optional<json>& script) {
  const std::string outcome = text_member(call, "outcome");
  std::set<std::string> ids;
  for (const json& item : array_member(call, "steps_done"))
    if (item.is_string()) ids.insert(item.get<std::string>());
  auto said = [&](const std::string& id) { return ids.count(id) > 0; };

  // Script measures.
  std::vector<Step> steps;
  std::vector<std::string> triggers, replies;
  if (script) {
    for (const json& s : array_member(*script, "steps"))
      steps.push_back({text_member(s, "id"), text_member(s, "kind"), text_member(s, "title")});
    for (const json& o : array_member(*script, "objections")) {
      if (auto t = script_phrase(text_member(o, "trigger")); !t.empty()) triggers.push_back(t);
      if (auto r = script_phrase(text_member(o, "reply")); !r.empty()) replies.push_back(r);
    }
  }
  const int64_t call_steps_total = whole_member(call, "steps_total");
  const bool has_script = !steps.empty() || call_steps_total > 0;
  int64_t steps_total = 0, steps_done = 0;
  if (!steps.empty()) {
    steps_total = int64_t(steps.size());
    for (const Step& s : steps) steps_done += said(s.id);
  } else {
    steps_total = call_steps_total;
    steps_done = std::max<int64_t>(0, std::min<int64_t>(int64_t(ids.size()), steps_total));
  }
  const double c = steps_total < 1 ? 0.5 : double(steps_done) / double(steps_total);
  auto kind_counts = [&](const char* kind) {
    std::pair<int64_t, int64_t> out{0, 0};
    for (const Step& s : steps)
      if (s.kind == kind) {
        ++out.first;
        out.second += said(s.id);
      }
    return out;
  };
  const auto [ask_total, ask_done] = kind_counts("ask");
  const auto [say_total, say_done] = kind_counts("say");
  const auto [close_total, close_done] = kind_counts("close");
  const bool opening_covered = !steps.empty() && said(steps.front().id);
  const Step* skipped = nullptr;
  for (const Step& s : steps)
    if (!said(s.id)) {
      skipped = &s;
      break;
    }

  // Transcript measures.
  std::vector<Line> lines;
  for (const json& l : array_member(call, "transcript"))
    lines.push_back({text_member(l, "who") == "agent", lower(text_member(l, "text"))});
  const bool heard = !lines.empty();
  int64_t agent_words = 0, client_words = 0, questions = 0;
  std::optional<size_t> first_price, first_question, first_value;
  std::vector<const Line*> agent_lines;
  std::string client_text;
  bool any_client = false;
  for (const Line& l : lines) {
    if (!l.agent) {
      client_words += int64_t(word_count(l.text));
      if (any_client) client_text += " ";
      client_text += l.text;
      any_client = true;
      continue;
    }
    const size_t k = agent_lines.size();
    agent_lines.push_back(&l);
    agent_words += int64_t(word_count(l.text));
    if (contains(l.text, "?")) {
      ++questions;
      if (!first_question) first_question = k;
    }
    if (!first_price && price_words().any_in(l.text)) first_price = k;
    if (!first_value && value_words().any_in(l.text)) first_value = k;
  }
  const double t = agent_words + client_words == 0 ? 0.5 : double(agent_words) / double(agent_words + client_words);
  const bool price_first = first_price && (!first_question || *first_price < *first_question);
  const bool value_before_price = !first_price || (first_value && *first_value <= *first_price);
  const std::string lead_name = text_member(call, "lead_name");
  const std::string name = lower_text(first_word(lead_name));
  bool name_used = false;
  for (size_t k = 0; k < agent_lines.size() && k < 2 && !name.empty(); ++k)
    if (contains(agent_lines[k]->text, name)) name_used = true;

  int64_t raised = 0, answered = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].agent) continue;
    const std::string& said_text = lines[i].text;
    if (!objection_phrases().any_in(said_text) && !contains_any(said_text, triggers)) continue;
    ++raised;
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (!lines[j].agent) continue;
      const std::string& answer = lines[j].text;
      bool ok = contains_any(answer, replies);
      if (!ok && word_count(answer) >= 10) {
        const std::string start = trim(answer);
        ok = !brush_offs().starts(start);
      }
      answered += ok;
      break;
    }
  }
  const int64_t positive = positive_words().count_in(client_text);
  const int64_t negative = negative_words().count_in(client_text);

  // The seven marks, in rubric order.
  std::array<double, 7> mark{};
  std::array<std::string, 7> comment;

  if (!has_script && !heard) {
    mark[0] = 6;
    comment[0] = "Nothing was recorded about how the call opened.";
  } else {
    mark[0] = (name_used ? 3 : heard ? 0 : 2) + (has_script && !opening_covered ? 3 : 7);
    if (has_script && !opening_covered)
      comment[0] = "Skipped the opening: say who you are and why you are calling first.";
    else if (heard && !name_used) comment[0] = "Opened with the greeting but never used the client's name.";
    else comment[0] = "Opened with who is calling and why, and used the client's name.";
  }

  {
    const double a = ask_total >= 1 ? double(ask_done) / double(ask_total)
                     : heard        ? std::min(double(questions) / 3.0, 1.0)
                                    : c;
    const double q = heard ? std::min(0.25 * double(questions), 1.0) : a;
    mark[1] = snap((0.3 * q + 0.7 * a) * 10);
    const std::string of = std::to_string(ask_done) + " of " + std::to_string(ask_total);
    if (mark[1] >= 7.5)
      comment[1] = heard ? "Asked " + counted(questions, "question", "questions") +
                               " before presenting, and covered the discovery steps."
                         : "Covered the discovery questions before presenting.";
    else if (mark[1] >= 5)
      comment[1] = ask_total == 0 ? "Asked a little about the learner, but not the level and the goal."
                                  : "Covered " + of + " discovery questions; the learner's level or goal was left out.";
    else
      comment[1] = ask_total == 0 ? "Went to the offer without asking about the learner."
                                  : "Went to the offer without asking about the learner: " + of +
                                        " discovery questions were asked.";
  }

  {
    const double w = say_total >= 1 ? double(say_done) / double(say_total) : c;
    if (heard && price_first) {
      mark[2] = snap(std::min((0.6 * w + 0.08) * 10, 4.0));
      comment[2] = "The price came before any question or benefit: say what the family gets first.";
    } else {
      const double e = !heard ? 0.4 * w : value_before_price ? 0.4 : 0.24;
      mark[2] = snap((0.6 * w + e) * 10);
      if (mark[2] >= 7.5) comment[2] = "Explained what the centre offers before the price came up.";
      else if (say_total == 0) comment[2] = "Said little about what makes the centre worth choosing.";
      else
        comment[2] = "Said little about what the family gets: " + std::to_string(say_done) + " of " +
                     std::to_string(say_total) + " points about the centre were made.";
    }
  }

  if (raised == 0) {
    mark[3] = 8;
    comment[3] = "No objection came up on this call.";
  } else {
    mark[3] = snap(3 + 7 * double(answered) / double(raised));
    comment[3] =
        answered == raised
            ? "Answered " + counted(raised, "objection", "objections") + " calmly and kept the conversation going."
            : std::to_string(raised - answered) + " of " + counted(raised, "objection", "objections") +
                  " went unanswered: use the script's replies.";
  }

  {
    const double s = close_total >= 1 ? double(close_done) / double(close_total) : c;
    const bool closed = s >= 0.5;
    if (outcome == "enrolled") {
      mark[4] = (0.3 * s + 0.7) * 10;
      comment[4] = closed ? "Closed with an enrolment."
                          : "The family enrolled, though the script's closing step was not covered.";
    } else if (outcome == "trial_booked") {
      mark[4] = (0.3 * s + 0.7) * 10;
      comment[4] = closed ? "Closed with a booked trial lesson."
                          : "A trial lesson was booked, though the script's closing step was not covered.";
    } else if (outcome == "callback") {
      mark[4] = (0.5 * s + 0.35) * 10;
      comment[4] = closed ? "Agreed a time to call back."
                          : "Left it at \u201ccall back later\u201d without offering the trial or a time.";
    } else if (outcome == "interested") {
      mark[4] = (0.5 * s + 0.25) * 10;
      comment[4] = "The client was interested, but the call ended without a date: always offer the trial lesson.";
    } else {
      mark[4] = (0.5 * s + 0.175) * 10;
      comment[4] = closed ? "Asked for the decision and took the no politely."
                          : "Ended without asking what would change their mind.";
    }
    mark[4] = snap(mark[4]);
  }

  const std::string skipped_title = skipped ? skipped->title : "";
  if (!has_script) {
    mark[5] = 5;
    comment[5] = "The call ran without a script.";
  } else {
    mark[5] = snap(10 * c);
    const double cs = snap(c);
    const std::string of = std::to_string(steps_done) + " of " + std::to_string(steps_total);
    if (cs >= 0.85) comment[5] = "Followed the script: " + of + " steps.";
    else if (cs >= 0.6)
      comment[5] = skipped ? of + " script steps covered; \u201c" + skipped_title + "\u201d was skipped."
                           : of + " script steps covered.";
    else
      comment[5] = skipped ? "Only " + of + " script steps covered, starting with \u201c" + skipped_title + "\u201d."
                           : "Only " + of + " script steps covered.";
  }

  if (!heard) {
    mark[6] = 7;
    comment[6] = "No transcript for this call, so the balance could not be measured.";
  } else {
    const double d = t < 0.40 ? 0.40 - t : t > 0.55 ? t - 0.55 : 0;
    mark[6] = snap(std::max(10 - 35 * d, 0.0));
    const int64_t p = round_whole(100 * t);
    if (t > 0.65) comment[6] = "Talked over the client: " + std::to_string(p) + "% of the words were the agent's.";
    else if (t > 0.55) comment[6] = "Spoke a little more than the client (" + std::to_string(p) + "% of the words).";
    else if (t >= 0.35)
      comment[6] = "A balanced conversation: the client had " + std::to_string(100 - p) + "% of the words.";
    else comment[6] = "Said little about the centre: the client did " + std::to_string(100 - p) + "% of the talking.";
  }

  // Score, rubric and the order of merit.
  const int64_t duration = whole_member(call, "duration_sec");
  double points = 0;
  std::array<int64_t, 7> rounded{};
  json rubric = json::array();
  for (size_t i = 0; i < 7; ++i) {
    points += kRubric[i].weight * mark[i];
    rounded[i] = std::clamp<int64_t>(round_whole(mark[i]), 0, 10);
    rubric.push_back(
        {{"key", kRubric[i].key}, {"label", kRubric[i].label}, {"score", rounded[i]}, {"comment", comment[i]}});
  }
  const int64_t score = clamp_score(points / 10 + outcome_bonus(outcome) - short_call_penalty(duration));
  std::array<size_t, 7> order{0, 1, 2, 3, 4, 5, 6};
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return mark[a] > mark[b]; });
  const size_t best = order.front(), weakest = order.back();
  auto label_lower = [](size_t i) { return lower_text(kRubric[i].label); };

  json highlights = json::array();
  for (size_t i : order) {
    if (highlights.size() == 3) break;
    if (rounded[i] < 8 || (i == 3 && raised == 0)) continue;
    highlights.push_back(comment[i]);
  }
  if (highlights.empty())
    highlights.push_back("Best on " + label_lower(best) + " (" + std::to_string(rounded[best]) +
                         "/10): " + lowercase_first(comment[best]));

  json improvements = json::array();
  for (auto it = order.rbegin(); it != order.rend() && improvements.size() < 3; ++it) {
    const size_t i = *it;
    if (rounded[i] >= 7) continue;
    switch (i) {
      case 0:
        improvements.push_back(
            "Open with your name, the centre and the reason for the call, and use the client's name.");
        break;
      case 1:
        improvements.push_back("Ask about the learner's level and goal before you present anything.");
        break;
      case 2:
        improvements.push_back("Say what the family gets (small groups, the free trial lesson) before the price.");
        break;
      case 3:
        improvements.push_back("Answer an objection with the script's reply instead of moving on.");
        break;
      case 4:
        improvements.push_back("End with a concrete next step: a trial lesson date or a time to call back.");
        break;
      case 5:
        improvements.push_back(skipped ? "Keep the script open and cover every step; \u201c" + skipped_title +
                                             "\u201d was skipped."
                                       : std::string("Keep the script open and cover every step."));
        break;
      default:
        improvements.push_back(t > 0.55
                                   ? "Pause after each question and let the client finish: aim for half the words each."
                                   : "Say more about the centre: the client should hear what makes it different.");
    }
  }

  std::string agent = first_word(text_member(call, "user_name"));
  if (agent.empty()) agent = "The agent";
  const int64_t secs = std::max<int64_t>(duration, 0);
  std::string ss = std::to_string(secs % 60);
  if (ss.size() < 2) ss = "0" + ss;
  const char* phrase = outcome == "enrolled"       ? "enrolled them"
                       : outcome == "callback"     ? "agreed to call back"
                       : outcome == "trial_booked" ? "booked a trial lesson"
                       : outcome == "interested"   ? "left them interested"
                                                   : "heard a no";
  const std::string closing_line = rounded[weakest] < 8
                                       ? "Strongest on " + label_lower(best) + " (" + std::to_string(rounded[best]) +
                                             "/10), weakest on " + label_lower(weakest) + " (" +
                                             std::to_string(rounded[weakest]) + "/10)."
                                       : "Nothing was weak: every part of the call was marked " +
                                             std::to_string(rounded[weakest]) + " out of 10 or higher.";
  const std::string summary = agent + " spoke with " + lead_name + " for " + std::to_string(secs / 60) + ":" + ss +
                              " and " + phrase + ". " + closing_line;

  std::string sentiment;
  if (outcome == "enrolled" || outcome == "interested" || outcome == "trial_booked") sentiment = "positive";
  else if (outcome == "not_interested") sentiment = "negative";
  else sentiment = negative < positive ? "positive" : "neutral";

  const char* next_step = outcome == "enrolled"     ? "Send the welcome message and the payment details."
                          : outcome == "callback"   ? "Call back at the agreed time: put it in follow-ups now."
                          : outcome == "interested" ? "Send the trial invitation today and call back within two days."
                          : outcome == "trial_booked"
                              ? "Send the trial reminder the day before and confirm the time."
                              : "Note the reason, and offer a win-back message when a new group opens.";

  json facts = {{"steps_total", steps_total},
                {"steps_done", steps_done},
                {"ask_total", ask_total},
                {"ask_done", ask_done},
                {"questions", questions},
                {"price_first", price_first},
                {"objections_raised", raised},
                {"objections_answered", answered},
                {"agent_words", agent_words},
                {"client_words", client_words},
                {"heard", heard},
                {"next_step_agreed", outcome == "enrolled" || outcome == "callback" || outcome == "trial_booked"}};
  return json{{"score", score},
              {"grade", grade_letter(double(score))},
              {"summary", summary},
              {"sentiment", sentiment},
              {"talk_ratio", std::round(t * 100) / 100},
              {"rubric", std::move(rubric)},
              {"highlights", std::move(highlights)},
              {"improvements", std::move(improvements)},
              {"next_step", next_step},
              {"source", "local"},
              {"facts", std::move(facts)}};
}

}  // namespace crm
