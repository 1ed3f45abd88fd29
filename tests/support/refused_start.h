// Starts that Wine refused. Under load Wine's CreateProcessW now and then fails with "Internal
// error." (ERROR_INTERNAL_ERROR) and may keep a handle of its own from it. Tests and benchmarks
// try such a start again, a bounded number of times; a refusal that persists is a failure of its
// own, and so is any other.
#pragma once

#include <cstddef>
#include <string_view>

#include "common/error.h"

namespace quarnel::test {

// The most attempts one start gets.
inline constexpr int kStartAttempts = 5;

// The text is that of a start Wine refused ("fork/exec <program>: Internal error.").
inline bool RefusedByWine(std::string_view error_text) {
  return error_text.find("Internal error") != std::string_view::npos;
}
inline bool RefusedByWine(const Status& start) {
  return !start.ok() && RefusedByWine(start->text());
}

// Calls attempt() again while start_of(its result), the start's Status, is a refusal, up to
// kStartAttempts calls in all, and returns the last result. `refused`, when given, counts the
// refused calls that were tried again.
template <class Attempt, class StartOf>
auto RetryRefusedStart(Attempt&& attempt, StartOf&& start_of, std::size_t* refused = nullptr) {
  for (int attempts = 1;; ++attempts) {
    auto result = attempt();
    if (attempts >= kStartAttempts || !RefusedByWine(start_of(result))) return result;
    if (refused != nullptr) ++*refused;
  }
}

}  // namespace quarnel::test
