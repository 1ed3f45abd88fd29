/*
 * Polls a service's status on fixed ticks until it reads stopped, a query fails or a time limit
 * runs out. A changed status restarts the stall limit, while the overall deadline is set once and
 * never moves. The loop takes its time only from the WaitClock it is given.
 */
#include "stop_wait.h"

#include <algorithm>
#include <string>
#include <thread>

namespace quarnel::service_host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// t + d, or the clock's end when that lies beyond it.
Clock::time_point SaturatedAdd(Clock::time_point t, milliseconds d) {
  if (d <= milliseconds::zero()) return t;
  // Compares d with the room left before adding, since a sum past the clock's end would be signed
  // overflow.
  if (d >= std::chrono::duration_cast<milliseconds>(Clock::time_point::max() - t)) {
    return Clock::time_point::max();
  }
  return t + d;
}

std::string Seen(const ScmStatus& r) {
  return StateName(r.state) + ", check point " + std::to_string(r.check_point) + ", wait hint " +
         std::to_string(r.wait_hint) + " ms";
}

}  // namespace

WaitClock SteadyWaitClock() {
  return {[] { return Clock::now(); },
          [](Clock::time_point t) { std::this_thread::sleep_until(t); }};
}

Status WaitStopped(const ScmStatus& first, const std::function<Result<ScmStatus>()>& query,
                   const StopWaitLimits& limits, const WaitClock& clock) {
  // With a poll of zero the tick loop below would never get past now.
  const milliseconds poll = std::max(limits.poll, milliseconds(1));
  const Clock::time_point start = clock.now();
  const Clock::time_point deadline = SaturatedAdd(start, limits.bound);
  Clock::time_point next_poll = start + poll;
  Clock::time_point last_progress = start;
  ScmStatus last = first;
  while (last.state != ServiceState::kStopped) {
    clock.sleep_until(next_poll);
    Clock::time_point now = clock.now();
    if (now < next_poll) continue;  // woken early
    // Ticks are fixed, as a ticker's: a slow query makes the next one come sooner, never later.
    while (next_poll <= now) next_poll += poll;
    Result<ScmStatus> r = query();
    if (!r.ok()) return r.error();
    const ScmStatus& seen = r.value();
    if (seen.state == ServiceState::kStopped) return Ok();
    // Read again because the query takes time too, and that time counts towards both limits.
    now = clock.now();
    if (seen.check_point != last.check_point || seen.state != last.state) last_progress = now;
    last = seen;
    // Tested after the stopped state, so a service found stopped past the deadline is still a
    // success.
    if (now >= deadline) {
      return Error("the service did not stop within " + std::to_string(limits.bound.count()) +
                       " ms: " + Seen(last),
                   kErrorServiceRequestTimeout);
    }
    // With a floor of 20100 ms, a hint of 3000 gives 20100 and a hint of 30000 gives 30000.
    const milliseconds stall_after = std::max(milliseconds(last.wait_hint), limits.stall_floor);
    if (now - last_progress > stall_after) {
      return Error("the service made no progress for more than " +
                       std::to_string(stall_after.count()) + " ms: " + Seen(last),
                   kErrorServiceRequestTimeout);
    }
  }
  return Ok();
}

}  // namespace quarnel::service_host
