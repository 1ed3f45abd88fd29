#include "startup/default_supervisor.h"

#include "daemon_logger.h"
#include "log_files.h"

namespace quarnel::startup {
namespace {

supervisor::SupervisorOptions DefaultOptions() {
  supervisor::SupervisorOptions options;
  options.logger = DaemonLogger();  // installed by Init before the supervisor's first use
  options.open_output_log = OpenOutputLog;
  return options;
}

}  // namespace

supervisor::Supervisor& DefaultSupervisor() {
  // Destroyed once main has returned, when the program has joined its Supervise: the watchers'
  // threads are joined, and each output file writes what still waits and closes. The daemon's
  // logger, set before this was made, closes after it. Nothing that may still run while the
  // process ends reaches it: the console control handler reaches only SystemSignals(), which
  // is never destroyed.
  static supervisor::Supervisor supervisor(DefaultOptions());
  return supervisor;
}

}  // namespace quarnel::startup
