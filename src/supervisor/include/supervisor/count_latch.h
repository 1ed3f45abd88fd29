// The counting latch of the supervisor's watchers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace quarnel::supervisor {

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
  bool IsZero() const { return count_ == 0 && holds_ == 0; }
  mutable std::mutex mu_;
  mutable std::condition_variable zero_;
  int count_ = 0;
  int holds_ = 0;
};

}  // namespace quarnel::supervisor
