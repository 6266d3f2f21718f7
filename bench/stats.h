// Order statistics of latency samples, and the rows the benchmark programs write them in,
// shared by every benchmark. A duration in a row is in microseconds (`p50_us`, `runs_us`), the
// one unit of duration of the in-process figures' JSON.
#pragma once
#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace crm::bench {

// The q-quantile (0..1) by the nearest-rank rule; 0 for no samples.
inline double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
  rank = std::clamp<size_t>(rank, 1, v.size());
  return v[rank - 1];
}

// Microseconds of each of n runs of fn, after one untimed run that warms the caches.
inline std::vector<double> repeat(int n, const std::function<void()>& fn) {
  fn();
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  return out;
}

// The median and 95th percentile of samples in µs, with their count.
inline nlohmann::json timing_us(const std::vector<double>& samples_us) {
  return {{"n", samples_us.size()}, {"p50_us", quantile(samples_us, 0.5)}, {"p95_us", quantile(samples_us, 0.95)}};
}

// The same with every sample, for figures of a few runs each.
inline nlohmann::json runs_us(const std::vector<double>& samples_us) {
  nlohmann::json out = timing_us(samples_us);
  out["runs_us"] = samples_us;
  return out;
}

// One row of a section: the figure's name, the workspace it ran on, its timing, the goal's
// text, and whether the median met `goal_us` (left out for a figure without a goal).
inline nlohmann::json figure(const std::string& name, const std::string& ws, const std::vector<double>& samples_us,
                             const std::string& goal = "", std::optional<double> goal_us = std::nullopt) {
  nlohmann::json row = timing_us(samples_us);
  row["figure"] = name;
  row["ws"] = ws;
  row["goal"] = goal;
  if (goal_us) row["ok"] = quantile(samples_us, 0.5) < *goal_us;
  return row;
}

}  // namespace crm::bench
