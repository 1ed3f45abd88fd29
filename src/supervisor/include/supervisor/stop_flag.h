// The supervisor's stop flag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <shared_mutex>

namespace quarnel::supervisor {

// The stop flag: set once the stop sequence has begun, never cleared again.
class StopFlag {
 public:
  // Sets the flag under the write side of mu_.
  void Set();
  // The flag's value, read under the read side of mu_.
  bool IsSet() const;
  // Blocks until the flag is set (the watcher of a slot without a record waits here).
  void Wait() const;
  // Blocks until the flag is set or `timeout` has passed; the flag's value then.
  bool WaitFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::shared_mutex mu_;
  bool set_ = false;
  mutable std::condition_variable_any set_changed_;
};

}  // namespace quarnel::supervisor
