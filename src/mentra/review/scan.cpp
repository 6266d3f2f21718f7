// What the review reads of a call: the word lists and their one-pass search, word counts, lower
// case, and the call and script facts read from a record or straight from the stored text.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "db/eight_bytes.h"
#include "db/json_scan.h"
#include "db/members.h"
#include "db/text.h"
#include "mentra/review/detail/rules.h"
#include "mentra/review/detail/score_parts.h"
#include "mentra/review/review.h"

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

// The word lists as bits, so that one pass over a text looks for several lists at once.
constexpr unsigned kObjection = 4, kBrushOff = 8, kPositive = 16, kNegative = 32;

// Fixed words (two bytes or longer) looked for as plain substrings: a text is read once for all
// the lists of one lexicon, and only where its next two bytes begin one of the words.
class Lexicon {
 public:
  explicit Lexicon(unsigned lists) {
    if (lists & kPrice) add(kPriceWords, kPrice);
    if (lists & kValue) add(kValueWords, kValue);
    if (lists & kObjection) add(kObjectionPhrases, kObjection);
    if (lists & kBrushOff) add(kBrushOffs, kBrushOff);
    if (lists & kPositive) add(kPositiveWords, kPositive);
    if (lists & kNegative) add(kNegativeWords, kNegative);
  }
  // The lists of `wanted` with a word in the text; stops reading once each has one.
  unsigned any_in(const std::string& text, unsigned wanted) const { return scan(text, wanted, nullptr); }
  // The number of different words of one list found in the text, by list (see slot).
  std::array<int64_t, 6> counts_in(const std::string& text) const {
    std::array<bool, kMaxWords> seen{};
    std::array<int64_t, 6> out{};
    scan(text, ~0u, &seen);
    for (size_t k = 0; k < words_.size(); ++k)
      if (seen[k]) ++out[slot(words_[k].list)];
    return out;
  }
  // True when the text begins with one of the words.
  bool starts(const std::string& text) const {
    for (const Word& w : words_)
      if (text.compare(0, w.text.size(), w.text) == 0) return true;
    return false;
  }
  static size_t slot(unsigned list) { return size_t(__builtin_ctz(list)); }

 private:
  static constexpr size_t kMaxWords = 64;
  struct Word {
    std::string_view text;
    unsigned list;
  };
  static unsigned pair_of(unsigned char a, unsigned char b) { return unsigned(a) << 8 | b; }
  template <typename List>
  void add(const List& words, unsigned list) {
    for (std::string_view w : words) {
      const auto first = static_cast<unsigned char>(w[0]);
      by_first_[first].push_back(static_cast<uint8_t>(words_.size()));
      const unsigned pair = pair_of(first, static_cast<unsigned char>(w[1]));
      pairs_[pair >> 6] |= uint64_t(1) << (pair & 63);
      words_.push_back({w, list});
    }
  }
  unsigned scan(const std::string& text, unsigned wanted, std::array<bool, kMaxWords>* seen) const {
    unsigned found = 0;
    const size_t n = text.size();
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    for (size_t i = 0; i + 1 < n; ++i) {
      const unsigned pair = pair_of(t[i], t[i + 1]);
      if (!(pairs_[pair >> 6] >> (pair & 63) & 1)) continue;
      for (uint8_t k : by_first_[t[i]]) {
        const Word& w = words_[k];
        if (!(w.list & wanted) || w.text.size() > n - i) continue;
        size_t j = 1;
        while (j < w.text.size() && t[i + j] == static_cast<unsigned char>(w.text[j])) ++j;
        if (j < w.text.size()) continue;
        if (seen) {
          (*seen)[k] = true;
          continue;
        }
        found |= w.list;
        if ((found & wanted) == wanted) return found;
      }
    }
    return found;
  }
  std::vector<Word> words_;
  std::array<std::vector<uint8_t>, 256> by_first_;
  std::array<uint64_t, 1024> pairs_{};
};

// What an agent's line is searched for, a client's line, an answer's first words, and all the client said.
const Lexicon& agent_lexicon() {
  static const Lexicon l(kPrice | kValue);
  return l;
}
const Lexicon& objection_lexicon() {
  static const Lexicon l(kObjection);
  return l;
}
const Lexicon& brush_off_lexicon() {
  static const Lexicon l(kBrushOff);
  return l;
}
const Lexicon& tone_lexicon() {
  static const Lexicon l(kPositive | kNegative);
  return l;
}

const json& array_member(const json& object, const char* key) {
  static const json empty = json::array();
  if (!object.is_object()) return empty;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

// A script's trigger or reply as a phrase to look for; empty when too short to be telling.
std::string script_phrase(const std::string& text) {
  std::string s = lower(text);
  const size_t cut = s.find("{{");
  if (cut != std::string::npos) s.resize(cut);
  s = trim(s);
  return char_count(s) > 11 ? s : "";
}

// One transcript line of a stored event: the last "who" and "text" of it count, as in the
// document; any other element is an empty line.
bool plain_line(JsonScanner& s, std::vector<Line>& lines) {
  if (!s.peek('{')) {
    if (!s.value()) return false;
    lines.push_back({false, ""});
    return true;
  }
  bool agent = false;
  std::string text, key;
  const bool read = s.object([&] {
    key.clear();
    if (!s.string(&key) || !s.colon()) return false;
    const bool is_text = s.peek('"');
    if (key == "who") {
      std::string who;
      if (!(is_text ? s.string(&who) : s.value(1))) return false;
      agent = who == "agent";
      return true;
    }
    if (key == "text") {
      text.clear();
      return is_text ? s.string(&text) : s.value(1);
    }
    return s.value(1);
  });
  if (!read) return false;
  lines.push_back({agent, lower(text)});
  return true;
}

// The whole text is one array; `element` reads each of its elements.
template <typename Element>
bool plain_array(std::string_view text, Element element) {
  JsonScanner s(text);
  s.skip_space();
  return s.array([&] { return element(s); }) && s.at_end();
}

}  // namespace

namespace review {

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

bool contains_any(const std::string& text, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (contains(text, w)) return true;
  return false;
}

size_t word_count(const std::string& s) {
  static_assert(std::endian::native == std::endian::little, "a word's first byte is its lowest");
  size_t n = 0;
  bool after_space = true;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    if (i + 8 <= s.size()) {
      const uint64_t v = eight_at(p + i);
      if (!(v & kHighs)) {
        // Eight ASCII bytes: per byte, the high bit tells a space (' ' or 0x09..0x0D); no sum
        // below carries into the next byte.
        const uint64_t blank = ~((v ^ (kOnes * ' ')) + kOnes * 0x7F);
        const uint64_t control = (v + kOnes * (0x80 - 0x09)) & ~(v + kOnes * (0x80 - 0x0E));
        const uint64_t word = ~(blank | control) & kHighs;
        const uint64_t before = word << 8 | (after_space ? 0 : 0x80);
        // One bit at the top of each byte that begins a word: summed into the top byte.
        n += size_t((((word & ~before) >> 7) * kOnes) >> 56);
        after_space = !(word >> 63);
        i += 8;
        continue;
      }
    }
    const unsigned char c = p[i];
    // Of the bytes above ASCII only these four begin a space.
    const size_t space = c < 0x80 ? size_t(c == ' ' || (c >= 0x09 && c <= 0x0D))
                         : c == 0xC2 || c == 0xE1 || c == 0xE2 || c == 0xE3 ? space_len(s, i)
                                                                            : 0;
    if (space) {
      after_space = true;
      i += space;
      continue;
    }
    n += after_space;
    after_space = false;
    ++i;
  }
  return n;
}

unsigned price_or_value_in(const std::string& text, unsigned wanted) { return agent_lexicon().any_in(text, wanted); }

bool sounds_like_objection(const std::string& text) { return objection_lexicon().any_in(text, kObjection) != 0; }

bool starts_with_brush_off(const std::string& text) { return brush_off_lexicon().starts(text); }

Tone tone_of(const std::string& text) {
  const auto counts = tone_lexicon().counts_in(text);
  return {counts[Lexicon::slot(kPositive)], counts[Lexicon::slot(kNegative)]};
}

std::string lower(std::string_view s) {
  static const auto ascii = [] {
    std::array<char, 128> t{};
    for (int c = 0; c < 128; ++c) t[size_t(c)] = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return t;
  }();
  std::string out(s.size(), '\0');
  size_t o = 0;
  const auto* in = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    char* to = out.data();
    // Eight ASCII bytes at once: 0x20 added to each of 'A'..'Z'.
    for (; i + 8 <= s.size(); i += 8, o += 8) {
      uint64_t v = eight_at(in + i);
      if (v & kHighs) break;
      const uint64_t upper = (v + kOnes * (0x80 - 'A')) & ~(v + kOnes * (0x80 - 'Z' - 1)) & kHighs;
      v |= upper >> 2;
      std::memcpy(to + o, &v, sizeof v);
    }
    while (i < s.size() && in[i] < 0x80) to[o++] = ascii[in[i++]];
    if (i == s.size()) break;
    // A run of other bytes holds whole sequences only, so it lower-cases as it would in place.
    size_t j = i + 1;
    while (j < s.size() && in[j] >= 0x80) ++j;
    const std::string run = lower_text(std::string(s.substr(i, j - i)));
    if (o + run.size() + (s.size() - j) > out.size()) out.resize(o + run.size() + (s.size() - j));
    out.replace(o, run.size(), run);
    o += run.size();
    i = j;
  }
  out.resize(o);
  return out;
}

CallFacts call_facts(const json& call) {
  CallFacts f;
  f.outcome = text_or_empty(call, "outcome");
  f.lead_name = text_or_empty(call, "lead_name");
  f.user_name = text_or_empty(call, "user_name");
  for (const json& item : array_member(call, "steps_done"))
    if (item.is_string()) f.steps_done.push_back(item.get<std::string>());
  f.steps_total = rounded_member(call, "steps_total");
  f.duration_sec = rounded_member(call, "duration_sec");
  for (const json& l : array_member(call, "transcript"))
    f.lines.push_back({text_or_empty(l, "who") == "agent", lower(text_or_empty(l, "text"))});
  return f;
}

ScriptFacts script_facts(const std::optional<json>& script) {
  ScriptFacts f;
  if (!script) return f;
  for (const json& s : array_member(*script, "steps"))
    f.steps.push_back({text_or_empty(s, "id"), text_or_empty(s, "kind"), text_or_empty(s, "title")});
  for (const json& o : array_member(*script, "objections")) {
    if (auto t = script_phrase(text_or_empty(o, "trigger")); !t.empty()) f.triggers.push_back(t);
    if (auto r = script_phrase(text_or_empty(o, "reply")); !r.empty()) f.replies.push_back(r);
  }
  return f;
}

std::vector<Line> transcript_lines(std::string_view json_text) {
  std::vector<Line> lines;
  if (plain_array(json_text, [&](JsonScanner& s) { return plain_line(s, lines); })) return lines;
  // What the scanner does not take (\u escapes, real numbers) is read in full, as a call's
  // facts read it.
  json call = json::object();
  call["transcript"] = json::parse(json_text.begin(), json_text.end(), nullptr, false);
  return call_facts(call).lines;
}

std::vector<std::string> step_ids(std::string_view json_text) {
  std::vector<std::string> plain;
  const bool read = plain_array(json_text, [&](JsonScanner& s) {
    if (!s.peek('"')) return s.value();
    plain.emplace_back();
    return s.string(&plain.back());
  });
  if (read) return plain;
  const json list = json::parse(json_text.begin(), json_text.end(), nullptr, false);
  std::vector<std::string> out;
  if (list.is_array())
    for (const json& item : list)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace review

}  // namespace crm
