// The seams of start-up and command dispatch: what Init and DispatchCommand use from outside, so
// that tests can stand in for it. For this library and its tests only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "log/log.h"
#include "service_host/service_host.h"
#include "startup/commands.h"

namespace quarnel::startup {

// What Init and InitDaemonLogger use from outside.
struct InitDependencies {
  std::function<Result<std::string>()> executable_directory;
  std::function<Result<std::shared_ptr<log::Logger>>(const log::FileLoggerConfig&)> new_file_logger;
  // Builds the daemon's supervisor, once the daemon's logger, which it logs on, is in place.
  std::function<void()> build_supervisor;
};
InitDependencies ProductionInitDependencies();
// Init and InitDaemonLogger with their dependencies given.
Status InitWith(std::string_view name, log::Logger& logger, const InitDependencies& deps);
Status InitDaemonLoggerWith(std::string_view name, log::Logger& logger,
                            const InitDependencies& deps);

// What DispatchCommand uses from outside.
struct DispatchDependencies {
  std::function<Result<std::unique_ptr<service_host::ServiceHost>>(service_host::ServiceProgram&,
                                                                   const ServiceConfig&)>
      new_host;
  std::vector<std::string> args;  // the command line; args[0] names the program
  // Whether the service manager started this process (a "run" then serves as the service).
  std::function<bool()> service_mode;
  // Writes one text to standard output with one unbuffered write.
  std::function<void(std::string_view)> write_stdout;
  // Writes one text to standard error.
  std::function<void(std::string_view)> write_stderr;
  // At install, after the registration: the check of the installed layout (layout_check.h),
  // given the daemon's logger and write_stderr; empty: none.
  std::function<void(log::Logger&, const std::function<void(std::string_view)>&)> check_layout;
};
// DispatchCommand with its dependencies given.
void DispatchCommandWith(service_host::ServiceProgram& program, const ServiceConfig& config,
                         const DispatchDependencies& deps);

}  // namespace quarnel::startup
