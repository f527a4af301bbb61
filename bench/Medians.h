// The median wall time of each benchmark of a run, kept by name so that a whole can be set beside
// its parts measured in the same run, and the goal line printed with it.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qab {
namespace bench {

using BenchClock = std::chrono::steady_clock;

inline double Milliseconds(BenchClock::time_point start, BenchClock::time_point stop) {
  return std::chrono::duration<double, std::milli>(stop - start).count();
}

// Median of the times in ms; 0 for none.
inline double MedianOf(std::vector<double> times) {
  if (times.empty()) return 0;
  std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
  return times[times.size() / 2];
}

// Medians in ms by benchmark name, filled by Record.
inline std::map<std::string, double>& Medians() {
  static std::map<std::string, double> medians;
  return medians;
}

// Stores the median of times under name and shows it as the counter median_ms.
inline double Record(benchmark::State& state, const std::string& name,
                     const std::vector<double>& times) {
  const double median = MedianOf(times);
  Medians()[name] = median;
  state.counters["median_ms"] = median;
  return median;
}

// The median of name, or 0 when it was not measured in this run.
inline double MedianFor(const std::string& name) {
  auto it = Medians().find(name);
  return it == Medians().end() ? 0 : it->second;
}

// Sets the label and counters of a whole measured beside parts (sum of the parts' medians, in ms):
// overhead_pct is how much the whole adds to the parts, goal_met 1 when that is at most
// maxOverheadPct. The label says it in words, or asks for the parts when they were not run.
inline void CompareWithParts(benchmark::State& state, double whole, double parts,
                             double maxOverheadPct) {
  if (parts <= 0) {
    state.SetLabel("parts not measured in this run: widen the filter");
    return;
  }
  const double overhead = (whole / parts - 1) * 100;
  const bool met = overhead <= maxOverheadPct;
  state.counters["parts_ms"] = parts;
  state.counters["overhead_pct"] = overhead;
  state.counters["goal_met"] = met ? 1 : 0;
  char label[128];
  std::snprintf(label, sizeof label, "adds %.1f%% to its parts (goal <= %.0f%%): %s", overhead,
                maxOverheadPct, met ? "met" : "NOT met");
  state.SetLabel(label);
}

}  // namespace bench
}  // namespace qab
