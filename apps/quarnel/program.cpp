#include "program.h"

#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "startup/default_supervisor.h"
#include "supervisor/signal_hub.h"

namespace quarnel::app {

Program::~Program() {
  if (supervisor_thread_.joinable()) EndSupervision();
}

Status Program::Start(service_host::ServiceHost&) {
  try {
    supervisor_thread_ = std::jthread([this] { Supervise(); });
  } catch (const std::system_error& e) {
    return Error(std::string("starting the supervisor: ") + e.what(),
                 static_cast<std::uint32_t>(e.code().value()));
  }
  return Ok();
}

Status Program::Stop(service_host::ServiceHost&) {
  EndSupervision();
  return Ok();
}

std::chrono::milliseconds Program::StopStepLeft() const {
  return startup::DefaultSupervisor().StopStepLeft();
}

void Program::Supervise() {
  startup::DefaultSupervisor().Supervise(
      {startup::kDefinitionNames.begin(), startup::kDefinitionNames.end()});
}

void Program::EndSupervision() {
  startup::DefaultSupervisor().Stop();
  // The stop is done: Supervise's wait for a signal ends without one, and so does a console
  // handler's wait after a Terminate; the thread then ends.
  supervisor::SystemSignals().Settle();
  if (supervisor_thread_.joinable()) supervisor_thread_.join();
}

}  // namespace quarnel::app
