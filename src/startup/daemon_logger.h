// The daemon's logger: written once during start-up (Init) on the entry task before any other
// task starts, and only read afterwards.
#pragma once

#include <memory>

#include "log/discard.h"
#include "log/log.h"

namespace quarnel::startup {

// The file logger pair that every record after start-up goes through. Read it through
// DaemonLogger().
inline std::shared_ptr<log::Logger> daemon_logger;

// The one way to the daemon's logger: daemon_logger, or the discarding logger while none is
// installed (in tests), so that a missing logger never crashes. The caller holds what it got
// for as long as it logs.
inline std::shared_ptr<log::Logger> DaemonLogger() {
  if (std::shared_ptr<log::Logger> logger = daemon_logger) return logger;
  return log::DiscardLogger();
}

}  // namespace quarnel::startup
