// An event posted to a port when a kernel object is signaled, for the Windows files of this
// library: a process that ends, a Ctrl+C helper's event.
#pragma once

#include <memory>

#include "common/error.h"
#include "process/event_port.h"
#include "win/windows.h"

namespace quarnel::process {

class PortWait {
 public:
  // Posts `event` to `port` once, when `object` is signaled (at once if it is already). The
  // object must stay open while the registration lasts.
  static Result<std::unique_ptr<PortWait>> Register(HANDLE object, std::shared_ptr<EventPort> port,
                                                    PortEvent event);
  // Ends the registration, waiting for a post in progress.
  ~PortWait();
  PortWait(const PortWait&) = delete;
  PortWait& operator=(const PortWait&) = delete;

 private:
  PortWait(std::shared_ptr<EventPort> port, PortEvent event);
  static VOID CALLBACK Fire(PVOID self, BOOLEAN timed_out);

  std::shared_ptr<EventPort> port_;
  PortEvent event_;
  HANDLE wait_ = nullptr;
};

}  // namespace quarnel::process
