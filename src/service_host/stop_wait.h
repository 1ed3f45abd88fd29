// Waiting for a service to reach SERVICE_STOPPED after its stop control was sent.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "common/error.h"
#include "service_host/service_rules.h"

namespace quarnel::service_host {

inline constexpr std::chrono::milliseconds kStopPollInterval{50};

// Waits while the last known state is not stopped. first_state is the state that the stop
// control returned; query gives the current state and is called every `poll`, the first time
// one `poll` after the call. The wait ends when the state is stopped or `timeout` (counted from
// the call) has passed, both with success, or when a query fails, with that error.
Status WaitStopped(ServiceState first_state, const std::function<Result<ServiceState>()>& query,
                   std::chrono::milliseconds timeout,
                   std::chrono::milliseconds poll = kStopPollInterval);

}  // namespace quarnel::service_host
