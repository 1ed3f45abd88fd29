/*
 * Latches a one-way flag under a shared mutex; waits test the flag itself, so one that starts
 * after Set returns at once.
 */
#include "supervisor/stop_flag.h"

namespace quarnel::supervisor {

void StopFlag::Set() {
  {
    std::unique_lock lock(mu_);
    set_ = true;
  }
  // Notified after unlocking, so woken waiters can take the lock.
  set_changed_.notify_all();
}

bool StopFlag::IsSet() const {
  std::shared_lock lock(mu_);
  return set_;
}

void StopFlag::Wait() const {
  std::shared_lock lock(mu_);
  set_changed_.wait(lock, [&] { return set_; });
}

bool StopFlag::WaitFor(std::chrono::milliseconds timeout) const {
  std::shared_lock lock(mu_);
  return set_changed_.wait_for(lock, timeout, [&] { return set_; });
}

}  // namespace quarnel::supervisor
