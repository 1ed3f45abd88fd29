// Start-up and command dispatch: the file loggers and the stop flag (Init), the service
// description, and the command word that selects what the executable does (RunService).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "log/log.h"
#include "process/output_log.h"
#include "service_host/service_host.h"

namespace quarnel::tools_executor {

using service_host::ServiceConfig;

// The log files' limits.
inline constexpr std::int64_t kLogMaxSizeMegabytes = 50;
inline constexpr std::int64_t kLogMaxBackups = 10;
inline constexpr std::int64_t kLogMaxAgeDays = 10;

// The log directory: daemon/log in the executable's directory `exe_dir` (forward slashes).
std::string logDirectory(std::string_view exe_dir);

// The file that keeps the output of definition `name`'s processes: <name>.log in the log
// directory, with the log files' limits; null when the executable's directory is unknown.
std::shared_ptr<process::OutputLog> openOutputLog(std::string_view name);

// Builds the file logger pair into daemonLogger and, only if that succeeded, the stop flag.
// `name` is the log base name; failures are logged on `logger`, the console logger.
Status Init(std::string_view name, log::Logger& logger);

// Fills the file logger settings for `name` (daemon/log beside the executable,
// <name>-err.log and <name>-info.log) and stores the file logger in daemonLogger.
Status initLogger(std::string_view name, log::Logger& logger);

// Builds the service host for `program` and `config` and acts on the first command-line word:
// install, uninstall, start, stop, run, or else the status report on standard output. A failed
// install, uninstall, start or stop prints nothing on standard output: it is logged on
// daemonLogger as "s.Install", "s.Uninstall", "s.Start" or "s.Stop" with the error, and the
// same text, "s.Install: <error>", goes to standard error. (The Stop that uninstall makes first
// is not reported: a service that is already stopped is no failure of uninstall.) A status
// report that cannot tell the state is logged as "s.Status" and written to standard error the
// same way, its report on standard output unchanged. A "run" from a console while the service
// runs warns on standard error that both will supervise their own processes, then runs.
void RunService(service_host::Interface& program, const ServiceConfig& config);

// The status report's state line for a status value.
std::string_view statusLine(service_host::ServiceStatus status);

// The process's command line split into words (UTF-8), the program's name first.
std::vector<std::string> commandLineWords();
// One unbuffered write of `text` to standard output, byte for byte.
void writeStdout(std::string_view text);

}  // namespace quarnel::tools_executor
