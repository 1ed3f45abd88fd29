#include "startup/default_supervisor.h"

#include <utility>

#include "daemon_logger.h"
#include "log_files.h"

namespace quarnel::startup {

supervisor::Supervisor& DefaultSupervisor() {
  static supervisor::Supervisor* const kSupervisor = [] {
    supervisor::SupervisorOptions options;
    options.logger = DaemonLogger();  // installed by Init before the supervisor's first use
    options.open_output_log = OpenOutputLog;
    return new supervisor::Supervisor(std::move(options));  // lives until the process ends
  }();
  return *kSupervisor;
}

}  // namespace quarnel::startup
