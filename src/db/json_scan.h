// Plain JSON read in place, for the hot paths where building a document per row costs more
// than the work: the stage moves' metadata (the overview), stored transcripts and step lists.
// Its writer (db/json_writer.h) writes the text of a call's review and the long answers.
// The scanner is strict: it answers false at anything it does not take (invalid text, but
// also \u escapes, real numbers, numbers of more than 18 digits, nesting deeper than 32), and
// the caller then parses the text in full. What it takes it reads as the full parser would.
// Not thread-safe per object; no shared state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/eight_bytes.h"
#include "db/json_writer.h"

namespace crm {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void skip_space() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool peek(char c) const { return p_ < end_ && *p_ == c; }
  bool eat(char c) {
    if (!peek(c)) return false;
    ++p_;
    return true;
  }
  // Only white space is left.
  bool at_end() {
    skip_space();
    return p_ == end_;
  }
  // The ":" between a member's key and its value, with the space around it.
  bool colon() {
    skip_space();
    if (!eat(':')) return false;
    skip_space();
    return true;
  }
  // An array at the current place: `element` reads each element (at its first byte).
  template <typename Element>
  bool array(Element element) {
    if (!eat('[')) return false;
    return list(']', element);
  }
  // An object at the current place: `member` reads each "key": value pair (at its key).
  template <typename Member>
  bool object(Member member) {
    if (!eat('{')) return false;
    return list('}', member);
  }
  bool starts_number() const { return p_ < end_ && (*p_ == '-' || (*p_ >= '0' && *p_ <= '9')); }

  // Skips one value of any kind.
  bool value(int depth = 0) {
    if (p_ == end_ || depth > 32) return false;
    switch (*p_) {
      case '"':
        return string(nullptr);
      case '{':
        return object([&] { return string(nullptr) && colon() && value(depth + 1); });
      case '[':
        return array([&] { return value(depth + 1); });
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return whole(nullptr);
    }
  }
  // true, false or null.
  bool literal() { return word("true") || word("false") || word("null"); }
  // A whole number of up to 18 digits, without a fraction or exponent; its value into *out.
  bool whole(int64_t* out) {
    const bool negative = eat('-');
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const ptrdiff_t n = p_ - digits;
    if (n == 0 || n > 18 || (n > 1 && *digits == '0')) return false;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return false;
    if (out) {
      int64_t v = 0;
      for (const char* d = digits; d < p_; ++d) v = v * 10 + (*d - '0');
      *out = negative ? -v : v;
    }
    return true;
  }
  // A string without \u escapes, its UTF-8 checked as the full parser checks it; appended,
  // unescaped, to *out.
  bool string(std::string* out) {
    if (!eat('"')) return false;
    for (;;) {
      const char* run = p_;
      p_ = run + skip_plain(reinterpret_cast<const unsigned char*>(run), 0, size_t(end_ - run), true);
      while (p_ < end_ && static_cast<unsigned char>(*p_) >= 0x20 && static_cast<unsigned char>(*p_) < 0x80 &&
             *p_ != '"' && *p_ != '\\')
        ++p_;
      if (out) out->append(run, size_t(p_ - run));
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (end_ - p_ < 2) return false;
        const char e = unescaped(p_[1]);
        if (!e) return false;
        if (out) out->push_back(e);
        p_ += 2;
        continue;
      }
      const size_t len = utf8_length(reinterpret_cast<const unsigned char*>(p_), size_t(end_ - p_));
      if (!len) return false;
      if (out) out->append(p_, len);
      p_ += len;
    }
  }
  // A string of plain ASCII without escapes, as a view of the text; false for any other.
  bool plain_string(std::string_view& out) {
    if (!eat('"')) return false;
    const char* start = p_;
    for (; p_ < end_ && *p_ != '"'; ++p_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '\\' || c < 0x20 || c >= 0x80) return false;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, size_t(p_ - start));
    ++p_;
    return true;
  }

 private:
  template <typename Item>
  bool list(char close, Item item) {
    skip_space();
    if (eat(close)) return true;
    for (;;) {
      skip_space();
      if (!item()) return false;
      skip_space();
      if (eat(close)) return true;
      if (!eat(',')) return false;
    }
  }
  bool word(std::string_view w) {
    if (size_t(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }
  // The byte a two-byte escape stands for; 0 for "\u" and anything else.
  static char unescaped(char c) {
    switch (c) {
      case '"':
        return '"';
      case '\\':
        return '\\';
      case '/':
        return '/';
      case 'b':
        return '\b';
      case 'f':
        return '\f';
      case 'n':
        return '\n';
      case 'r':
        return '\r';
      case 't':
        return '\t';
      default:
        return 0;
    }
  }
  const char* p_;
  const char* end_;
};

// One member of a flat JSON object read in place.
struct FlatMember {
  enum class Kind { Text, Whole, Other };
  std::string_view key;
  Kind kind = Kind::Other;
  std::string_view text;
  int64_t whole = 0;
};

// The members of a flat JSON object whose keys and texts are plain ASCII without escapes, its
// numbers whole and its other values true, false or null; none for any other text, which the
// caller then parses in full. The views point into `text`.
std::optional<std::vector<FlatMember>> read_flat_object(std::string_view text);

}  // namespace crm
