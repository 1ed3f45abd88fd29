#include "log/log.h"

#include "log/core.h"
#include "log/format.h"
#include "log/options.h"
#include "log_writer/rotating_writer.h"

namespace quarnel::log {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "debug";
    case Level::Info:
      return "info";
    case Level::Warn:
      return "warn";
    case Level::Error:
      return "error";
    case Level::DPanic:
      return "dpanic";
    case Level::Panic:
      return "panic";
    case Level::Fatal:
      return "fatal";
  }
  return "unknown";
}

LogField LogField::String(std::string key, std::string value) {
  return LogField(Kind::String, std::move(key), std::move(value));
}
LogField LogField::Bool(std::string key, bool value) {
  return LogField(Kind::Bool, std::move(key), value);
}
LogField LogField::Int(std::string key, std::int64_t value) {
  return LogField(Kind::Int, std::move(key), value);
}
LogField LogField::Uint(std::string key, std::uint64_t value) {
  return LogField(Kind::Uint, std::move(key), value);
}
LogField LogField::Float32(std::string key, float value) {
  return LogField(Kind::Float32, std::move(key), value);
}
LogField LogField::Float64(std::string key, double value) {
  return LogField(Kind::Float64, std::move(key), value);
}
LogField LogField::Duration(std::string key, std::chrono::nanoseconds value) {
  return LogField(Kind::Duration, std::move(key), value);
}
LogField LogField::Time(std::string key, std::chrono::system_clock::time_point value) {
  return LogField(Kind::Time, std::move(key), value);
}
LogField LogField::Binary(std::string key, std::string bytes) {
  return LogField(Kind::Binary, std::move(key), std::move(bytes));
}
LogField LogField::NamedError(std::string key, const quarnel::Error& error) {
  return LogField(Kind::Error, std::move(key), error.text());
}
LogField LogField::Skip() { return LogField(Kind::Skip, std::string(), std::string()); }

namespace {

constexpr std::int64_t kMegabyte = 1048576;

// The only Logger: forwards each operation to its core at the operation's level. The
// operations are kept out of line so that the address they return to is the caller's, where
// a stack trace starts.
class logWrapper final : public Logger {
 public:
  explicit logWrapper(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  [[gnu::noinline]] void DPanic(std::string_view msg, Fields fields, Here at) override {
    write(Level::DPanic, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Debug(std::string_view msg, Fields fields, Here at) override {
    write(Level::Debug, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void ErrErr(std::string_view msg, const quarnel::Error& err, Here at) override {
    core_->Write(Level::Error, msg, {}, &err.text(), at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Error(std::string_view msg, Fields fields, Here at) override {
    write(Level::Error, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Fatal(std::string_view msg, Fields fields, Here at) override {
    write(Level::Fatal, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Info(std::string_view msg, Fields fields, Here at) override {
    write(Level::Info, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Panic(std::string_view msg, Fields fields, Here at) override {
    write(Level::Panic, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Warn(std::string_view msg, Fields fields, Here at) override {
    write(Level::Warn, msg, fields, at, __builtin_return_address(0));
  }
  // Reached through the inline ErrErrf template, which is part of the caller's frame.
  [[gnu::noinline]] void ErrErrfv(std::string_view format, const quarnel::Error& err,
                                  std::span<const FormatArg> args, Here at) override {
    const std::string msg = Sprintf(format, args);
    core_->Write(Level::Error, msg, {}, &err.text(), at, __builtin_return_address(0));
  }

 private:
  void write(Level level, std::string_view msg, Fields fields, const Here& at, const void* from) {
    core_->Write(level, msg, std::span<const LogField>(fields.begin(), fields.size()), nullptr, at,
                 from);
  }
  std::shared_ptr<Core> core_;
};

std::shared_ptr<log_writer::Sink> orStderr(const std::shared_ptr<log_writer::Sink>& s) {
  return s ? s : log_writer::StderrSink();
}

std::shared_ptr<log_writer::Sink> fileOutput(const FileLoggerConfig& config,
                                             const std::string& name,
                                             const LoggerOptions& options) {
  log_writer::RotatingWriterConfig w;
  w.path = config.Directory + "/" + name;
  if (options.max_size_bytes != 0) {
    w.max_size_bytes = options.max_size_bytes;
  } else if (config.MaxSize > INT64_MAX / kMegabyte) {
    w.max_size_bytes = INT64_MAX;
  } else if (config.MaxSize < INT64_MIN / kMegabyte) {
    w.max_size_bytes = INT64_MIN;
  } else {
    w.max_size_bytes = config.MaxSize * kMegabyte;  // 0 stays 0: the writer's default
  }
  w.max_backups = config.MaxBackups;
  w.max_age_days = config.MaxAge;
  w.clock = options.writer_clock;
  return std::make_shared<log_writer::RotatingSink>(
      std::make_shared<log_writer::RotatingWriter>(std::move(w)));
}

}  // namespace

Result<std::shared_ptr<Logger>> NewFileLogger(const FileLoggerConfig& config,
                                              const LoggerOptions& options) {
  std::vector<Output> outputs;
  if (!config.ErrorFileName.empty()) {
    outputs.push_back(
        {Level::Error, Level::Fatal, fileOutput(config, config.ErrorFileName, options)});
  }
  if (!config.InfoFileName.empty()) {
    outputs.push_back(
        {Level::Debug, Level::Warn, fileOutput(config, config.InfoFileName, options)});
  }
  auto diagnostics = orStderr(options.diagnostics);  // the core serialises it
  auto core = std::make_shared<Core>(std::move(outputs), /*sampled=*/false, std::move(diagnostics),
                                     options.clock);
  return std::shared_ptr<Logger>(std::make_shared<logWrapper>(std::move(core)));
}

Result<std::shared_ptr<Logger>> NewConsoleLogger(const LoggerOptions& options) {
  auto out =
      std::make_shared<LockedSink>(options.output ? options.output : log_writer::StdoutSink());
  auto diagnostics = orStderr(options.diagnostics);  // the core serialises it
  std::vector<Output> outputs;
  outputs.push_back({Level::Info, Level::Fatal, std::move(out)});
  auto core = std::make_shared<Core>(std::move(outputs), /*sampled=*/true, std::move(diagnostics),
                                     options.clock);
  return std::shared_ptr<Logger>(std::make_shared<logWrapper>(std::move(core)));
}

Result<std::shared_ptr<Logger>> NewFileLogger(const FileLoggerConfig& config) {
  return NewFileLogger(config, LoggerOptions{});
}

Result<std::shared_ptr<Logger>> NewConsoleLogger() { return NewConsoleLogger(LoggerOptions{}); }

}  // namespace quarnel::log
