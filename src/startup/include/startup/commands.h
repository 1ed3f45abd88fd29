// The command words of the executable: the service host built from the service description,
// and the word that selects what it does (DispatchCommand), with the status report.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "service_host/service_host.h"

namespace quarnel::startup {

using service_host::ServiceConfig;

// Builds the service host for `program` and `config` and acts on the first command-line word:
// install, uninstall, start, stop, run, or else the status report on standard output. A failed
// install, uninstall, start or stop prints nothing on standard output: it is logged on the
// daemon's logger (daemon_logger.h) as "s.Install", "s.Uninstall", "s.Start" or "s.Stop" with the
// error, and the same text, "s.Install: <error>", goes to standard error. (The Stop that uninstall
// makes first is not reported: a service that is already stopped is no failure of uninstall.) A
// status report that cannot tell the state is logged as "s.Status" and written to standard error
// the same way, its report on standard output unchanged. A "run" from a console while the service
// runs warns on standard error that both will supervise their own processes, then runs.
void DispatchCommand(service_host::ServiceProgram& program, const ServiceConfig& config);

// The status report's state line for a status value.
std::string_view StatusReportLine(service_host::RunState status);

// The process's command line split into words (UTF-8), the program's name first.
std::vector<std::string> CommandLineWords();
// One unbuffered write of `text` to standard output, byte for byte.
void WriteStdout(std::string_view text);

}  // namespace quarnel::startup
