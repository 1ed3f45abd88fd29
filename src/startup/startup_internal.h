// The seams of start-up and command dispatch: what Init and RunService use from outside, so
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

namespace quarnel::tools_executor {

// What Init and initLogger use from outside.
struct InitDeps {
  std::function<Result<std::string>()> get_current_path;
  std::function<Result<std::shared_ptr<log::Logger>>(const log::FileLoggerConfig&)> new_file_logger;
  std::function<void()> init_exit_flag;
};
InitDeps productionInitDeps();
// Init and initLogger with their dependencies given.
Status initWith(std::string_view name, log::Logger& logger, const InitDeps& deps);
Status initLoggerWith(std::string_view name, log::Logger& logger, const InitDeps& deps);

// What RunService uses from outside.
struct DispatchDeps {
  std::function<Result<std::unique_ptr<service_host::ServiceHost>>(service_host::Interface&,
                                                                   const ServiceConfig&)>
      new_host;
  std::vector<std::string> args;  // the command line; args[0] names the program
  // Whether the service manager started this process (a "run" then serves as the service).
  std::function<bool()> service_mode;
  // Writes one text to standard output with one unbuffered write.
  std::function<void(std::string_view)> write_stdout;
  // Writes one text to standard error.
  std::function<void(std::string_view)> write_stderr;
};
// RunService with its dependencies given.
void runServiceWith(service_host::Interface& program, const ServiceConfig& config,
                    const DispatchDeps& deps);

}  // namespace quarnel::tools_executor
