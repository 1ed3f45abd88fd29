/*
 * Builds the file and console loggers and maps the Logger operations onto Core::Write. A factory
 * turns its configuration into a list of outputs, each a level range with a sink, and hands that
 * list to a new Core with the diagnostic sink and the clock. CoreLogger holds only that core and
 * adds the level, the call site and the return address to each call. Neither factory has a failure
 * path of its own; the Result they return holds a logger.
 */
#include "log/log.h"

#include "core.h"
#include "format.h"
#include "log/options.h"
#include "log_writer/rotating_writer.h"

namespace quarnel::log {

namespace {

constexpr std::int64_t kMegabyte = 1048576;

// The only Logger: forwards each operation to its core at the operation's level. The
// operations are kept out of line so that the address they return to is the caller's, where
// a stack trace starts.
class CoreLogger final : public Logger {
 public:
  explicit CoreLogger(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  [[gnu::noinline]] void DPanic(std::string_view msg, Fields fields, Here at) override {
    // The return address has to be read in the operation itself. Read inside the private Write, it
    // could point back into this class, and the stack trace would not start at the caller.
    Write(Level::kDPanic, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Debug(std::string_view msg, Fields fields, Here at) override {
    Write(Level::kDebug, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void ErrErr(std::string_view msg, const quarnel::Error& err, Here at) override {
    // Calls the core directly because the private Write passes no error. The core gets a pointer
    // to the error's own text, which has to stay alive until the call returns.
    core_->Write(Level::kError, msg, {}, &err.text(), at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Error(std::string_view msg, Fields fields, Here at) override {
    Write(Level::kError, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Fatal(std::string_view msg, Fields fields, Here at) override {
    Write(Level::kFatal, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Info(std::string_view msg, Fields fields, Here at) override {
    Write(Level::kInfo, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Panic(std::string_view msg, Fields fields, Here at) override {
    Write(Level::kPanic, msg, fields, at, __builtin_return_address(0));
  }
  [[gnu::noinline]] void Warn(std::string_view msg, Fields fields, Here at) override {
    Write(Level::kWarn, msg, fields, at, __builtin_return_address(0));
  }
  // Reached through the inline ErrErrf template, which is part of the caller's frame.
  [[gnu::noinline]] void ErrErrfv(std::string_view format, const quarnel::Error& err,
                                  std::span<const FormatArg> args, Here at) override {
    // The text is expanded before the core sees the level, so its cost is paid even for a record
    // that no output takes. The core gets a view of this local string.
    const std::string msg = Sprintf(format, args);
    core_->Write(Level::kError, msg, {}, &err.text(), at, __builtin_return_address(0));
  }

 private:
  // The span refers to the caller's initializer list, whose array lives only until the end of the
  // logging statement, so it must not be kept beyond the call.
  void Write(Level level, std::string_view msg, Fields fields, const Here& at, const void* from) {
    core_->Write(level, msg, std::span<const LogField>(fields.begin(), fields.size()), nullptr, at,
                 from);
  }
  std::shared_ptr<Core> core_;
};

std::shared_ptr<log_writer::Sink> OrStderr(const std::shared_ptr<log_writer::Sink>& s) {
  return s ? s : log_writer::StderrSink();
}

std::shared_ptr<log_writer::Sink> FileOutput(const FileLoggerConfig& config,
                                             const std::string& name,
                                             const LoggerOptions& options) {
  log_writer::RotatingWriterConfig w;
  w.path = config.directory + "/" + name;
  // Any byte limit other than 0 wins over the megabyte setting, negative ones included.
  if (options.max_size_bytes != 0) {
    w.max_size_bytes = options.max_size_bytes;
  } else if (config.max_size_mb > INT64_MAX / kMegabyte) {
    w.max_size_bytes = INT64_MAX;
  } else if (config.max_size_mb < INT64_MIN / kMegabyte) {
    w.max_size_bytes = INT64_MIN;
  } else {
    w.max_size_bytes = config.max_size_mb * kMegabyte;  // 0 stays 0: the writer's default
  }
  w.max_backups = config.max_backups;
  w.max_age_days = config.max_age_days;
  w.clock = options.writer_clock;
  return std::make_shared<log_writer::RotatingSink>(
      std::make_shared<log_writer::RotatingWriter>(std::move(w)));
}

}  // namespace

Result<std::shared_ptr<Logger>> NewFileLogger(const FileLoggerConfig& config,
                                              const LoggerOptions& options) {
  std::vector<Output> outputs;
  // The two ranges do not overlap, so a record goes to at most one of the files. With both names
  // empty the core gets no outputs at all.
  if (!config.error_file_name.empty()) {
    outputs.push_back(
        {Level::kError, Level::kFatal, FileOutput(config, config.error_file_name, options)});
  }
  if (!config.info_file_name.empty()) {
    outputs.push_back(
        {Level::kDebug, Level::kWarn, FileOutput(config, config.info_file_name, options)});
  }
  auto diagnostics = OrStderr(options.diagnostics);  // the core serialises it
  // File records are not sampled, so repeated messages are not thinned out as they are on the
  // console.
  auto core = std::make_shared<Core>(std::move(outputs), /*sampled=*/false, std::move(diagnostics),
                                     options.clock);
  return std::shared_ptr<Logger>(std::make_shared<CoreLogger>(std::move(core)));
}

Result<std::shared_ptr<Logger>> NewConsoleLogger(const LoggerOptions& options) {
  // An injected output gets the lock as well, so it need not serialise the writes of this logger
  // itself.
  auto out =
      std::make_shared<LockedSink>(options.output ? options.output : log_writer::StdoutSink());
  auto diagnostics = OrStderr(options.diagnostics);  // the core serialises it
  std::vector<Output> outputs;
  outputs.push_back({Level::kInfo, Level::kFatal, std::move(out)});
  auto core = std::make_shared<Core>(std::move(outputs), /*sampled=*/true, std::move(diagnostics),
                                     options.clock);
  return std::shared_ptr<Logger>(std::make_shared<CoreLogger>(std::move(core)));
}

// Default options leave the byte limit at 0, so max_size_mb decides the size.
Result<std::shared_ptr<Logger>> NewFileLogger(const FileLoggerConfig& config) {
  return NewFileLogger(config, LoggerOptions{});
}

Result<std::shared_ptr<Logger>> NewConsoleLogger() { return NewConsoleLogger(LoggerOptions{}); }

}  // namespace quarnel::log
