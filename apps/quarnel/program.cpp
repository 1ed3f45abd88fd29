#include "program.h"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "startup/default_supervisor.h"

namespace quarnel::app {

Status program::Start(service_host::ServiceHost&) {
  try {
    // The supervisor runs until the process ends; nobody joins it.
    std::thread([this] { run(); }).detach();
  } catch (const std::system_error& e) {
    return Error(std::string("starting the supervisor: ") + e.what(),
                 static_cast<std::uint32_t>(e.code().value()));
  }
  return Ok();
}

Status program::Stop(service_host::ServiceHost&) {
  tools_executor::DefaultSupervisor().Stop();
  return Ok();
}

std::chrono::milliseconds program::StopStepLeft() const {
  return tools_executor::DefaultSupervisor().StopStepLeft();
}

void program::run() {
  tools_executor::DefaultSupervisor().Supervise({"zookeeper_cfg", "kafka_cfg"});
}

}  // namespace quarnel::app
