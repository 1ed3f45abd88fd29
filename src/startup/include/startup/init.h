// Start-up: the daemon's file loggers and its supervisor.
#pragma once

#include <string_view>

#include "common/error.h"
#include "log/log.h"

namespace quarnel::startup {

// Builds the file logger pair into the daemon's logger and, only if that succeeded, the daemon's
// supervisor, which logs on it.
// `name` is the log base name; failures are logged on `logger`, the console logger.
Status Init(std::string_view name, log::Logger& logger);

// Fills the file logger settings for `name` (daemon/log beside the executable,
// <name>-err.log and <name>-info.log) and makes the file logger the daemon's logger.
Status InitDaemonLogger(std::string_view name, log::Logger& logger);

}  // namespace quarnel::startup
