/*
 * Turns a fixed key and a block counter into a repeatable stream of 32-bit words, and shapes those
 * words into integers, fractions, yes/no answers and weighted choices. The constructor loads the
 * key; next_u32 hands out the current block word by word and calls refill once its sixteen words
 * are spent; the other draws are built on next_u32. They share one position in one stream, so
 * adding, removing or reordering a draw changes what later ones return.
 */
#include "seed/rng.h"

#include <cmath>

namespace crm::seed {

namespace {

// The fixed seed of every sample build, as two 16-byte halves. Changing it changes
// every sample family, so it never changes.
constexpr uint8_t kSeedLow[16] = {0x4b, 0x65, 0x6c, 0x76, 0x61, 0x72, 0x61, 0x20,
                                  0x41, 0x63, 0x61, 0x64, 0x65, 0x6d, 0x79, 0x21};
constexpr uint8_t kSeedHigh[16] = {0x52, 0x75, 0x76, 0x6f, 0x72, 0x69, 0x7a, 0x6f,
                                   0x64, 0x20, 0x62, 0x72, 0x61, 0x6e, 0x63, 0x68};

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline void quarter(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
  a += b;
  d ^= a;
  d = rotl(d, 16);
  c += d;
  b ^= c;
  b = rotl(b, 12);
  a += b;
  d ^= a;
  d = rotl(d, 8);
  c += d;
  b ^= c;
  b = rotl(b, 7);
}

uint32_t load_le(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

SampleRng::SampleRng() {
  for (int i = 0; i < 4; ++i) {
    key_[i] = load_le(kSeedLow + 4 * i);
    key_[4 + i] = load_le(kSeedHigh + 4 * i);
  }
}

void SampleRng::refill() {
  std::array<uint32_t, 16> in = {0x61707865,
                                 0x3320646e,
                                 0x79622d32,
                                 0x6b206574,
                                 key_[0],
                                 key_[1],
                                 key_[2],
                                 key_[3],
                                 key_[4],
                                 key_[5],
                                 key_[6],
                                 key_[7],
                                 uint32_t(counter_),
                                 uint32_t(counter_ >> 32),
                                 0,
                                 0};
  std::array<uint32_t, 16> x = in;
  for (int round = 0; round < 12; round += 2) {
    quarter(x[0], x[4], x[8], x[12]);
    quarter(x[1], x[5], x[9], x[13]);
    quarter(x[2], x[6], x[10], x[14]);
    quarter(x[3], x[7], x[11], x[15]);
    quarter(x[0], x[5], x[10], x[15]);
    quarter(x[1], x[6], x[11], x[12]);
    quarter(x[2], x[7], x[8], x[13]);
    quarter(x[3], x[4], x[9], x[14]);
  }
  for (int i = 0; i < 16; ++i) block_[i] = x[i] + in[i];
  ++counter_;
  pos_ = 0;
}

uint32_t SampleRng::next_u32() {
  if (pos_ >= 16) refill();
  return block_[pos_++];
}

uint64_t SampleRng::next_u64() {
  // Two statements fix the order; within one expression the compiler could evaluate either call
  // first and swap the halves.
  const uint64_t low = next_u32();
  const uint64_t high = next_u32();
  return high << 32 | low;
}

int64_t SampleRng::uniform(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  const uint64_t range = uint64_t(hi) - uint64_t(lo) + 1;  // 0 stands for the whole 64-bit range
  if (range == 0) return int64_t(next_u64());
  if (range <= 0xffffffffull) {
    // Widening multiply; reject the few low products that would favour small values.
    const uint32_t r = uint32_t(range);
    // Equals 2^32 mod r. For r = 10 it is 6, so a product whose low half is 0 to 5 is redrawn.
    const uint32_t zone = uint32_t(-r) % r;
    for (;;) {
      const uint64_t m = uint64_t(next_u32()) * r;
      if (uint32_t(m) >= zone) return lo + int64_t(m >> 32);
    }
  }
  const uint64_t zone = (0 - range) % range;
  for (;;) {
    const unsigned __int128 m = (unsigned __int128)next_u64() * range;
    // Added as unsigned because the offset can exceed the int64_t range, for example when lo is
    // its minimum.
    if (uint64_t(m) >= zone) return int64_t(uint64_t(lo) + uint64_t(m >> 64));
  }
}

size_t SampleRng::below(size_t n) { return size_t(uniform(0, int64_t(n) - 1)); }

bool SampleRng::chance(double p) {
  // Drawn before p is looked at, so a call uses two words whatever p is. NaN fails p > 0 and gives
  // false.
  const uint64_t x = next_u64();
  if (!(p > 0)) return false;
  if (p >= 1) return true;
  const long double threshold = (long double)p * 18446744073709551616.0L;
  return (long double)x < threshold;
}

// The shift leaves 53 bits, which a double holds exactly, so the result cannot round up to 1.
double SampleRng::unit() { return double(next_u64() >> 11) * 0x1.0p-53; }

double SampleRng::real(double lo, double hi) { return lo + (hi - lo) * unit(); }

size_t SampleRng::weighted(const std::vector<uint32_t>& weights) {
  uint64_t total = 0;
  for (uint32_t w : weights) total += w;
  // A zero total makes this uniform(0, 0), which returns 0 without drawing; no running sum exceeds
  // it, so the last index is returned. With weights {2, 0, 3}, draws 0 and 1 give index 0, draws 2
  // to 4 give index 2.
  const uint64_t draw = uint64_t(uniform(0, int64_t(total == 0 ? 1 : total) - 1));
  uint64_t running = 0;
  for (size_t i = 0; i < weights.size(); ++i) {
    running += weights[i];
    if (running > draw) return i;
  }
  return weights.empty() ? 0 : weights.size() - 1;
}

}  // namespace crm::seed
