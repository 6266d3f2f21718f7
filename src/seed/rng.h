// The sample build's only source of randomness: ChaCha with 12 rounds over a fixed key,
// read as a stream of 32-bit words, and the few kinds of draw the builders make from it.
// One generator belongs to one build; not thread-safe.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace crm::seed {

class SampleRng {
 public:
  // The built-in key, block counter 0, stream 0: every build draws the same sequence.
  SampleRng();

  uint32_t next_u32();
  // Two consecutive words, the first as the low half.
  uint64_t next_u64();

  // Uniform in [lo, hi], both ends included; unbiased (rejection, not a remainder).
  int64_t uniform(int64_t lo, int64_t hi);
  // Uniform index below n; n must be above 0.
  size_t below(size_t n);
  // True with probability p: a 64-bit draw read as a fraction of 2^64 lies below p.
  bool chance(double p);
  // Uniform in [0, 1) with 53 bits.
  double unit();
  // Uniform in [lo, hi).
  double real(double lo, double hi);
  // The first entry whose running sum of weights exceeds a uniform draw below their total.
  size_t weighted(const std::vector<uint32_t>& weights);

  template <typename T>
  const T& pick(const std::vector<T>& items) {
    return items[below(items.size())];
  }
  // Fisher-Yates from the last position down to the second.
  template <typename T>
  void shuffle(std::vector<T>& items) {
    for (size_t i = items.size(); i > 1; --i) {
      const size_t j = below(i);
      std::swap(items[i - 1], items[j]);
    }
  }

 private:
  void refill();

  std::array<uint32_t, 8> key_{};
  std::array<uint32_t, 16> block_{};
  uint64_t counter_ = 0;
  size_t pos_ = 16;
};

}  // namespace crm::seed
