// Texts read eight bytes at a time, where a whole word of them needs no look of its own: the
// JSON scanner's plain runs, the call review's word counts and lower-casing.
// Pure functions; the caller keeps each read of eight bytes inside its text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace crm {

inline constexpr uint64_t kOnes = 0x0101010101010101ull, kHighs = 0x8080808080808080ull;

inline uint64_t eight_at(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Whether a byte of v is below n (n at most 0x80).
inline bool any_below(uint64_t v, unsigned n) { return ((v - kOnes * n) & ~v & kHighs) != 0; }
inline bool any_equal(uint64_t v, unsigned char c) { return any_below(v ^ (kOnes * c), 1); }

// Where a run of bytes that a JSON string holds as they are, with no control byte, quote or
// backslash (and, with `ascii_only`, no byte above ASCII), may end: the first eight bytes from
// `i` on that hold one of those, or the last eight. A byte loop goes on from there.
inline size_t skip_plain(const unsigned char* p, size_t i, size_t n, bool ascii_only) {
  for (; i + 8 <= n; i += 8) {
    const uint64_t v = eight_at(p + i);
    if ((ascii_only && (v & kHighs)) || any_below(v, 0x20) || any_equal(v, '"') || any_equal(v, '\\')) break;
  }
  return i;
}

}  // namespace crm
