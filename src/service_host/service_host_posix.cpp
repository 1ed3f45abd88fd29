// Outside Windows there is no service manager: building a host fails, and a process is never
// in service mode. The portable rules still build and are tested here.
#include "service_host/service_host.h"

namespace quarnel::service_host {

// The options come by value, as the Windows host keeps them; here they are unused.
Result<std::unique_ptr<ServiceHost>> New(ServiceProgram&, const ServiceConfig& config,
                                         // NOLINTNEXTLINE(performance-unnecessary-value-param)
                                         HostOptions) {
  if (config.name.empty()) return Error("the service name is empty");
  return Error("no service system detected");
}

Status DecideMode() { return Ok(); }

bool ServiceMode() { return false; }

}  // namespace quarnel::service_host
