// What the loggers take from their surroundings: the clock, the standard streams, the file
// writers' size limit. Production passes nothing and gets the system's; tests and benchmarks
// inject their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "log/log.h"
#include "log_writer/sink.h"

namespace quarnel::log {

using Clock = std::function<std::chrono::system_clock::time_point()>;

struct LoggerOptions {
  // The records' clock (their "ts", and the sampling windows). Empty: the system clock.
  Clock clock;
  // The console logger's output. Empty: standard output behind a mutex of its own.
  std::shared_ptr<log_writer::Sink> output;
  // The facility's own failures. Empty: standard error. Serialised by a mutex of its own.
  std::shared_ptr<log_writer::Sink> diagnostics;
  // File logger: the writers' size limit in bytes in place of max_size_mb megabytes, when not 0.
  std::int64_t max_size_bytes = 0;
  // File logger: the writers' clock (backup names, age rule); called from their pruning
  // tasks too. Empty: the system clock.
  Clock writer_clock;
};

Result<std::shared_ptr<Logger>> NewFileLogger(const FileLoggerConfig& config,
                                              const LoggerOptions& options);
Result<std::shared_ptr<Logger>> NewConsoleLogger(const LoggerOptions& options);

}  // namespace quarnel::log
