#include "startup/commands.h"

#include <memory>
#include <string>

#include "daemon_logger.h"
#include "layout_check.h"
#include "log_writer/sink.h"
#include "startup/default_supervisor.h"
#include "startup/steps.h"
#include "startup_internal.h"
#include "supervisor/signal_hub.h"
#include "supervisor/supervisor.h"

namespace quarnel::startup {
namespace {

constexpr std::string_view kReportHeader = "Service Status:\n\n";

// A failed command: one record on daemon_logger and the same text on standard error, standard
// output untouched.
void ReportFailure(std::string_view step, const Status& err, const DispatchDependencies& deps) {
  if (err.ok()) return;
  DaemonLogger()->ErrErr(step, *err);
  deps.write_stderr(std::string(step) + ": " + err->text() + "\n");
}

void WriteStatusReport(service_host::ServiceHost& host, const DispatchDependencies& deps) {
  auto [status, err] = host.QueryState();
  ReportFailure(kStepQueryState, err, deps);
  deps.write_stdout(kReportHeader);
  deps.write_stdout(StatusReportLine(status));
}

// A console run beside the running (or starting) service: both will supervise processes of
// their own from the same definitions. A service whose state cannot be read is not mentioned.
void WarnIfServiceRuns(service_host::ServiceHost& host, const ServiceConfig& config,
                       const DispatchDependencies& deps) {
  if (host.QueryState().first != service_host::RunState::kRunning) return;
  deps.write_stderr("warning: the service " + config.name +
                    " is running; the service and this console run will both supervise their "
                    "own processes\n");
}

// Console runs wait for Ctrl+C or Ctrl+Break through the process's one console control
// handler. The registration stays in place: a later interrupt is taken and dropped rather than
// ending the process while the children are being stopped. The wait also ends when the hub
// settles: a console close, log-off or shutdown has stopped the supervision, which took it.
std::function<void()> ListenInterrupt() {
  auto queue = std::make_shared<supervisor::SignalQueue>();
  supervisor::Notify(queue, {supervisor::Signal::kInterrupt});
  return [queue] { queue->Wait(); };
}

}  // namespace

std::string_view StatusReportLine(service_host::RunState status) {
  switch (status) {
    case service_host::RunState::kRunning:
      return "  [ \x1b[36mRunning\x1b[0m ]\n\n";
    case service_host::RunState::kStopped:
      return "  [ \x1b[31mStopped\x1b[0m ]\n\n";
    case service_host::RunState::kUnknown:
      break;
  }
  return "  [ \x1b[31mUnKnown\x1b[0m ]\n\n";
}

void DispatchCommandWith(service_host::ServiceProgram& program, const ServiceConfig& config,
                         const DispatchDependencies& deps) {
  Result<std::unique_ptr<service_host::ServiceHost>> built = deps.new_host(program, config);
  if (!built.ok()) {
    DaemonLogger()->ErrErr(kStepNewServiceHost, built.error());
    return;
  }
  service_host::ServiceHost& host = *built.value();

  // Exact, case-sensitive words; any further words are ignored.
  const std::string_view word = deps.args.size() > 1 ? std::string_view(deps.args[1]) : "";
  if (deps.args.size() > 1) {
    if (word == "install") {
      ReportFailure(kStepInstall, host.Install(), deps);
      if (deps.check_layout) deps.check_layout(*DaemonLogger(), deps.write_stderr);
      return;
    }
    if (word == "uninstall") {
      host.Stop().IgnoreError();
      ReportFailure(kStepUninstall, host.Uninstall(), deps);
      return;
    }
    if (word == "start") {
      ReportFailure(kStepStart, host.Start(), deps);
      return;
    }
    if (word == "stop") {
      ReportFailure(kStepStop, host.Stop(), deps);
      return;
    }
    if (word == "run") {
      const bool service_mode = deps.service_mode();
      if (!service_mode) WarnIfServiceRuns(host, config, deps);
      supervisor::InstallConsoleHandler(service_mode);
      if (Status err = host.Run(); !err.ok()) DaemonLogger()->ErrErr(kStepRun, *err);
      return;
    }
  }
  WriteStatusReport(host, deps);
}

void DispatchCommand(service_host::ServiceProgram& program, const ServiceConfig& config) {
  DispatchCommandWith(
      program, config,
      DispatchDependencies{
          .new_host =
              [](service_host::ServiceProgram& p, const ServiceConfig& c) {
                service_host::HostOptions options;
                options.listen_interrupt = ListenInterrupt;
                // Read when install or stop runs, from the definitions as they are then.
                options.stop_bound = DefinitionsStopBound;
                return service_host::New(p, c, std::move(options));
              },
          .args = CommandLineWords(),
          .service_mode = [] { return service_host::ServiceMode(); },
          .write_stdout = WriteStdout,
          .write_stderr =
              [](std::string_view text) { log_writer::StderrSink()->Write(text).IgnoreError(); },
          .check_layout = CheckInstalledLayout,
      });
}

}  // namespace quarnel::startup
