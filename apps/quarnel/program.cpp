#include "program.h"

#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "startup/default_supervisor.h"

namespace quarnel::app {

Status Program::Start(service_host::ServiceHost&) {
  try {
    // The supervisor runs until the process ends; nobody joins it.
    std::thread([this] { Supervise(); }).detach();
  } catch (const std::system_error& e) {
    return Error(std::string("starting the supervisor: ") + e.what(),
                 static_cast<std::uint32_t>(e.code().value()));
  }
  return Ok();
}

Status Program::Stop(service_host::ServiceHost&) {
  startup::DefaultSupervisor().Stop();
  return Ok();
}

std::chrono::milliseconds Program::StopStepLeft() const {
  return startup::DefaultSupervisor().StopStepLeft();
}

void Program::Supervise() {
  startup::DefaultSupervisor().Supervise({"zookeeper_cfg", "kafka_cfg"});
}

}  // namespace quarnel::app
