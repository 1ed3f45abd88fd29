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
  if (status) {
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

}  // namespace quarnel::bench
