// What this library's own tests read of a Supervisor, beyond its interface. For those tests
// only.
#pragma once

#include <mutex>

#include "supervisor/supervisor.h"

namespace quarnel::supervisor {

class SupervisorPeer {
 public:
  // A Stop has asked for the stop (it then waits for the loop, if one runs).
  static bool StopRequested(const Supervisor& supervisor) {
    std::lock_guard lock(supervisor.mu_);
    return supervisor.published_.stop_requested;
  }
};

}  // namespace quarnel::supervisor
