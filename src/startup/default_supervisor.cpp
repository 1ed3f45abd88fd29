#include "startup/default_supervisor.h"

#include <utility>

#include "startup/daemon_logger.h"
#include "startup/log_files.h"

namespace quarnel::tools_executor {

supervisor::Supervisor& DefaultSupervisor() {
  static supervisor::Supervisor* const kSupervisor = [] {
    supervisor::SupervisorOptions options;
    options.logger = DaemonLogger();  // installed by Init before the supervisor's first use
    options.open_output_log = openOutputLog;
    return new supervisor::Supervisor(std::move(options));  // lives until the process ends
  }();
  return *kSupervisor;
}

}  // namespace quarnel::tools_executor
