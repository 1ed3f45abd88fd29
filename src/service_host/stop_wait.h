// Waiting for a service to reach SERVICE_STOPPED after its stop control was sent, for as long
// as it shows progress.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/error.h"
#include "service_rules.h"

namespace quarnel::service_host {

inline constexpr std::chrono::milliseconds kStopPollInterval{50};

struct StopWaitLimits {
  // The least time without progress that counts as a stall, whatever the wait hint says: the
  // stop time-out (StopTimeout). The stop control may return before the service has reported
  // SERVICE_STOP_PENDING, and until then it shows no progress and a wait hint of 0.
  std::chrono::milliseconds stall_floor{0};
  // The whole wait, counted from the call (StopWaitBound).
  std::chrono::milliseconds bound{0};
  std::chrono::milliseconds poll = kStopPollInterval;
};

// The wait's clock: the steady clock unless a test gives its own.
struct WaitClock {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::steady_clock::time_point)> sleep_until;
};
WaitClock SteadyWaitClock();

// Waits while the last known state is not stopped. `first` is the status that the stop control
// returned; query gives the current one and is called every `poll` (fixed ticks), the first
// time one `poll` after the call. Progress is a check point or a state other than at the poll
// before; the first status counts as progress at the call. The wait ends:
// - with success when the state is stopped;
// - with that error when a query fails;
// - with "the service made no progress for more than N ms: <state>, check point C, wait hint
//   H ms" when, at a poll, the time since the last progress exceeds N, the larger of the wait
//   hint last seen and the stall floor;
// - with "the service did not stop within N ms: <state>, check point C, wait hint H ms" when,
//   at a poll, the bound N has passed.
// Both failures carry ERROR_SERVICE_REQUEST_TIMEOUT and name the status last seen.
Status WaitStopped(const ScmStatus& first, const std::function<Result<ScmStatus>()>& query,
                   const StopWaitLimits& limits, const WaitClock& clock = SteadyWaitClock());

}  // namespace quarnel::service_host
