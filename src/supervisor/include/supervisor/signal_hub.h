// Signals the daemon reacts to, in the manner of Go's os/signal: a caller registers a one-slot
// queue for some signals; a delivery offers the signal to every queue registered for it and is
// dropped by a queue that is already full.
//
// There is one system hub per process, SystemSignals(). On Windows it is fed by the one console
// control handler of the process (installed by InstallConsoleHandler, or else the first time
// SystemSignals() is used, as for a console run): Ctrl+C and
// Ctrl+Break become Interrupt, console close, log-off and shutdown become Terminate, except that
// under the service manager a log-off is ignored (it says nothing of who logged off, and the
// service's own stop and shutdown controls stop it). An event nobody registered for is passed
// on to the next handler. A handler that delivered a Terminate returns only once the hub has
// settled (the supervision that took it has stopped), so the system, which ends the process
// when the handler returns, waits while the stop sequence runs; every later event's handler
// returns as soon as the hub has settled too, so none is left blocked. Settling also closes every
// queue registered on the hub, before or after: whoever still waits for a signal to start a stop
// stops waiting, as that stop has been done.
//
// Tests build hubs of their own (one per supervisor) or Deliver() to the system hub as if the
// event came from the system.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "supervisor/signal_queue.h"

namespace quarnel::supervisor {

class SignalHub {
 public:
  // Registers `queue` for `signals` (added to what it was registered for before); closes it
  // when the hub has settled.
  void Notify(std::shared_ptr<SignalQueue> queue, std::initializer_list<Signal> signals);
  // Removes every registration of `queue`.
  void Stop(const std::shared_ptr<SignalQueue>& queue);
  // Offers s to every queue registered for it. True when at least one queue wants s (whether or
  // not its slot had room), false when nobody registered for it.
  bool Deliver(Signal s);
  // Marks the hub settled: what its signals asked for has been done (the supervision has
  // stopped). Closes every queue registered, and every one registered later. Never undone.
  void Settle();
  // Waits until the hub is settled.
  void WaitSettled();

 private:
  struct Registration {
    std::shared_ptr<SignalQueue> queue;
    bool interrupt = false;
    bool terminate = false;
  };
  std::mutex mu_;
  std::vector<Registration> registrations_;
  std::condition_variable settled_cv_;
  bool settled_ = false;
};

// Installs the console control handler, once per process, for a process that the service
// manager started (`service_mode`) or not. Later calls change nothing.
void InstallConsoleHandler(bool service_mode);

// The process-wide hub that the system's events are delivered to.
SignalHub& SystemSignals();

// SystemSignals().Notify.
void Notify(std::shared_ptr<SignalQueue> queue, std::initializer_list<Signal> signals);

// The signal a console control event stands for (CTRL_C_EVENT 0 and CTRL_BREAK_EVENT 1:
// Interrupt; CTRL_CLOSE_EVENT 2, CTRL_LOGOFF_EVENT 5, CTRL_SHUTDOWN_EVENT 6: Terminate);
// std::nullopt for any other event.
std::optional<Signal> SignalForConsoleEvent(std::uint32_t event);

// The console control handler's work for one event, delivered to `hub`; `service_mode`: the
// service manager started the process. Returns whether the event was handled: true for a
// log-off, a Ctrl+C or a Ctrl+Break under the service manager (ignored: nothing is delivered;
// the service has no console, and its Ctrl+Cs are the ones it sends its trees from within) and
// for a delivered Interrupt; for a delivered Terminate, true once the hub has settled; false for an
// event without a signal or one nobody registered for (passed on to the next handler).
bool HandleConsoleEvent(SignalHub& hub, std::uint32_t event, bool service_mode);

}  // namespace quarnel::supervisor
