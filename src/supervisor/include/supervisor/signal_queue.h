// The signals the daemon reacts to, and the one-slot queue they are delivered into
// (signal_hub.h).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace quarnel::supervisor {

enum class Signal { kInterrupt, kTerminate };

// A queue of one slot: a buffered channel of capacity one. Once it is closed, a wait on an empty
// slot returns at once without a signal; a closed queue still takes what is offered, and a wait
// still takes that.
class SignalQueue {
 public:
  SignalQueue() = default;
  // `changed` is called, from the thread that made the change and outside the queue's lock,
  // after each signal it took and when it was closed: a loop that waits on something else
  // learns that there is a signal to take.
  explicit SignalQueue(std::function<void()> changed) : changed_(std::move(changed)) {}

  // Puts s into the slot; false (and s dropped) when the slot is full.
  bool Offer(Signal s);
  // Takes the signal in the slot, waiting for one; std::nullopt once the queue is closed and the
  // slot empty.
  std::optional<Signal> Wait();
  // Takes the signal in the slot, waiting at most `timeout` (no longer once it is closed).
  std::optional<Signal> WaitFor(std::chrono::milliseconds timeout);
  // Whether the queue has been closed.
  bool closed();
  // From now on a wait with an empty slot returns at once. Never undone.
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<Signal> slot_;
  bool closed_ = false;
  const std::function<void()> changed_;
};

}  // namespace quarnel::supervisor
