/*
 * Prepares the log outputs, which share one directory beside the executable and the same size,
 * backup and age limits. initLoggerWith finds that directory, fills the settings and publishes the
 * new logger in daemonLogger, using the functions in deps for the outside calls. openOutputLog
 * calls GetCurrentPath directly and returns its log to the caller instead of storing it.
 */
#include "tools_executor/exe_cfg.h"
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
  log::FileLoggerConfig config;
  config.Directory = logDirectory(dir.value());
  config.ErrorFileName = std::string(name) + "-err.log";
  config.InfoFileName = std::string(name) + "-info.log";
  config.MaxSize = kLogMaxSizeMegabytes;
  config.MaxBackups = kLogMaxBackups;
  config.MaxAge = kLogMaxAgeDays;

  Result<std::shared_ptr<log::Logger>> file_logger = deps.new_file_logger(config);
  if (!file_logger) {
    // Only the step's name is logged here; the cause travels in the returned error.
    logger.Error("log.NewFileLogger");
    return file_logger.error();
  }
  // Assigned last, so a failure in either earlier step leaves daemonLogger as it was.
  daemonLogger = std::move(file_logger).value();
  return Ok();
}

std::string logDirectory(std::string_view exe_dir) {
  // The path comes with forward slashes and without a trailing one: join without separators.
  return std::string(exe_dir) + "/daemon/log";
}

std::shared_ptr<process::OutputLog> openOutputLog(std::string_view name) {
  Result<std::string> dir = GetCurrentPath();
  if (!dir) return nullptr;  // loading the definition reports it
  process::OutputLogConfig config;
  config.writer.path = logDirectory(dir.value()) + "/" + std::string(name) + ".log";
  // This writer counts bytes where the file logger's setting takes megabytes: 50 * 1048576 is
  // 52428800.
  config.writer.max_size_bytes = kLogMaxSizeMegabytes * 1048576;
  config.writer.max_backups = kLogMaxBackups;
  config.writer.max_age_days = kLogMaxAgeDays;
  return process::OutputLog::Open(std::move(config));
}

Status initLogger(std::string_view name, log::Logger& logger) {
  return initLoggerWith(name, logger, productionInitDeps());
}

}  // namespace quarnel::tools_executor
