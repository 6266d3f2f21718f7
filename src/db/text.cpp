/*
 * Walks UTF-8 bytes to trim, split, clip, lower-case, classify and repair text. Two routines carry
 * most of it: space_len recognises white space by its bytes, and decode_utf8 checks one sequence
 * and yields its code point. Callers step forward by the length returned; 0 means no white space
 * or broken text, so a loop must then stop or move on by itself. Offsets are in bytes, while the
 * limits of the clipping routines count characters. The one shared state is a locale handle, made
 * on first use by lower_text or the letter tests.
 */
#include "db/text.h"

#include <cstdint>
#include <cwctype>

#include <locale.h>

namespace crm {

// The caller keeps i below s.size(), since s[i] is read unchecked. Later bytes go through at(),
// which gives 0 past the end, so a sequence cut off there matches nothing.
size_t space_len(std::string_view s, size_t i) {
  const unsigned char c = s[i];
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](size_t k) -> unsigned char { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;
  // Under the prefix E2 80: the spaces U+2000 to U+200A, the line and paragraph separators U+2028
  // and U+2029, and the narrow no-break space U+202F.
  if (c == 0xE2 && at(1) == 0x80 &&
      ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;
  return 0;
}

std::string int_text(int64_t n) { return std::to_string(n); }

std::string trim(const std::string& s) {
  size_t b = 0;
  while (b < s.size()) {
    const size_t n = space_len(s, b);
    if (!n) break;
    b += n;
  }
  size_t e = s.size();
  while (e > b) {
    size_t k = e - 1;  // step back to the start of the last character
    while (k > b && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    const size_t n = space_len(s, k);
    // The white space must end exactly at e. In a blank followed by a stray byte 0x80, k steps
    // back to the blank and n is 1, but k + 1 is not e, so both bytes stay.
    if (n == 0 || k + n != e) break;
    e = k;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const size_t n = space_len(s, i);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string first_word(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = space_len(text, i);
    if (!n) break;
    i += n;
  }
  // Going byte by byte cannot split a character: continuation bytes (0x80 to 0xBF) begin none of
  // the patterns in space_len, so it gives 0 inside one.
  size_t j = i;
  while (j < text.size() && space_len(text, j) == 0) ++j;
  return text.substr(i, j - i);
}

namespace {
// Length of the valid UTF-8 sequence at p[i] and its code point, or 0; then cp holds what was
// read of it (nothing for a byte that begins no sequence).
size_t decode_utf8(const unsigned char* p, size_t n, size_t i, uint32_t& cp) {
  const unsigned char c = p[i];
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  size_t len = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else return 0;
  if (i + len > n) return 0;
  // Each continuation byte adds six bits: for C3 A9, cp starts as 3 and becomes (3 << 6) | 0x29 =
  // 0xE9.
  for (size_t k = 1; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // Refuses code points written longer than needed (C0 80 would give 0 in two bytes), values above
  // U+10FFFF and the surrogates, none of which is valid UTF-8.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return len;
}

size_t utf8_seq(const unsigned char* p, size_t n, size_t i) {
  uint32_t cp = 0;
  return decode_utf8(p, n, i, cp);
}

// Bytes of the character at s[i]: a whole UTF-8 sequence, or one byte of broken text.
size_t char_len(std::string_view s, size_t i) {
  const size_t n = utf8_seq(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i);
  return n ? n : 1;
}

// Byte offset just past the first n characters.
size_t prefix_bytes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += char_len(s, i);
  return i;
}
}  // namespace

namespace {
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The C library's case table for all of Unicode, independent of the process's locale.
locale_t unicode_ctype() {
  // Made once and kept for the life of the process. newlocale gives null on failure, so users of
  // the handle test it first.
  static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}
}  // namespace

std::string lower_text(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const locale_t loc = unicode_ctype();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    uint32_t cp = 0;
    const size_t len = decode_utf8(p, s.size(), i, cp);
    if (!len) {
      out.push_back(s[i++]);
      continue;
    }
    i += len;
    if (cp == 0x130) {  // capital I with dot lower-cases to i and a combining dot
      out += "i\xCC\x87";
      continue;
    }
    uint32_t lower = cp;
    // ASCII needs no locale. Without one, other characters keep their case. The result is encoded
    // anew, as the lower-case form may take a different number of bytes.
    if (cp < 0x80) lower = (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
    else if (loc) lower = static_cast<uint32_t>(towlower_l(static_cast<wint_t>(cp), loc));
    append_utf8(out, lower);
  }
  return out;
}

// Counts the bytes that are not continuation bytes, without validating. On broken text this can
// differ from stepping with char_len, which counts a stray continuation byte as one character.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool is_valid_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const size_t len = utf8_seq(p, s.size(), i);
    if (!len) return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(const unsigned char* p, size_t n) {
  // Nearly every stored text is valid already: then it is copied whole.
  size_t valid = 0;
  while (valid < n && p[valid] < 0x80) ++valid;  // plain ASCII needs no decoding
  while (valid < n) {
    const size_t len = utf8_seq(p, n, valid);
    if (!len) break;
    valid += len;
  }
  if (valid == n) return std::string(reinterpret_cast<const char*>(p), n);
  std::string out;
  out.reserve(n);
  for (size_t i = 0; i < n;) {
    const size_t len = utf8_seq(p, n, i);
    if (len) {
      out.append(reinterpret_cast<const char*>(p + i), len);
      i += len;
    } else {
      // One mark for each byte that starts no valid sequence, so the cut-off pair E2 82 becomes
      // two marks. Decoding resumes at the very next byte, and a valid character after the damage
      // is kept.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// Past the end cp is left untouched, so a caller should look at the length before using it.
size_t decode_char(std::string_view s, size_t i, uint32_t& cp) {
  return i < s.size() ? decode_utf8(reinterpret_cast<const unsigned char*>(s.data()), s.size(), i, cp) : 0;
}

bool is_letter(uint32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  const locale_t loc = unicode_ctype();
  return loc && iswalpha_l(static_cast<wint_t>(cp), loc);
}

bool is_letter_or_digit(uint32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || is_letter(cp);
  const locale_t loc = unicode_ctype();
  return loc && iswalnum_l(static_cast<wint_t>(cp), loc);
}

std::string clip_text(const std::string& text, size_t n) {
  std::string joined;
  joined.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    if (const size_t w = space_len(text, i)) {
      i += w;
      continue;
    }
    size_t j = i;
    while (j < text.size() && space_len(text, j) == 0) j += char_len(text, j);
    if (!joined.empty()) joined.push_back(' ');
    joined.append(text, i, j - i);
    i = j;
  }
  if (char_count(joined) <= n) return joined;
  // With n = 7, "hello  world" is first joined to "hello world", cut to "hello " and stripped of
  // its blank, giving "hello…". Zero is handled apart because n - 1 would wrap round to a huge
  // size.
  std::string cut = n == 0 ? std::string() : joined.substr(0, prefix_bytes(joined, n - 1));
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  return cut + "\u2026";
}

std::string clip_chars(const std::string& text, size_t n) { return text.substr(0, prefix_bytes(text, n)); }

std::string lowercase_first(const std::string& text) {
  if (text.empty()) return text;
  const size_t n = char_len(text, 0);
  // Takes the first character by its whole byte length, as lower_text leaves the bytes of a split
  // sequence unchanged.
  return lower_text(text.substr(0, n)) + text.substr(n);
}

}  // namespace crm
