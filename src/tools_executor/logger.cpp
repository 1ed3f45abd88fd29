#include "tools_executor/startup.h"
#include "tools_executor/startup_internal.h"
#include "tools_executor/state.h"

namespace quarnel::tools_executor {

Status initLoggerWith(std::string_view name, log::Logger& logger, const InitDeps& deps) {
  Result<std::string> dir = deps.get_current_path();
  if (!dir) {
    logger.ErrErrf("GetCurrentPath", dir.error());
    return dir.error();
  }
  // The path comes with forward slashes and without a trailing one: join without separators.
  log::FileLoggerConfig config;
  config.Directory = dir.value() + "/daemon/log";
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
