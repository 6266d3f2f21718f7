// Order statistics of latency samples, shared by the benchmark programs.
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>

namespace crm::bench {

// The q-quantile (0..1) by the nearest-rank rule; 0 for no samples.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  rank = std::clamp<size_t>(rank, 1, v.size());
  return v[rank - 1];
}

}  // namespace crm::bench
