// Small text routines on UTF-8 strings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace crm {

// Byte length of the white-space character at s[i] (ASCII or Unicode white space), or 0.
size_t space_len(std::string_view s, size_t i);
// A signed 64-bit integer in decimal.
std::string int_text(int64_t n);

// Trims white space at both ends.
std::string trim(const std::string& s);
// True when the text is empty or white space only, that is when trim would leave nothing.
bool is_blank(std::string_view s);
// The first run of characters that are not white space.
std::string first_word(const std::string& text);
// Full Unicode lower-casing (bytes that are not valid UTF-8 stay as they are).
std::string lower_text(const std::string& s);
// The number of characters (code points) of a UTF-8 text, not its byte length.
size_t char_count(const std::string& s);
// True when the bytes are valid UTF-8.
bool is_valid_utf8(const std::string& s);
// Replaces invalid UTF-8 sequences by U+FFFD.
std::string to_valid_utf8(const unsigned char* p, size_t n);
// The code point of the UTF-8 character at s[i] and its length in bytes; 0 for broken text or
// past the end, cp then holding what was read of the character, if anything.
size_t decode_char(std::string_view s, size_t i, uint32_t& cp);
// Unicode letters, and letters and digits, whatever the process's locale.
bool is_letter(uint32_t cp);
bool is_letter_or_digit(uint32_t cp);

// White space runs become one blank; longer than n characters: cut to n - 1 and "…".
std::string clip_text(const std::string& text, size_t n);
// At most the first n characters, nothing else changed.
std::string clip_chars(const std::string& text, size_t n);
// The first character lower-cased, the rest as it is.
std::string lowercase_first(const std::string& text);

}  // namespace crm
