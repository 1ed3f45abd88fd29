/*
 * Sets up the daemon's logging and then its supervisor. The public functions pass the production
 * dependencies to their With variants, which do the work and return the first error they meet. The
 * order matters: the file logger has to be in daemon_logger before the supervisor is built.
 */
#include "startup/init.h"

#include <memory>
#include <string>
#include <utility>

#include "daemon_logger.h"
#include "definitions/executable_directory.h"
#include "definitions/steps.h"
#include "log_files.h"
#include "startup/default_supervisor.h"
#include "startup/steps.h"
#include "startup_internal.h"

namespace quarnel::startup {

Status InitWith(std::string_view name, log::Logger& logger, const InitDependencies& deps) {
  if (Status err = InitDaemonLoggerWith(name, logger, deps); !err.ok()) {
    // After a failed directory lookup or logger creation this is the second record on the console
    // logger, following the one the inner function wrote for its own step.
    logger.ErrErr(kStepInitDaemonLogger, *err);
    return err;
  }
  // This call returns nothing, so a problem while building the supervisor cannot show up in the
  // returned Status.
  deps.build_supervisor();
  return Ok();
}

Status Init(std::string_view name, log::Logger& logger) {
  return InitWith(name, logger, ProductionInitDependencies());
}

InitDependencies ProductionInitDependencies() {
  return InitDependencies{
      .executable_directory = [] { return definitions::ExecutableDirectory(); },
      .new_file_logger = [](const log::FileLoggerConfig& c) { return log::NewFileLogger(c); },
      .build_supervisor = [] { DefaultSupervisor(); },
  };
}

Status InitDaemonLoggerWith(std::string_view name, log::Logger& logger,
                            const InitDependencies& deps) {
  Result<std::string> dir = deps.executable_directory();
  if (!dir.ok()) {
    logger.ErrErrf(definitions::kStepExecutableDirectory, dir.error());
    return dir.error();
  }
  log::FileLoggerConfig config;
  config.directory = LogDirectory(dir.value());
  config.error_file_name = std::string(name) + "-err.log";
  config.info_file_name = std::string(name) + "-info.log";
  config.max_size_mb = kLogMaxSizeMegabytes;
  config.max_backups = kLogMaxBackups;
  config.max_age_days = kLogMaxAgeDays;

  Result<std::shared_ptr<log::Logger>> file_logger = deps.new_file_logger(config);
  if (!file_logger.ok()) {
    // Records only the step's name; the error travels back in the Status, and InitWith logs its
    // text.
    logger.Error(kStepNewFileLogger);
    return file_logger.error();
  }
  // Reached only on success, so a failed call leaves daemon_logger as it was.
  daemon_logger = std::move(file_logger).value();
  return Ok();
}

Status InitDaemonLogger(std::string_view name, log::Logger& logger) {
  return InitDaemonLoggerWith(name, logger, ProductionInitDependencies());
}

}  // namespace quarnel::startup
