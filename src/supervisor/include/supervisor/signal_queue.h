// The signals the daemon reacts to, and the one-slot queue they are delivered into
// (signal_hub.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace quarnel::supervisor {

enum class Signal { kInterrupt, kTerminate };

// A queue of one slot: a buffered channel of capacity one.
class SignalQueue {
 public:
  // Puts s into the slot; false (and s dropped) when the slot is full.
  bool Offer(Signal s);
  // Takes the signal in the slot, waiting for one.
  Signal Wait();
  // Takes the signal in the slot, waiting at most `timeout`.
  std::optional<Signal> WaitFor(std::chrono::milliseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Signal> slot_;
};

}  // namespace quarnel::supervisor
