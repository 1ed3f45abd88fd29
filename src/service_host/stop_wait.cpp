#include "service_host/stop_wait.h"

#include <thread>

#include "service_host/service_rules.h"

namespace quarnel::service_host {

Status WaitStopped(std::uint32_t first_state, const std::function<Result<std::uint32_t>()>& query,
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
  std::uint32_t state = first_state;
  while (state != kStateStopped) {
    // Ticks are fixed, as a ticker's: a slow query makes the next one come sooner, never later.
    std::this_thread::sleep_until(std::min(next_poll, deadline));
    const Clock::time_point now = Clock::now();
    if (now >= deadline) break;
    if (now < next_poll) continue;
    while (next_poll <= now) next_poll += poll;
    Result<std::uint32_t> r = query();
    if (!r) return r.error();
    state = r.value();
  }
  return Ok();
}

}  // namespace quarnel::service_host
