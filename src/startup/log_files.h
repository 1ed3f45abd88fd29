// The daemon's log directory and its limits, and the output file of each definition's processes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "process/output_log.h"

namespace quarnel::startup {

// The log files' limits.
inline constexpr std::int64_t kLogMaxSizeMegabytes = 50;
inline constexpr std::int64_t kLogMaxBackups = 10;
inline constexpr std::int64_t kLogMaxAgeDays = 10;

// The log directory: daemon/log in the executable's directory `exe_dir` (forward slashes).
std::string LogDirectory(std::string_view exe_dir);

// The settings of the file that keeps the output of definition `name`'s processes: <name>.log in
// the log directory of `exe_dir`, with the log files' limits.
process::OutputLogConfig OutputLogSettings(std::string_view exe_dir, std::string_view name);

// That file, with OutputLogSettings for the executable's directory; null when the directory is
// unknown.
std::shared_ptr<process::OutputLog> OpenOutputLog(std::string_view name);

}  // namespace quarnel::startup
