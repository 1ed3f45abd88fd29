// The one queue that the supervisor's loop waits on: every child, its tree, its output copies,
// its Ctrl+C sender and the loop's own callers post what happened here, each under the key that
// its owner gave it. On Windows it is an I/O completion port, so that the jobs of the children
// post their messages to it directly and the loop waits on one kernel object; elsewhere it is a
// queue under a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "common/error.h"

namespace quarnel::process {

enum class PortEventKind : std::uint8_t {
  kWake,         // posted by the port's owner for itself; `value` is the owner's
  kExited,       // the process of `key` has ended
  kTreeEmpty,    // the tree of `key` has no process left (a hint: the count decides)
  kNewProcess,   // a process joined the tree of `key`; `value` is its id
  kOutputEnded,  // one output stream of the process of `key` has ended
  kSent,         // the Ctrl+C sender of `key` has generated the event
  kSenderEnded,  // the Ctrl+C sender of `key` has ended
};

struct PortEvent {
  std::uint64_t key = 0;
  PortEventKind kind = PortEventKind::kWake;
  std::uint32_t value = 0;
  friend bool operator==(const PortEvent&, const PortEvent&) = default;
};

class EventPort {
 public:
  // A new, empty port. Windows: CreateIoCompletionPort's failure.
  static Result<std::shared_ptr<EventPort>> Create();
  ~EventPort();
  EventPort(const EventPort&) = delete;
  EventPort& operator=(const EventPort&) = delete;

  // Queues `event`, from any thread; never blocks.
  void Post(PortEvent event);
  // The oldest event, waiting for one until `deadline` at most; std::nullopt once it has
  // passed (at once for a deadline in the past with nothing queued).
  std::optional<PortEvent> WaitUntil(std::chrono::steady_clock::time_point deadline);

  struct Impl;  // the platform's (event_port_win.cpp, event_port_posix.cpp)
  Impl& impl() { return *impl_; }

 private:
  explicit EventPort(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarnel::process
