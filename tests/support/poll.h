// Bounded polling for tests: a condition is checked until it holds or its bound has passed, so
// that no test waits on a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace quarnel::test {

// Checks pred every `every` until it holds or `bound` has passed; returns whether it held.
template <class Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound = std::chrono::seconds(20),
                std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace quarnel::test
