#include "program.h"

#include <cstdint>
#include <exception>
#include <string>
#include <system_error>
#include <vector>

#include "common/exception.h"
#include "startup/default_supervisor.h"
#include "supervisor/signal_hub.h"

namespace quarnel::app {

Program::~Program() {
  if (supervisor_thread_.joinable()) EndSupervision().IgnoreError();
}

Status Program::Start(service_host::ServiceHost& host) {
  try {
    supervisor_thread_ = std::jthread([&host] { startup::SuperviseDaemon(host); });
  } catch (const std::system_error& e) {
    return Error::FromSystemError("starting the supervisor: ", e);
  } catch (...) {  // std::bad_alloc
    return Error("starting the supervisor: " + CurrentExceptionText());
  }
  return Ok();
}

Status Program::Stop(service_host::ServiceHost&) { return EndSupervision(); }

std::chrono::milliseconds Program::StopStepLeft() const {
  return startup::DefaultSupervisor().StopStepLeft();
}

Status Program::EndSupervision() {
  Status stopped = startup::DefaultSupervisor().Stop();
  // The stop is done: Supervise's wait for a signal ends without one, and so does a console
  // handler's wait after a Terminate; the thread then ends.
  supervisor::SystemSignals().Settle();
  if (supervisor_thread_.joinable()) supervisor_thread_.join();
  return stopped;
}

}  // namespace quarnel::app
