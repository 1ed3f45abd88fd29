#include "supervisor/stop_flag.h"

namespace quarnel::tools_executor {

void flag::enableFlag() {
  {
    std::unique_lock lock(rwLock);
    enabled_ = true;
  }
  set_.notify_all();
}

bool flag::isEnabled() const {
  std::shared_lock lock(rwLock);
  return enabled_;
}

void flag::waitEnabled() const {
  std::shared_lock lock(rwLock);
  set_.wait(lock, [&] { return enabled_; });
}

bool flag::waitEnabledFor(std::chrono::milliseconds timeout) const {
  std::shared_lock lock(rwLock);
  return set_.wait_for(lock, timeout, [&] { return enabled_; });
}

}  // namespace quarnel::tools_executor
