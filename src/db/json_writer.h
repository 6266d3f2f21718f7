// Compact JSON text written straight into a string, byte for byte as nlohmann's dump() (with
// invalid UTF-8 replaced) writes the same document: for the answers that are written from
// their rows (the lists, the call queue, the reports) instead of built as a tree of values
// first. The caller writes each object's keys once and in ascending byte order, the order a
// JSON object of the tree keeps them in.
// Not thread-safe per object; no shared state.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace crm {

// The length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above), or 0; `left`
// bytes may be read.
inline size_t utf8_length(const unsigned char* p, size_t left) {
  auto in = [&](size_t k, unsigned lo, unsigned hi) { return k < left && p[k] >= lo && p[k] <= hi; };
  const unsigned c = p[0];
  if (c >= 0xC2 && c <= 0xDF) return in(1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(1, 0xA0, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(1, 0x80, 0x9F) && in(2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(1, 0x90, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c >= 0xF1 && c <= 0xF3) return in(1, 0x80, 0xBF) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(1, 0x80, 0x8F) && in(2, 0x80, 0xBF) && in(3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

class JsonWriter {
 public:
  std::string out;

  // '{' or '[' of an object or array, and its end.
  void open(char c) {
    comma();
    out += c;
    fresh_ = true;
  }
  void close(char c) {
    out += c;
    fresh_ = false;
  }
  // The key of the next member; the value follows.
  JsonWriter& key(std::string_view k) {
    comma();
    quoted(k, Invalid::replace_as_dump);
    out += ':';
    fresh_ = true;
    return *this;
  }
  // A key as key() wrote it before (its quotes and colon), with the comma before it already
  // written in (",\"k\":"; none for an object's first member): for the members of many
  // records of one form.
  JsonWriter& written_member(std::string_view member) {
    out += member;
    fresh_ = true;
    return *this;
  }
  // A text; invalid UTF-8 in it is replaced as dump() replaces it.
  void text(std::string_view v) {
    comma();
    quoted(v, Invalid::replace_as_dump);
  }
  // A text read from the database: each byte of an invalid UTF-8 sequence becomes U+FFFD, as
  // the row record reads stored texts (to_valid_utf8).
  void stored_text(std::string_view v) {
    comma();
    quoted(v, Invalid::replace_each_byte);
  }
  void whole(int64_t v);
  void truth(bool v) {
    comma();
    if (v) out.append("true", 4);
    else out.append("false", 5);
  }
  // null when not finite, as dump() writes such a number.
  void real(double v);
  void null() {
    comma();
    out.append("null", 4);
  }
  // A value of a document, as its dump() writes it.
  void value(const nlohmann::json& v);
  // Where the next value begins; it is written without a comma before it, for values kept
  // apart in one buffer (each found by where it begins) rather than listed.
  size_t apart() {
    fresh_ = true;
    return out.size();
  }
  // A value already written as dump() writes it (by another JsonWriter, or is_dumped_form).
  void raw(std::string_view written) {
    comma();
    out += written;
  }

 private:
  enum class Invalid { replace_as_dump, replace_each_byte };
  void comma() {
    if (!fresh_) out += ',';
    fresh_ = false;
  }
  void quoted(std::string_view s, Invalid invalid);
  // False, with nothing written, at the first byte that is not valid UTF-8.
  bool quoted_if_valid(std::string_view s);
  bool fresh_ = true;
};

// True when `text` is exactly what dump() writes for the value it parses to, so that it can be
// written as it is: no white space, keys in ascending order and each once, whole numbers of up
// to 18 digits (not "-0"), reals in the shortest form dump() writes, texts of valid UTF-8 with
// only the escapes dump() writes. Anything else (\u escapes, keys with escapes, nesting deeper
// than 64) answers false, and the caller parses the text and writes the value.
bool is_dumped_form(std::string_view text);

}  // namespace crm
