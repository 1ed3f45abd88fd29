#include "log_files.h"

#include <string>

#include "definitions/executable_directory.h"

namespace quarnel::startup {

std::string LogDirectory(std::string_view exe_dir) {
  // The path comes with forward slashes and without a trailing one: join without separators.
  return std::string(exe_dir) + "/daemon/log";
}

process::OutputLogConfig OutputLogSettings(std::string_view exe_dir, std::string_view name) {
  process::OutputLogConfig config;
  config.writer.path = LogDirectory(exe_dir) + "/" + std::string(name) + ".log";
  config.writer.max_size_bytes = kLogMaxSizeMegabytes * 1048576;
  config.writer.max_backups = kLogMaxBackups;
  config.writer.max_age_days = kLogMaxAgeDays;
  return config;
}

std::shared_ptr<process::OutputLog> OpenOutputLog(std::string_view name) {
  Result<std::string> dir = definitions::ExecutableDirectory();
  if (!dir.ok()) return nullptr;  // loading the definition reports it
  return process::OutputLog::Open(OutputLogSettings(dir.value(), name));
}

}  // namespace quarnel::startup
