/*
 * Holds at most one signal between the threads that offer it and those that wait. Offers and
 * closing wake the waiters, then call changed_ with the lock released, so that it may call back
 * into the queue.
 */
#include "supervisor/signal_queue.h"

#include <utility>

namespace quarnel::supervisor {

bool SignalQueue::Offer(Signal s) {
  {
    std::lock_guard lock(mu_);
    if (slot_) return false;
    slot_ = s;
  }
  cv_.notify_one();
  if (changed_) changed_();
  return true;
}

std::optional<Signal> SignalQueue::Wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return slot_.has_value() || closed_; });
  // A signal still held comes out even after closing; empty means closed.
  return std::exchange(slot_, std::nullopt);
}

std::optional<Signal> SignalQueue::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return slot_.has_value() || closed_; });
  return std::exchange(slot_, std::nullopt);
}

void SignalQueue::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  cv_.notify_all();
  if (changed_) changed_();
}

bool SignalQueue::closed() {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace quarnel::supervisor
