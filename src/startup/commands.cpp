#include "startup/commands.h"

#include <memory>
#include <string>

#include "log_writer/sink.h"
#include "startup/daemon_logger.h"
#include "startup/startup_internal.h"
#include "supervisor/signal_hub.h"
#include "supervisor/supervisor.h"

namespace quarnel::tools_executor {
namespace {

constexpr std::string_view kReportHeader = "Service Status:\n\n";

// A failed command: one record on daemonLogger and the same text on standard error, standard
// output untouched.
void reportFailure(std::string_view step, const Status& err, const DispatchDeps& deps) {
  if (!err) return;
  DaemonLogger()->ErrErr(step, *err);
  deps.write_stderr(std::string(step) + ": " + err->text() + "\n");
}

void statusReport(service_host::ServiceHost& host, const DispatchDeps& deps) {
  auto [status, err] = host.Status();
  reportFailure("s.Status", err, deps);
  deps.write_stdout(kReportHeader);
  deps.write_stdout(statusLine(status));
}

// A console run beside the running (or starting) service: both will supervise processes of
// their own from the same definitions. A service whose state cannot be read is not mentioned.
void warnIfServiceRuns(service_host::ServiceHost& host, const ServiceConfig& config,
                       const DispatchDeps& deps) {
  if (host.Status().first != service_host::StatusRunning) return;
  deps.write_stderr("warning: the service " + config.Name +
                    " is running; the service and this console run will both supervise their "
                    "own processes\n");
}

// Console runs wait for Ctrl+C or Ctrl+Break through the process's one console control
// handler. The registration stays in place: a later interrupt is taken and dropped rather than
// ending the process while the children are being stopped.
std::function<void()> listenInterrupt() {
  auto queue = std::make_shared<supervisor::SignalQueue>();
  supervisor::Notify(queue, {supervisor::Signal::kInterrupt});
  return [queue] { queue->Wait(); };
}

}  // namespace

std::string_view statusLine(service_host::ServiceStatus status) {
  switch (status) {
    case service_host::StatusRunning:
      return "  [ \x1b[36mRunning\x1b[0m ]\n\n";
    case service_host::StatusStopped:
      return "  [ \x1b[31mStopped\x1b[0m ]\n\n";
    case service_host::StatusUnknown:
      break;
  }
  return "  [ \x1b[31mUnKnown\x1b[0m ]\n\n";
}

void runServiceWith(service_host::Interface& program, const ServiceConfig& config,
                    const DispatchDeps& deps) {
  Result<std::unique_ptr<service_host::ServiceHost>> built = deps.new_host(program, config);
  if (!built) {
    DaemonLogger()->ErrErr("service.New", built.error());
    return;
  }
  service_host::ServiceHost& host = *built.value();

  // Exact, case-sensitive words; any further words are ignored.
  const std::string_view word = deps.args.size() > 1 ? std::string_view(deps.args[1]) : "";
  if (deps.args.size() > 1) {
    if (word == "install") {
      reportFailure("s.Install", host.Install(), deps);
      return;
    }
    if (word == "uninstall") {
      host.Stop().IgnoreError();
      reportFailure("s.Uninstall", host.Uninstall(), deps);
      return;
    }
    if (word == "start") {
      reportFailure("s.Start", host.Start(), deps);
      return;
    }
    if (word == "stop") {
      reportFailure("s.Stop", host.Stop(), deps);
      return;
    }
    if (word == "run") {
      if (!deps.service_mode()) warnIfServiceRuns(host, config, deps);
      if (Status err = host.Run()) DaemonLogger()->ErrErr("s.Run", *err);
      return;
    }
  }
  statusReport(host, deps);
}

void RunService(service_host::Interface& program, const ServiceConfig& config) {
  runServiceWith(
      program, config,
      DispatchDeps{
          .new_host =
              [](service_host::Interface& p, const ServiceConfig& c) {
                service_host::HostOptions options;
                options.listen_interrupt = listenInterrupt;
                options.stop_bound = supervisor::kStopBound;
                return service_host::New(p, c, std::move(options));
              },
          .args = commandLineWords(),
          .service_mode = [] { return service_host::ServiceMode(); },
          .write_stdout = writeStdout,
          .write_stderr =
              [](std::string_view text) { log_writer::StderrSink()->Write(text).IgnoreError(); },
      });
}

}  // namespace quarnel::tools_executor
