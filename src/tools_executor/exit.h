// The stop flag and the counting latch of the watchers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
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

// A counting latch that can go up as well as down (Go's WaitGroup): any number of threads may
// wait for zero at once. Besides the count it has holds: a hold can only be taken while the
// count is above zero, and keeps the waiters waiting until it is released, without counting
// itself (so holds never keep one another going).
class CountLatch {
 public:
  void Add(int n = 1);
  void Done();
  int count() const;
  // Takes a hold unless the count is zero; true when it took one.
  bool HoldIfPositive();
  void ReleaseHold();
  // Waits for a zero count and no hold.
  void Wait() const;
  // Waits for a zero count and no hold until `deadline`; true once there.
  bool WaitUntil(std::chrono::steady_clock::time_point deadline) const;

 private:
  bool zero() const { return count_ == 0 && holds_ == 0; }
  mutable std::mutex mu_;
  mutable std::condition_variable zero_;
  int count_ = 0;
  int holds_ = 0;
};

}  // namespace quarnel::tools_executor
