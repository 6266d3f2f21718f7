/*
 * Writes JSON values onto the end of `out`, and checks whether a text already has the form dump()
 * would write. The writer handles whole numbers and valid strings itself and uses nlohmann's
 * serializer for complete documents and for strings whose invalid UTF-8 is left to it.
 * quoted_if_valid restores the length of `out` when it fails, which lets quoted try again another
 * way. DumpedForm walks its text with one pointer, and each of its readers that succeeds leaves
 * the pointer just past what it took.
 */
#include "db/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "db/eight_bytes.h"
#include "db/text.h"

namespace crm {

void JsonWriter::whole(int64_t v) {
  comma();
  // The longest value, the smallest int64_t, takes 20 characters, so the conversion cannot run out
  // of room.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, size_t(end - buf));
}

void JsonWriter::real(double v) {
  comma();
  // JSON has no spelling for NaN or the infinities; dump() writes null for them too.
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  // The shortest text that reads back as the same number, formatted as dump() formats it.
  char buf[64];
  const char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, size_t(end - buf));
}

void JsonWriter::value(const nlohmann::json& v) {
  comma();
  // The serializer appends straight to `out`, without a string in between; the replace handler
  // puts U+FFFD for invalid UTF-8 where the default would throw.
  nlohmann::detail::serializer<nlohmann::json> s(nlohmann::detail::output_adapter<char>(out), ' ',
                                                 nlohmann::json::error_handler_t::replace);
  s.dump(v, false, false, 0);
}

void JsonWriter::quoted(std::string_view s, Invalid invalid) {
  if (quoted_if_valid(s)) return;
  if (invalid == Invalid::replace_each_byte) {
    quoted_if_valid(to_valid_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size()));
    return;
  }
  nlohmann::detail::serializer<nlohmann::json> dump(nlohmann::detail::output_adapter<char>(out), ' ',
                                                    nlohmann::json::error_handler_t::replace);
  dump.dump(nlohmann::json(std::string(s)), false, false, 0);
}

namespace {

// The end of the run of bytes from i that are written as they are.
size_t plain_run(const unsigned char* bytes, size_t i, size_t n) {
  size_t j = skip_plain(bytes, i, n, true);
  while (j < n && bytes[j] >= 0x20 && bytes[j] < 0x80 && bytes[j] != '"' && bytes[j] != '\\') ++j;
  return j;
}

}  // namespace

bool JsonWriter::quoted_if_valid(std::string_view s) {
  static const char* const hex = "0123456789abcdef";
  const size_t start = out.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t j = plain_run(bytes, 0, n);
  if (j == n) {
    // Most texts need no escape: the quotes and the text in one write.
    out.resize(start + n + 2);
    char* to = out.data() + start;
    to[0] = '"';
    if (n) std::memcpy(to + 1, s.data(), n);
    to[n + 1] = '"';
    return true;
  }
  out += '"';
  // j is the end of the plain run that starts at i. The loop's step looks for the next run after
  // each escape or multi-byte character, and i = n yields n, which ends the loop.
  for (size_t i = 0; i < n; j = plain_run(bytes, i, n)) {
    out.append(s.data() + i, j - i);
    if (j == n) break;
    i = j;
    const unsigned char c = bytes[i];
    if (c >= 0x80) {
      const size_t len = utf8_length(bytes + i, n - i);
      if (!len) {
        // Drops the opening quote and all that was copied since, so the caller finds `out` as it
        // was.
        out.resize(start);
        return false;
      }
      out.append(s.data() + i, len);
      i += len;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    ++i;
  }
  out += '"';
  return true;
}

namespace {

// A recursive check of the text's form, value by value.
class DumpedForm {
 public:
  explicit DumpedForm(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())), end_(p_ + text.size()) {}
  // Nothing may follow the value, not even white space, since dump() without indentation writes
  // none.
  bool whole() { return value(0) && p_ == end_; }

 private:
  static constexpr int kMaxDepth = 64;

  bool value(int depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '"':
        return string(false);
      case '{':
        return object(depth);
      case '[':
        return array(depth);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }
  bool word(std::string_view w) {
    if (size_t(end_ - p_) < w.size() || std::string_view(reinterpret_cast<const char*>(p_), w.size()) != w)
      return false;
    p_ += w.size();
    return true;
  }
  bool number() {
    const unsigned char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    const unsigned char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    const ptrdiff_t n = p_ - digits;
    if (n == 0) return false;
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return real(start);
    // Any 18 digits fit an int64_t, so no overflow check is needed; longer numbers are refused
    // even where they would fit.
    if (n > 18) return false;
    if (*digits == '0' && (n > 1 || negative)) return false;  // "-0" is written "0"
    return true;
  }
  // A real is in its written form when it is the shortest text of its value, as dump() writes
  // that value; any other spelling of it ("0.50", "1E+20") is not.
  bool real(const unsigned char* start) {
    while (p_ < end_ &&
           ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E' || *p_ == '+' || *p_ == '-'))
      ++p_;
    const auto* first = reinterpret_cast<const char*>(start);
    const auto* last = reinterpret_cast<const char*>(p_);
    double v = 0;
    // The loop above takes signs, dots and exponents in any order. Here the whole run must read as
    // one number: "1.2.3" stops after "1.2" and is refused.
    const auto [read_to, failure] = std::from_chars(first, last, v);
    if (failure != std::errc() || read_to != last || !std::isfinite(v)) return false;
    char buf[64];
    const char* written = nlohmann::detail::to_chars(buf, buf + sizeof buf, v);
    return std::string_view(buf, size_t(written - buf)) == std::string_view(first, size_t(last - first));
  }
  // A key may hold no escape at all, so that keys compare as their bytes do.
  bool string(bool key) {
    ++p_;
    for (;;) {
      p_ += skip_plain(p_, 0, size_t(end_ - p_), true);
      while (p_ < end_ && *p_ >= 0x20 && *p_ < 0x80 && *p_ != '"' && *p_ != '\\') ++p_;
      if (p_ == end_) return false;
      const unsigned char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c < 0x20) return false;
      if (c == '\\') {
        if (key || end_ - p_ < 2) return false;
        switch (p_[1]) {
          case '"':
          case '\\':
          case 'b':
          case 'f':
          case 'n':
          case 'r':
          case 't':
            p_ += 2;
            continue;
          default:
            return false;
        }
      }
      const size_t len = utf8_length(p_, size_t(end_ - p_));
      if (!len) return false;
      p_ += len;
    }
  }
  bool object(int depth) {
    // Bounds the recursion, so that a long run of opening brackets cannot exhaust the stack; 64
    // nested levels pass and the 65th fails.
    if (depth >= kMaxDepth) return false;
    ++p_;
    if (p_ < end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    std::string_view last;
    for (bool first = true;; first = false) {
      // After a comma only another key will do, so {"a":1,} fails here.
      if (p_ == end_ || *p_ != '"') return false;
      const unsigned char* k = p_;
      if (!string(true)) return false;
      // k stands on the opening quote and p_ just past the closing one: for "ab" they are 4 apart,
      // and 4 - 2 leaves the key's two bytes.
      const std::string_view key(reinterpret_cast<const char*>(k + 1), size_t(p_ - k - 2));
      // Keys must rise strictly in byte order, the order in which nlohmann's default sorted object
      // writes them; a repeated key therefore fails too.
      if (!first && !(last < key)) return false;
      last = key;
      if (p_ == end_ || *p_++ != ':') return false;
      if (!value(depth + 1)) return false;
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }
  bool array(int depth) {
    if (depth >= kMaxDepth) return false;
    ++p_;
    if (p_ < end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      // In "[1,]" the closing bracket reaches number() through value() and fails there for want of
      // a digit, so a trailing comma is refused.
      if (!value(depth + 1)) return false;
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_++ != ',') return false;
    }
  }

  const unsigned char* p_;
  const unsigned char* end_;
};

}  // namespace

bool is_dumped_form(std::string_view text) { return DumpedForm(text).whole(); }

}  // namespace crm
