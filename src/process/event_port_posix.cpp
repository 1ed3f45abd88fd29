// Native builds: the port is a queue under a lock, which the supervisor's tests post to.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "process/event_port.h"

namespace quarnel::process {

struct EventPort::Impl {
  std::mutex mu;
  std::condition_variable posted;
  std::deque<PortEvent> queue;
};

EventPort::EventPort(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
EventPort::~EventPort() = default;

Result<std::shared_ptr<EventPort>> EventPort::Create() {
  return std::shared_ptr<EventPort>(new EventPort(std::make_unique<Impl>()));
}

void EventPort::Post(PortEvent event) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->queue.push_back(event);
  }
  impl_->posted.notify_one();
}

std::optional<PortEvent> EventPort::WaitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(impl_->mu);
  const auto queued = [&] { return !impl_->queue.empty(); };
  if (deadline == std::chrono::steady_clock::time_point::max()) {
    impl_->posted.wait(lock, queued);  // a deadline this far would overflow the clock's wait
  } else if (!impl_->posted.wait_until(lock, deadline, queued)) {
    return std::nullopt;
  }
  const PortEvent event = impl_->queue.front();
  impl_->queue.pop_front();
  return event;
}

}  // namespace quarnel::process
