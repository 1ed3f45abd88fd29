// The supervisor's stop flag.
#pragma once

#include <chrono>
#include <condition_variable>
#include <shared_mutex>

namespace quarnel::tools_executor {

// The stop flag: set once the stop sequence has begun, never cleared again.
class flag {
 public:
  // Sets the flag under the write side of rwLock.
  void enableFlag();
  // The flag's value, read under the read side of rwLock.
  bool isEnabled() const;
  // Blocks until the flag is set (the watcher of a slot without a record waits here).
  void waitEnabled() const;
  // Blocks until the flag is set or `timeout` has passed; the flag's value then.
  bool waitEnabledFor(std::chrono::milliseconds timeout) const;

 private:
  mutable std::shared_mutex rwLock;
  bool enabled_ = false;
  mutable std::condition_variable_any set_;
};

}  // namespace quarnel::tools_executor
