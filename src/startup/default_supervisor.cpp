#include "startup/default_supervisor.h"

#include "daemon_logger.h"
#include "definitions/decoder.h"
#include "definitions/definition_file.h"
#include "definitions/executable_directory.h"
#include "definitions/loader.h"
#include "layout_check.h"
#include "log_files.h"
#include "startup/steps.h"

namespace quarnel::startup {
namespace {

supervisor::SupervisorOptions DefaultOptions() {
  supervisor::SupervisorOptions options;
  options.logger = DaemonLogger();  // installed by Init before the supervisor's first use
  options.open_output_log = OpenOutputLog;
  if (Result<std::string> dir = definitions::ExecutableDirectory(); dir.ok()) {
    options.state_file = LogDirectory(dir.value()) + "/quarnel-state.json";
  }
  AddLayoutChecks(options, SystemLayoutCheck());
  // The service has no console of its own: it sends each tree's Ctrl+C from within, where a
  // console run needs the helper, which leaves the run's own console alone.
  process::CommandOptions commands;
  commands.ctrl_c_in_process = service_host::ServiceMode();
  options.launcher = supervisor::CommandLauncher(std::move(commands));
  return options;
}

}  // namespace

const std::vector<std::string>& DefinitionNames() {
  static const std::vector<std::string> kNames{"zookeeper_cfg", "kafka_cfg"};
  return kNames;
}

std::chrono::milliseconds DefinitionsStopBound() {
  const supervisor::SupervisorOptions defaults;
  const Result<std::string> dir = definitions::ExecutableDirectory();
  std::vector<supervisor::StopBudget> budgets;
  for (const std::string& name : DefinitionNames()) {
    definitions::ProcessDefinition cfg;
    if (dir.ok()) {
      Result<std::string> bytes =
          definitions::ReadDefinitionFile(definitions::DefinitionFilePath(dir.value(), name));
      if (bytes.ok()) {
        Result<definitions::ProcessDefinition> decoded =
            definitions::DecodeDefinition(bytes.value());
        if (decoded.ok()) cfg = std::move(decoded).value();
      }
    }
    budgets.push_back(supervisor::BudgetOf(cfg, defaults.graceful_limit));
  }
  return supervisor::StopBound(budgets, defaults.limits);
}

void SuperviseDaemon(service_host::ServiceHost& host) {
  DefaultSupervisor().Supervise(DefinitionNames(), [&host](std::chrono::milliseconds bound) {
    if (Status renewed = host.RenewStopBound(bound); !renewed.ok()) {
      DaemonLogger()->ErrErr(kStepRenewStopBound, *renewed);
    }
  });
}

supervisor::Supervisor& DefaultSupervisor() {
  // Destroyed once main has returned, when the program has joined its Supervise, whose loop has
  // dropped every process by then. The daemon's logger, set before this was made, closes after
  // it. Nothing that may still run while the
  // process ends reaches it: the console control handler reaches only SystemSignals(), which
  // is never destroyed.
  static supervisor::Supervisor supervisor(DefaultOptions());
  return supervisor;
}

}  // namespace quarnel::startup
