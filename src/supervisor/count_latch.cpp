/*
 * Keeps a count and a number of holds under one mutex, and wakes all waiters when a change leaves
 * both at zero.
 */
#include "supervisor/count_latch.h"

namespace quarnel::supervisor {

void CountLatch::Add(int n) {
  std::lock_guard lock(mu_);
  count_ += n;
  if (IsZero()) zero_.notify_all();
}

void CountLatch::Done() { Add(-1); }

int CountLatch::count() const {
  std::lock_guard lock(mu_);
  return count_;
}

bool CountLatch::HoldIfPositive() {
  std::lock_guard lock(mu_);
  // Test and increment happen under one lock, so the count cannot drop to zero between them.
  if (count_ <= 0) return false;
  ++holds_;
  return true;
}

void CountLatch::ReleaseHold() {
  std::lock_guard lock(mu_);
  --holds_;
  // With count 0 and one hold left, this release is what wakes the waiters.
  if (IsZero()) zero_.notify_all();
}

void CountLatch::Wait() const {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [&] { return IsZero(); });
}

bool CountLatch::WaitUntil(std::chrono::steady_clock::time_point deadline) const {
  std::unique_lock lock(mu_);
  return zero_.wait_until(lock, deadline, [&] { return IsZero(); });
}

}  // namespace quarnel::supervisor
