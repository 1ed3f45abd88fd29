#include "service_host/stop_wait.h"

#include <thread>

namespace quarnel::service_host {

Status WaitStopped(ServiceState first_state, const std::function<Result<ServiceState>()>& query,
                   std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
  using Clock = std::chrono::steady_clock;
  if (poll <= std::chrono::milliseconds::zero()) poll = std::chrono::milliseconds(1);
  const Clock::time_point start = Clock::now();
  // A time-out too large for the clock means "no deadline" in practice.
  const Clock::time_point deadline =
      timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() -
                                                                       start)
          ? Clock::time_point::max()
          : start + timeout;
  Clock::time_point next_poll = start + poll;
  ServiceState state = first_state;
  while (state != ServiceState::kStopped) {
    // Ticks are fixed, as a ticker's: a slow query makes the next one come sooner, never later.
    std::this_thread::sleep_until(std::min(next_poll, deadline));
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    if (now < next_poll) continue;
    while (next_poll <= now) next_poll += poll;
    Result<ServiceState> r = query();
    if (!r) return r.error();
    state = r.value();
  }
  return Ok();
}

}  // namespace quarnel::service_host
