// What this library's own tests read of a Supervisor, beyond its interface. For those tests
// only.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "slot.h"
#include "supervisor/launched_process.h"
#include "supervisor/stop_flag.h"
#include "supervisor/supervisor.h"

namespace quarnel::supervisor {

class SupervisorPeer {
 public:
  // The current stop flag.
  static std::shared_ptr<StopFlag> CurrentStopFlag(const Supervisor& supervisor) {
    return supervisor.stop_flag();
  }
  // The watchers not yet ended, plus a launch loop in progress.
  static int ActiveCount(const Supervisor& supervisor) { return supervisor.watcher_count_.count(); }
  // The current record of slot i (null for an empty slot or one not yet created).
  static std::shared_ptr<LaunchedProcess> CurrentRecord(const Supervisor& supervisor,
                                                        std::size_t i) {
    std::lock_guard lock(supervisor.slots_mu_);
    return i < supervisor.slots_.size() ? supervisor.slots_[i]->record : nullptr;
  }
};

}  // namespace quarnel::supervisor
