#include "startup/init.h"

#include <memory>
#include <string>
#include <utility>

#include "definitions/executable_directory.h"
#include "startup/daemon_logger.h"
#include "startup/default_supervisor.h"
#include "startup/log_files.h"
#include "startup/startup_internal.h"

namespace quarnel::tools_executor {

Status initWith(std::string_view name, log::Logger& logger, const InitDeps& deps) {
  if (Status err = initLoggerWith(name, logger, deps)) {
    logger.ErrErr("initLogger", *err);
    return err;
  }
  deps.init_exit_flag();
  return Ok();
}

Status Init(std::string_view name, log::Logger& logger) {
  return initWith(name, logger, productionInitDeps());
}

InitDeps productionInitDeps() {
  return InitDeps{
      .get_current_path = [] { return definitions::ExecutableDirectory(); },
      .new_file_logger = [](const log::FileLoggerConfig& c) { return log::NewFileLogger(c); },
      .init_exit_flag = [] { DefaultSupervisor().ResetStopFlag(); },
  };
}

Status initLoggerWith(std::string_view name, log::Logger& logger, const InitDeps& deps) {
  Result<std::string> dir = deps.get_current_path();
  if (!dir) {
    logger.ErrErrf("GetCurrentPath", dir.error());
    return dir.error();
  }
  log::FileLoggerConfig config;
  config.Directory = logDirectory(dir.value());
  config.ErrorFileName = std::string(name) + "-err.log";
  config.InfoFileName = std::string(name) + "-info.log";
  config.MaxSize = kLogMaxSizeMegabytes;
  config.MaxBackups = kLogMaxBackups;
  config.MaxAge = kLogMaxAgeDays;

  Result<std::shared_ptr<log::Logger>> file_logger = deps.new_file_logger(config);
  if (!file_logger) {
    logger.Error("log.NewFileLogger");
    return file_logger.error();
  }
  daemonLogger = std::move(file_logger).value();
  return Ok();
}

Status initLogger(std::string_view name, log::Logger& logger) {
  return initLoggerWith(name, logger, productionInitDeps());
}

}  // namespace quarnel::tools_executor
