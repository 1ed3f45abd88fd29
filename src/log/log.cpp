#include "log/log.h"

#include "log/core.h"
#include "log/format.h"
#include "log/options.h"
#include "log_writer/rotating_writer.h"

namespace quarnel::log {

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
