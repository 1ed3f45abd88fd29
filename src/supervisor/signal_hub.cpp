#include "supervisor/signal_hub.h"

#include <algorithm>
#include <utility>

namespace quarnel::supervisor {

void SignalHub::Notify(std::shared_ptr<SignalQueue> queue, std::initializer_list<Signal> signals) {
  if (!queue) return;
  std::lock_guard lock(mu_);
  if (settled_) queue->Close();
  auto it = std::find_if(registrations_.begin(), registrations_.end(),
                         [&](const Registration& r) { return r.queue == queue; });
  if (it == registrations_.end()) {
    registrations_.push_back({std::move(queue)});
    it = registrations_.end() - 1;
  }
  for (Signal s : signals) {
    (s == Signal::kInterrupt ? it->interrupt : it->terminate) = true;
  }
}

void SignalHub::Stop(const std::shared_ptr<SignalQueue>& queue) {
  std::lock_guard lock(mu_);
  std::erase_if(registrations_, [&](const Registration& r) { return r.queue == queue; });
}

bool SignalHub::Deliver(Signal s) {
  std::lock_guard lock(mu_);
  bool wanted = false;
  for (const Registration& r : registrations_) {
    if (s == Signal::kInterrupt ? r.interrupt : r.terminate) {
      wanted = true;
      r.queue->Offer(s);  // a full queue drops it
    }
  }
  return wanted;
}

void SignalHub::Settle() {
  {
    std::lock_guard lock(mu_);
    settled_ = true;
    for (const Registration& r : registrations_) r.queue->Close();
  }
  settled_cv_.notify_all();
}

void SignalHub::WaitSettled() {
  std::unique_lock lock(mu_);
  settled_cv_.wait(lock, [&] { return settled_; });
}

void Notify(std::shared_ptr<SignalQueue> queue, std::initializer_list<Signal> signals) {
  SystemSignals().Notify(std::move(queue), signals);
}

std::optional<Signal> SignalForConsoleEvent(std::uint32_t event) {
  switch (event) {
    case 0:  // CTRL_C_EVENT
    case 1:  // CTRL_BREAK_EVENT
      return Signal::kInterrupt;
    case 2:  // CTRL_CLOSE_EVENT
    case 5:  // CTRL_LOGOFF_EVENT
    case 6:  // CTRL_SHUTDOWN_EVENT
      return Signal::kTerminate;
    default:
      return std::nullopt;
  }
}

bool HandleConsoleEvent(SignalHub& hub, std::uint32_t event, bool service_mode) {
  constexpr std::uint32_t kLogoff = 5;  // CTRL_LOGOFF_EVENT
  // The service has no console: a Ctrl+C or Ctrl+Break it gets is one that it sent to a tree
  // from within itself, as it attached to the tree's console.
  if (service_mode && (event == kLogoff || SignalForConsoleEvent(event) == Signal::kInterrupt)) {
    return true;
  }
  const std::optional<Signal> s = SignalForConsoleEvent(event);
  if (!s) return false;
  if (!hub.Deliver(*s)) return false;
  // Returning from a Terminate lets the system end the process: not before the stop is done.
  if (*s == Signal::kTerminate) hub.WaitSettled();
  return true;
}

}  // namespace quarnel::supervisor
