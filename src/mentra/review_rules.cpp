// The rule-based review: a pure function of the call row and its script, no table read or written.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "db/eight_bytes.h"
#include "db/json_scan.h"
#include "db/text.h"
#include "mentra/helpers.h"
#include "mentra/review.h"
#include "mentra/review_rules.h"
#include "mentra/review_text.h"

namespace crm {

using namespace review;

namespace {

// These entries are lower-case because they are looked for in lines already lower-cased by lower.
// The currency word has three spellings, one for each apostrophe that may turn up in a transcript.
constexpr std::array<std::string_view, 10> kPriceWords = {"so'm", "so\u02bbm", "so\u2018m", "price",   "cost",
                                                          "fee",  "per month", "a month",   "payment", "discount"};
constexpr std::array<std::string_view, 15> kValueWords = {"small group", "teacher", "trial",     "level",   "result",
                                                          "certificate", "method",  "programme", "program", "speaking",
                                                          "practice",    "mock",    "progress",  "report",  "app"};
// Entries may be stems or parts of a sentence: "already stud" finds "already study", "already
// studies" and "already studying" alike.
constexpr std::array<std::string_view, 19> kObjectionPhrases = {
    "expensive",  "too much",     "afford",        "need to think", "think about",    "think it over", "too far",
    "far from",   "far away",     "no time",       "too busy",      "another centre", "other centre",  "already stud",
    "already go", "doesn't want", "does not want", "not sure",      "cheaper"};
// These are compared with the beginning of an answer, not looked for inside it, so an answer that
// has "fine" further on is not a brush-off.
constexpr std::array<std::string_view, 10> kBrushOffs = {
    "ok",        "okay", "well", "fine", "alright", "as you wish", "up to you", "that is our price", "it is what it is",
    "no problem"};
constexpr std::array<std::string_view, 11> kPositiveWords = {
    "great", "good", "thank", "yes", "sounds", "perfect", "sure", "interesting", "like", "wonderful", "of course"};
constexpr std::array<std::string_view, 10> kNegativeWords = {
    "expensive", "no time", "not interested", "don't", "do not", "can't", "cannot", "too far", "later", "busy"};

bool contains(const std::string& text, std::string_view word) { return text.find(word) != std::string::npos; }

// An empty word would be found in every text. script_facts leaves out empty phrases for that
// reason, and an empty list gives false.
bool contains_any(const std::string& text, const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (contains(text, w)) return true;
  return false;
}

// The word lists as bits, so that one pass over a text looks for several lists at once.
constexpr unsigned kPrice = 1, kValue = 2, kObjection = 4, kBrushOff = 8, kPositive = 16, kNegative = 32;

// Fixed words (two bytes or longer) looked for as plain substrings: a text is read once for all
// the lists of one lexicon, and only where its next two bytes begin one of the words.
class Lexicon {
 public:
  // Each list is added under its own bit, so a match can be traced back to its list. The bits
  // passed here decide what the lexicon can find: asking any_in for a list that was not added
  // gives nothing.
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
    // With `seen` given, scan marks words instead of gathering list bits, so its early stop does
    // not happen and the whole text is read.
    scan(text, ~0u, &seen);
    // A word counts once however often it occurs: "yes, yes, good" gives two positive words, not
    // three.
    for (size_t k = 0; k < words_.size(); ++k)
      if (seen[k]) ++out[slot(words_[k].list)];
    return out;
  }
  // True when the text begins with one of the words.
  bool starts(const std::string& text) const {
    // A text shorter than the word compares unequal, so an empty text starts with none. The caller
    // trims the text first, as a leading space would hide the word.
    for (const Word& w : words_)
      if (text.compare(0, w.text.size(), w.text) == 0) return true;
    return false;
  }
  // Turns a list's bit into its index in the counts: kPositive, 16, gives 4 and kNegative, 32,
  // gives 5. The argument must have exactly one bit set, as zero has no defined result.
  static size_t slot(unsigned list) { return size_t(__builtin_ctz(list)); }

 private:
  // Size of the `seen` array, which scan indexes by word number without a check. A lexicon used
  // with counts_in must therefore hold no more than 64 words; the tone lexicon has 21.
  static constexpr size_t kMaxWords = 64;
  struct Word {
    std::string_view text;
    unsigned list;
  };
  static unsigned pair_of(unsigned char a, unsigned char b) { return unsigned(a) << 8 | b; }
  template <typename List>
  void add(const List& words, unsigned list) {
    for (std::string_view w : words) {
      // The cast keeps a byte above 0x7F from turning into a negative index where char is signed.
      const auto first = static_cast<unsigned char>(w[0]);
      by_first_[first].push_back(static_cast<uint8_t>(words_.size()));
      const unsigned pair = pair_of(first, static_cast<unsigned char>(w[1]));
      // One bit for each of the 65,536 possible byte pairs, 64 to an element. For "ok" the pair is
      // 0x6F6B, or 28523, which is bit 43 of element 445.
      pairs_[pair >> 6] |= uint64_t(1) << (pair & 63);
      // The word is held as a view, so its characters must outlive the lexicon. The constant lists
      // above do.
      words_.push_back({w, list});
    }
  }
  // Walks the text byte by byte, drops most positions with the pair bitmap, then compares the
  // words sharing that first byte. With `seen` null it returns the bits of the lists found; with
  // `seen` set it marks the words there and returns 0.
  unsigned scan(const std::string& text, unsigned wanted, std::array<bool, kMaxWords>* seen) const {
    unsigned found = 0;
    const size_t n = text.size();
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    // The last byte has no partner to form a pair, so the loop stops one short. Texts of zero or
    // one byte match nothing, which is right since no word is that short.
    for (size_t i = 0; i + 1 < n; ++i) {
      const unsigned pair = pair_of(t[i], t[i + 1]);
      if (!(pairs_[pair >> 6] >> (pair & 63) & 1)) continue;
      for (uint8_t k : by_first_[t[i]]) {
        const Word& w = words_[k];
        // The length test comes before the comparison so that reading t[i + j] stays within the
        // text. A word from a list not asked for is passed over here, so the result holds no bits
        // outside `wanted`.
        if (!(w.list & wanted) || w.text.size() > n - i) continue;
        // Starts at the second byte because by_first_ has already settled the first.
        size_t j = 1;
        while (j < w.text.size() && t[i + j] == static_cast<unsigned char>(w.text[j])) ++j;
        if (j < w.text.size()) continue;
        if (seen) {
          (*seen)[k] = true;
          continue;
        }
        found |= w.list;
        // Once each wanted list has a word, the rest of the text cannot change the answer.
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
  // Built on the first call and shared afterwards. Initialising a function's static is thread-safe
  // in C++, and the lexicon is only read from then on.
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

// Gives a reference either into `object` or to the shared empty array, so callers can loop over a
// missing or mistyped member without a test of their own. The object must outlive the reference.
const json& array_member(const json& object, const char* key) {
  static const json empty = json::array();
  if (!object.is_object()) return empty;
  auto it = object.find(key);
  return it != object.end() && it->is_array() ? *it : empty;
}

// Counts the places where a word begins, that is, a non-space byte at the start or after a space.
// Runs of ASCII go eight bytes at a time; the last few bytes and groups holding other bytes go one
// at a time, with after_space carried between the two ways.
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
        // In `blank` a space became 0 by the xor, and adding 0x7F leaves its high bit clear, while
        // any other value sets it. Here adding 0x77 sets the high bit from 0x09 up and adding 0x72
        // sets it from 0x0E up, so what remains is 0x09 to 0x0D.
        const uint64_t control = (v + kOnes * (0x80 - 0x09)) & ~(v + kOnes * (0x80 - 0x0E));
        const uint64_t word = ~(blank | control) & kHighs;
        // Shifting by one byte gives each character the flag of the one before it, and the lowest
        // byte takes its flag from the previous step. In "so'm 500" the flags leave a beginning at
        // bytes 0 and 5, hence two words.
        const uint64_t before = word << 8 | (after_space ? 0 : 0x80);
        // One bit at the top of each byte that begins a word: summed into the top byte.
        n += size_t((((word & ~before) >> 7) * kOnes) >> 56);
        // The top byte is the eighth character, so its flag says whether a word runs on into the
        // next group. Without it a word crossing the boundary would count twice.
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
    // Adds one just for the first byte of a word; the bytes after it find after_space false.
    n += after_space;
    after_space = false;
    ++i;
  }
  return n;
}

// A script's trigger or reply as a phrase to look for; empty when too short to be telling.
std::string script_phrase(const std::string& text) {
  std::string s = lower(text);
  // What follows the first "{{" is dropped, as the text from there on is not expected word for
  // word in a transcript. The length is tested after this cut: "That's fine {{x}}" leaves "that's
  // fine", 11 characters, and so gives an empty phrase.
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

// The same members built as a document.
class JsonDocument {
 public:
  json root;
  // Places the new container first and then remembers its address. That address stays good while
  // it is open, because values go into the innermost container and its parents do not grow until
  // it is closed.
  void open(char c) { open_.push_back(&place(c == '{' ? json::object() : json::array())); }
  // The bracket is not needed here, but the parameter lets write_review make the same calls on
  // either kind of document.
  void close(char) { open_.pop_back(); }
  JsonDocument& key(std::string_view k) {
    key_ = k;
    return *this;
  }
  void text(std::string_view v) { place(std::string(v)); }
  void whole(int64_t v) { place(v); }
  void truth(bool v) { place(v); }
  void real(double v) { place(v); }

 private:
  // Where a value goes: the root, the next member of the open object or the end of the open array.
  json& place(json v) {
    // With nothing open the value becomes the root, which is how the outermost object gets there.
    if (open_.empty()) return root = std::move(v);
    json& in = *open_.back();
    if (in.is_object()) return in[key_] = std::move(v);
    in.push_back(std::move(v));
    return in.back();
  }
  std::vector<json*> open_;
  std::string key_;
};

// One transcript line of a stored event: the last "who" and "text" of it count, as in the
// document; any other element is an empty line.
bool plain_line(JsonScanner& s, std::vector<Line>& lines) {
  // Elements that are not objects still add a line, so the number of lines, and with it whether
  // the call counts as heard, agrees with what call_facts would give.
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
      // The speaker is set afresh by each "who", so the last one holds. A value that is not a
      // string leaves `who` empty and makes it a client's line.
      agent = who == "agent";
      return true;
    }
    if (key == "text") {
      // Cleared before the value is read, so a later "text" that is not a string leaves the line
      // empty rather than keeping the earlier words.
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
  // The scan succeeds only when the array is followed by the end of the text. On failure `element`
  // may already have stored some items, so callers must throw those away and parse again.
  JsonScanner s(text);
  s.skip_space();
  return s.array([&] { return element(s); }) && s.at_end();
}

}  // namespace

namespace review {

// Copies ASCII through quick paths and hands each run of other bytes to lower_text. `i` is the
// place in the input and `o` in the output; they drift apart when a lower-cased run takes a
// different number of bytes.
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
    // Fetched again on each round because the resize below may move the buffer.
    char* to = out.data();
    // Eight ASCII bytes at once: 0x20 added to each of 'A'..'Z'.
    for (; i + 8 <= s.size(); i += 8, o += 8) {
      uint64_t v = eight_at(in + i);
      if (v & kHighs) break;
      // Adding 0x3F sets a byte's high bit from 'A' up, and adding 0x25 sets it from just past
      // 'Z', so the flag stays for capitals alone. Shifted right by two it becomes 0x20: 'A',
      // 0x41, turns into 0x61, 'a'.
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
    // Keeps room for this run and all the input still to come, which the ASCII paths then write
    // without checking the size.
    if (o + run.size() + (s.size() - j) > out.size()) out.resize(o + run.size() + (s.size() - j));
    out.replace(o, run.size(), run);
    o += run.size();
    i = j;
  }
  // Cuts off what was not filled when some run came out shorter than it went in.
  out.resize(o);
  return out;
}

CallFacts call_facts(const json& call) {
  CallFacts f;
  f.outcome = text_or_empty(call, "outcome");
  f.lead_name = text_or_empty(call, "lead_name");
  f.user_name = text_or_empty(call, "user_name");
  // Ids that are not strings are skipped, while repeats are kept; write_review sorts them and
  // removes the repeats.
  for (const json& item : array_member(call, "steps_done"))
    if (item.is_string()) f.steps_done.push_back(item.get<std::string>());
  f.steps_total = rounded_member(call, "steps_total");
  f.duration_sec = rounded_member(call, "duration_sec");
  for (const json& l : array_member(call, "transcript"))
    f.lines.push_back({text_or_empty(l, "who") == "agent", lower(text_or_empty(l, "text"))});
  return f;
}

// Without a script the facts stay empty, and write_review falls back on the step total in the call
// row. The order of the steps matters, as the first one is taken as the opening.
ScriptFacts script_facts(const std::optional<json>& script) {
  ScriptFacts f;
  if (!script) return f;
  for (const json& s : array_member(*script, "steps"))
    f.steps.push_back({text_or_empty(s, "id"), text_or_empty(s, "kind"), text_or_empty(s, "title")});
  for (const json& o : array_member(*script, "objections")) {
    // A phrase that script_phrase finds too short is left out, so a trigger of a word or two
    // cannot turn ordinary lines into objections.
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
  // With exceptions turned off, bad JSON gives a discarded value, which is not an array, so the
  // result is no lines. Lines gathered by the failed scan are not used.
  call["transcript"] = json::parse(json_text.begin(), json_text.end(), nullptr, false);
  return call_facts(call).lines;
}

std::vector<std::string> step_ids(std::string_view json_text) {
  std::vector<std::string> plain;
  const bool read = plain_array(json_text, [&](JsonScanner& s) {
    // Values that are not strings are read past, as the full parse below also leaves them out.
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

namespace {

// The review of one call written member by member into `doc` (JsonWriter or JsonDocument).
template <typename Doc>
void write_review(const CallFacts& call, const ScriptFacts& script, Doc& doc) {
  const std::string& outcome = call.outcome;
  // Sorted for the binary search in `said`, and without repeats so that ids.size() counts
  // different steps.
  std::vector<std::string> ids = call.steps_done;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  auto said = [&](const std::string& id) { return std::binary_search(ids.begin(), ids.end(), id); };

  // Script measures.
  const std::vector<Step>& steps = script.steps;
  const std::vector<std::string>& triggers = script.triggers;
  const std::vector<std::string>& replies = script.replies;
  const int64_t call_steps_total = call.steps_total;
  const bool has_script = !steps.empty() || call_steps_total > 0;
  int64_t steps_total = 0, steps_done = 0;
  // When the steps are known, ids that are not in the script count for nothing. With just a total,
  // the number of ids is held between 0 and it: 7 ids against a total of 5 give 5 of 5.
  if (!steps.empty()) {
    steps_total = int64_t(steps.size());
    for (const Step& s : steps) steps_done += said(s.id);
  } else {
    steps_total = call_steps_total;
    steps_done = std::max<int64_t>(0, std::min<int64_t>(int64_t(ids.size()), steps_total));
  }
  // The share of the script covered, which also stands in below for a kind of step the script does
  // not have. Half is the neutral value when there are no steps to measure, and it avoids dividing
  // by zero.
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
  // The first step not covered, in script order, which the comment and the advice name. It stays
  // null when all were covered or when the steps themselves are unknown.
  const Step* skipped = nullptr;
  for (const Step& s : steps)
    if (!said(s.id)) {
      skipped = &s;
      break;
    }

  // Transcript measures.
  const std::vector<Line>& lines = call.lines;
  const bool heard = !lines.empty();
  int64_t agent_words = 0, client_words = 0, questions = 0;
  // Positions among the agent's lines only, not in the whole transcript, so they can be compared
  // with one another.
  std::optional<size_t> first_price, first_question, first_value;
  std::vector<const Line*> agent_lines;
  std::string client_text;
  bool any_client = false;
  for (const Line& l : lines) {
    if (!l.agent) {
      client_words += int64_t(word_count(l.text));
      // The space keeps the last word of one line from joining the first of the next and forming a
      // false match.
      if (any_client) client_text += " ";
      client_text += l.text;
      any_client = true;
      continue;
    }
    const size_t k = agent_lines.size();
    agent_lines.push_back(&l);
    agent_words += int64_t(word_count(l.text));
    // Counts lines with a question mark, so a line asking two things is one question.
    if (contains(l.text, "?")) {
      ++questions;
      if (!first_question) first_question = k;
    }
    // Searches just for what has not been found yet, so a later line cannot replace the first
    // position, and the search is skipped once both are known.
    if (const unsigned wanted = (first_price ? 0 : kPrice) | (first_value ? 0 : kValue)) {
      const unsigned found = agent_lexicon().any_in(l.text, wanted);
      if (found & kPrice) first_price = k;
      if (found & kValue) first_value = k;
    }
  }
  // The agent's share of all words, with an even split assumed when nobody said a word.
  const double t = agent_words + client_words == 0 ? 0.5 : double(agent_words) / double(agent_words + client_words);
  // A price in the same line as the first question is not counted as coming first, since the test
  // is strict. Below, a benefit in the same line as the price does count as coming before it.
  const bool price_first = first_price && (!first_question || *first_price < *first_question);
  const bool value_before_price = !first_price || (first_value && *first_value <= *first_price);
  const std::string& lead_name = call.lead_name;
  const std::string name = lower_text(first_word(lead_name));
  bool name_used = false;
  // The name must come up in the agent's first two lines. The test for an empty name matters
  // because an empty string is found in any text.
  for (size_t k = 0; k < agent_lines.size() && k < 2 && !name.empty(); ++k)
    if (contains(agent_lines[k]->text, name)) name_used = true;

  int64_t raised = 0, answered = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].agent) continue;
    const std::string& said_text = lines[i].text;
    // A client's line counts as one objection however many phrases it holds, whether they come
    // from the fixed list or from the script.
    if (!objection_lexicon().any_in(said_text, kObjection) && !contains_any(said_text, triggers)) continue;
    ++raised;
    // Looks for the agent's next line, passing over more lines from the client. Two objections in
    // a row are therefore judged by the same answer, and one with no agent line after it stays
    // unanswered.
    for (size_t j = i + 1; j < lines.size(); ++j) {
      if (!lines[j].agent) continue;
      const std::string& answer = lines[j].text;
      // A phrase from the script's replies is enough by itself. Otherwise the answer needs ten
      // words or more and must not begin with a brush-off, so a long line starting "Okay, well"
      // does not count.
      bool ok = contains_any(answer, replies);
      if (!ok && word_count(answer) >= 10) {
        const std::string start = trim(answer);
        ok = !brush_off_lexicon().starts(start);
      }
      answered += ok;
      break;
    }
  }
  const auto tone_counts = tone_lexicon().counts_in(client_text);
  const int64_t positive = tone_counts[Lexicon::slot(kPositive)];
  const int64_t negative = tone_counts[Lexicon::slot(kNegative)];

  // The seven marks, in rubric order.
  std::array<double, 7> mark{};
  std::array<std::string, 7> comment;

  if (!has_script && !heard) {
    mark[0] = 6;
    comment[0] = "Nothing was recorded about how the call opened.";
  } else {
    // Up to 3 points for the name and up to 7 for the opening. Without a transcript the name
    // cannot be checked and gives 2, so a covered opening then marks 9. When only the number of
    // steps is known, the opening counts as not covered.
    mark[0] = (name_used ? 3 : heard ? 0 : 2) + (has_script && !opening_covered ? 3 : 7);
    if (has_script && !opening_covered)
      comment[0] = "Skipped the opening: say who you are and why you are calling first.";
    else if (heard && !name_used) comment[0] = "Opened with the greeting but never used the client's name.";
    else comment[0] = "Opened with who is calling and why, and used the client's name.";
  }

  {
    // Coverage comes from the script's "ask" steps; without any, three question lines count as
    // full coverage, and without a transcript the overall share is used.
    const double a = ask_total >= 1 ? double(ask_done) / double(ask_total)
                     : heard        ? std::min(double(questions) / 3.0, 1.0)
                                    : c;
    // Four question lines fill this part. With two of them and 3 of 4 steps covered, q is 0.5 and
    // a is 0.75, so the mark is (0.15 + 0.525) × 10 = 6.75.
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
      // An early price holds the mark at 4 at most: full coverage would give 6.8 and is cut to 4,
      // while half coverage gives 3.8.
      mark[2] = snap(std::min((0.6 * w + 0.08) * 10, 4.0));
      comment[2] = "The price came before any question or benefit: say what the family gets first.";
    } else {
      // The remaining 0.4 rewards the order of things. With half the points made, the mark is 7
      // when a benefit came no later than the price or no price was named, and 5.4 otherwise.
      // Without a transcript it follows coverage alone, 10 × w.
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
    // Even with no answers the mark is 3, and each answer adds its share of 7: one of two gives
    // 6.5.
    mark[3] = snap(3 + 7 * double(answered) / double(raised));
    comment[3] =
        answered == raised
            ? "Answered " + counted(raised, "objection", "objections") + " calmly and kept the conversation going."
            : std::to_string(raised - answered) + " of " + counted(raised, "objection", "objections") +
                  " went unanswered: use the script's replies.";
  }

  {
    // The outcome sets the floor and the closing steps add to it: 7 to 10 for an enrolment or a
    // booked trial, 3.5 to 8.5 for a callback, 2.5 to 7.5 for interest and 1.75 to 6.75 for the
    // rest.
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
    // Snapped before it is compared, so that a share meant to be exactly 0.6 or 0.85 falls on the
    // upper side of its boundary.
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
    // The distance outside the 40 to 55 percent band, at 3.5 points for each 10 percent: a share
    // of 0.65 gives 6.5. The wording below uses a wider band, so 0.35 is still called balanced
    // though its mark is 8.25.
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
  const int64_t duration = call.duration_sec;
  double points = 0;
  std::array<int64_t, 7> rounded{};
  for (size_t i = 0; i < 7; ++i) {
    // The score is built from the exact marks; the rounded ones serve for display and for the
    // thresholds below.
    points += kRubric[i].weight * mark[i];
    rounded[i] = std::clamp<int64_t>(round_whole(mark[i]), 0, 10);
  }
  const int64_t score = clamp_score(points / 10 + outcome_bonus(outcome) - short_call_penalty(duration));
  std::array<size_t, 7> order{0, 1, 2, 3, 4, 5, 6};
  // Being stable, the sort keeps equal marks in rubric order. Of several equal marks the best is
  // thus the earliest in the rubric and the weakest the latest.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return mark[a] > mark[b]; });
  const size_t best = order.front(), weakest = order.back();
  auto label_lower = [](size_t i) { return lower_text(kRubric[i].label); };

  std::vector<std::string> highlights;
  for (size_t i : order) {
    if (highlights.size() == 3) break;
    // With no objection raised, the 8 is a default and not something the agent did, so it is not
    // offered as a highlight.
    if (rounded[i] < 8 || (i == 3 && raised == 0)) continue;
    highlights.push_back(comment[i]);
  }
  if (highlights.empty())
    highlights.push_back("Best on " + label_lower(best) + " (" + std::to_string(rounded[best]) +
                         "/10): " + lowercase_first(comment[best]));

  std::vector<std::string> improvements;
  // Goes from the weakest mark up and stops at three, so the most needed advice comes first. The
  // list stays empty when all the rounded marks are 7 or more.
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
        // The last mark falls on either side of the balanced band, so the share decides between
        // advice to talk less and to talk more.
        improvements.push_back(t > 0.55
                                   ? "Pause after each question and let the client finish: aim for half the words each."
                                   : "Say more about the centre: the client should hear what makes it different.");
    }
  }

  std::string agent = first_word(call.user_name);
  if (agent.empty()) agent = "The agent";
  // A negative duration is shown as 0:00. The seconds are padded to two digits, so 125 seconds
  // reads 2:05.
  const int64_t secs = std::max<int64_t>(duration, 0);
  std::string ss = std::to_string(secs % 60);
  if (ss.size() < 2) ss = "0" + ss;
  const char* phrase = outcome == "enrolled"       ? "enrolled them"
                       : outcome == "callback"     ? "agreed to call back"
                       : outcome == "trial_booked" ? "booked a trial lesson"
                       : outcome == "interested"   ? "left them interested"
                                                   : "heard a no";
  // The weakest mark is the lowest, so if it rounds to 8 or more, the others do as well.
  const std::string closing_line = rounded[weakest] < 8
                                       ? "Strongest on " + label_lower(best) + " (" + std::to_string(rounded[best]) +
                                             "/10), weakest on " + label_lower(weakest) + " (" +
                                             std::to_string(rounded[weakest]) + "/10)."
                                       : "Nothing was weak: every part of the call was marked " +
                                             std::to_string(rounded[weakest]) + " out of 10 or higher.";
  const std::string summary = agent + " spoke with " + lead_name + " for " + std::to_string(secs / 60) + ":" + ss +
                              " and " + phrase + ". " + closing_line;

  std::string sentiment;
  // A clear outcome decides by itself. For a callback or any other value the client's words do,
  // and an even count is neutral.
  if (outcome == "enrolled" || outcome == "interested" || outcome == "trial_booked") sentiment = "positive";
  else if (outcome == "not_interested") sentiment = "negative";
  else sentiment = negative < positive ? "positive" : "neutral";

  const char* next_step = outcome == "enrolled"     ? "Send the welcome message and the payment details."
                          : outcome == "callback"   ? "Call back at the agreed time: put it in follow-ups now."
                          : outcome == "interested" ? "Send the trial invitation today and call back within two days."
                          : outcome == "trial_booked"
                              ? "Send the trial reminder the day before and confirm the time."
                              : "Note the reason, and offer a win-back message when a new group opens.";

  // Members in key order, as the document's dump() writes them.
  doc.open('{');
  // JsonWriter puts members out in the order of these calls, so a new member has to go in at its
  // sorted place to keep review_text equal to the document's dump().
  doc.key("facts").open('{');
  doc.key("agent_words").whole(agent_words);
  doc.key("ask_done").whole(ask_done);
  doc.key("ask_total").whole(ask_total);
  doc.key("client_words").whole(client_words);
  doc.key("heard").truth(heard);
  doc.key("next_step_agreed").truth(outcome == "enrolled" || outcome == "callback" || outcome == "trial_booked");
  doc.key("objections_answered").whole(answered);
  doc.key("objections_raised").whole(raised);
  doc.key("price_first").truth(price_first);
  doc.key("questions").whole(questions);
  doc.key("steps_done").whole(steps_done);
  doc.key("steps_total").whole(steps_total);
  doc.close('}');
  doc.key("grade").text(grade_letter(double(score)));
  doc.key("highlights").open('[');
  for (const std::string& h : highlights) doc.text(h);
  doc.close(']');
  doc.key("improvements").open('[');
  for (const std::string& h : improvements) doc.text(h);
  doc.close(']');
  doc.key("next_step").text(next_step);
  doc.key("rubric").open('[');
  for (size_t i = 0; i < 7; ++i) {
    doc.open('{');
    doc.key("comment").text(comment[i]);
    doc.key("key").text(kRubric[i].key);
    doc.key("label").text(kRubric[i].label);
    doc.key("score").whole(rounded[i]);
    doc.close('}');
  }
  doc.close(']');
  doc.key("score").whole(score);
  doc.key("sentiment").text(sentiment);
  doc.key("source").text("local");
  doc.key("summary").text(summary);
  // Rounded to two decimals for storage, while the marks above used the exact share.
  doc.key("talk_ratio").real(std::round(t * 100) / 100);
  doc.close('}');
}

}  // namespace

std::string review_text(const CallFacts& call, const ScriptFacts& script) {
  JsonWriter doc;
  doc.out.reserve(4096);  // a review with its texts, without growing on the way
  write_review(call, script, doc);
  // The explicit move is needed because a member of a local object is not moved by itself on
  // return; without it the text would be copied.
  return std::move(doc.out);
}

}  // namespace review

// Takes the same path as review_text through write_review, so a change to the rules there reaches
// both forms of the review.
json rule_review(const json& call, const std::optional<json>& script) {
  JsonDocument doc;
  write_review(call_facts(call), script_facts(script), doc);
  return std::move(doc.root);
}

}  // namespace crm
