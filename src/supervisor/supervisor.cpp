// The supervisor's side that other threads call: the stop's request and wait, and what the loop
// published.
#include "supervisor/supervisor.h"

#include <algorithm>
#include <utility>

#include "common/exception.h"
#include "definitions/executable_directory.h"
#include "definitions/loader.h"
#include "log/discard.h"
#include "loop.h"

namespace quarnel::supervisor {

Supervisor::Supervisor(SupervisorOptions options) : options_(std::move(options)) {
  // Filled in before the default loader below, which copies this pointer and dereferences it on
  // each load.
  if (!options_.logger) options_.logger = log::DiscardLogger();
  if (!options_.load_definition) {
    options_.load_definition = [logger = options_.logger](std::string_view name) {
      return definitions::LoadDefinition(name, *logger);
    };
  }
  if (!options_.definition_file) {
    options_.definition_file = [](std::string_view name) {
      Result<std::string> dir = definitions::ExecutableDirectory();
      // Without the executable's directory, the bare name stands in for the path.
      return dir.ok() ? definitions::DefinitionFilePath(dir.value(), name) : std::string(name);
    };
  }
  if (options_.signals == nullptr) options_.signals = &SystemSignals();
  if (!options_.launcher) options_.launcher = SystemProcessLauncher();
  // A failed port does not fail construction: port_ stays null and the error is kept for Supervise
  // to log.
  Result<std::shared_ptr<process::EventPort>> port = process::EventPort::Create();
  if (port.ok()) {
    port_ = std::move(port.value());
  } else {
    port_error_ = port.error();
  }
  // With no budgets the bound is flush_bound alone, so StopBound() has an answer before any loop
  // runs. The qualifier selects the free function over the member of the same name.
  published_.stop_bound = supervisor::StopBound({}, options_.limits);
}

// Blocks until a running loop has finished, since the loop uses this object.
Supervisor::~Supervisor() { Stop().IgnoreError(); }

void Supervisor::Supervise(const std::vector<std::string>& names, StopBoundKnown stop_bound_known) {
  if (!port_) {
    // Nothing could ever be watched: nothing is started.
    options_.logger->ErrErr("supervise", *port_error_);
    return;
  }
  try {
    Loop loop(*this, port_, std::move(stop_bound_known));
    loop.Run(names);
  } catch (...) {
    // The loop could not even be set up (no memory left): whatever it started ends with its
    // jobs as it is destroyed.
    const std::string what = CurrentExceptionText();
    options_.logger->Error("supervisor: " + what);
    // Unwinding has already destroyed the Loop here. Publishing the end releases a Stop blocked on
    // changed_, which would otherwise wait forever.
    std::lock_guard lock(mu_);
    published_.loop_running = false;
    published_.stop_done = true;
    published_.outcome = Error("the supervision failed: " + what);
    changed_.notify_all();
  }
}

Status Supervisor::Stop() {
  std::unique_lock lock(mu_);
  // Only the first request posts the wake; later or concurrent calls just join the wait and get
  // the same outcome.
  const bool first = !published_.stop_requested;
  published_.stop_requested = true;
  if (!published_.loop_running) return published_.outcome;
  if (first) port_->Post({0, process::PortEventKind::kWake, kWakeStop});
  // The wait releases mu_, so the state it tests can be published meanwhile.
  changed_.wait(lock, [&] { return published_.stop_done || !published_.loop_running; });
  return published_.outcome;
}

std::chrono::milliseconds Supervisor::StopStepLeft() const {
  std::lock_guard lock(mu_);
  if (published_.stop_done || !published_.loop_running) return std::chrono::milliseconds::zero();
  // A default time_point means that no step has a deadline yet: the planned first step is reported
  // before a stop is requested, zero after.
  if (published_.step_deadline == std::chrono::steady_clock::time_point{}) {
    return published_.stop_requested ? std::chrono::milliseconds::zero() : published_.first_step;
  }
  const auto left = published_.step_deadline - std::chrono::steady_clock::now();
  // The cast truncates, so 1.9 ms left reads as 1 ms; a deadline already passed gives zero, not a
  // negative value.
  return std::max(std::chrono::milliseconds::zero(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(left));
}

std::chrono::milliseconds Supervisor::StopBound() const {
  std::lock_guard lock(mu_);
  return published_.stop_bound;
}

}  // namespace quarnel::supervisor
