// A tiny benchmark harness for the Windows build, where Google Benchmark is not available:
// time a callable, summarise samples, print one line per figure and ratios against a baseline
// measured in the same run.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <numeric>
#include <optional>
#include <vector>

#include "common/error.h"
#include "refused_start.h"

namespace quarnel::bench {

struct Summary {
  double median_ms = 0;
  double min_ms = 0;
  double mean_ms = 0;
  std::size_t samples = 0;
};

// Milliseconds one call of f takes.
template <class F>
double TimeMs(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// Milliseconds of one call of launch(), which starts a process and returns the Status of that
// start (and of whatever it waits for). A start that Wine refused is tried again
// (refused_start.h), counted in `refused`, and only the attempt that counts is timed; a failure
// gives std::nullopt and is printed on standard error.
template <class Launch>
std::optional<double> TimeLaunchMs(Launch&& launch, std::size_t* refused = nullptr) {
  double ms = 0;
  const Status status = test::RetryRefusedStart(
      [&] {
        Status attempt;
        ms = TimeMs([&] { attempt = launch(); });
        return attempt;
      },
      [](const Status& attempt) -> const Status& { return attempt; }, refused);
  if (!status.ok()) {
    std::fprintf(stderr, "a launch failed: %s\n", status->text().c_str());
    return std::nullopt;
  }
  return ms;
}

inline Summary Summarize(std::vector<double> ms) {
  Summary s;
  if (ms.empty()) return s;
  std::sort(ms.begin(), ms.end());
  s.samples = ms.size();
  s.min_ms = ms.front();
  s.median_ms = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  s.mean_ms = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  return s;
}

inline void Print(const char* name, const Summary& s) {
  std::printf("%-44s median %9.3f ms  min %9.3f ms  mean %9.3f ms  (%zu samples)\n", name,
              s.median_ms, s.min_ms, s.mean_ms, s.samples);
}

// Prints subject/baseline of the medians and whether it meets `target` (a ratio bound).
inline void PrintRatio(const char* name, const Summary& subject, const Summary& baseline,
                       double target) {
  const double ratio = baseline.median_ms > 0 ? subject.median_ms / baseline.median_ms : 0;
  std::printf("%-44s ratio %.3f (target <= %.2f: %s)\n", name, ratio, target,
              ratio <= target ? "met" : "NOT met");
}

// Prints the median of the rounds' own ratios subject[i] / baseline[i], with their quartiles,
// and whether the median meets `target` when one is given. A round disturbed by the machine moves
// only its own ratio, where it can move a median of the times of one variant.
inline void PrintRoundRatios(const char* name, const std::vector<double>& subject,
                             const std::vector<double>& baseline, double target = 0) {
  std::vector<double> r;
  for (std::size_t i = 0; i < subject.size() && i < baseline.size(); ++i) {
    if (baseline[i] > 0) r.push_back(subject[i] / baseline[i]);
  }
  if (r.empty()) return;
  std::sort(r.begin(), r.end());
  const auto at = [&](double q) {
    const double pos = q * static_cast<double>(r.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, r.size() - 1);
    return r[lo] + (r[hi] - r[lo]) * (pos - static_cast<double>(lo));
  };
  std::printf("%-44s ratio %.3f (quartiles %.3f..%.3f", name, at(0.5), at(0.25), at(0.75));
  if (target > 0) {
    std::printf("; target <= %.2f: %s", target, at(0.5) <= target ? "met" : "NOT met");
  }
  std::printf(")\n");
}

}  // namespace quarnel::bench
