// The logger behind CoreLogger: level tests, sampling, call site, encoding, one write per
// output, the diagnostic stream, and the consequences of panic and fatal records.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "log/options.h"
#include "log_writer/local_time.h"
#include "log_writer/sink.h"
#include "sampler.h"

namespace quarnel::log {

// An output: a sink and the range of levels it takes.
struct Output {
  Level lowest;
  Level highest;
  std::shared_ptr<log_writer::Sink> sink;
};

// Serialises the writes of a sink that does not do so itself (the standard streams).
class LockedSink : public log_writer::Sink {
 public:
  explicit LockedSink(std::shared_ptr<log_writer::Sink> inner) : inner_(std::move(inner)) {}
  Status Write(std::string_view bytes) override {
    std::lock_guard lock(mu_);
    return inner_->Write(bytes);
  }
  Status Sync() override {
    std::lock_guard lock(mu_);
    return inner_->Sync();
  }

 private:
  std::mutex mu_;
  std::shared_ptr<log_writer::Sink> inner_;
};

class Core {
 public:
  // With sampled set, every record passes the sampler before any output takes it.
  Core(std::vector<Output> outputs, bool sampled, std::shared_ptr<log_writer::Sink> diagnostics,
       Clock clock);

  // Writes one record; from is the return address into the caller of the Logger operation,
  // where a stack trace starts. error, when given, is written as a last string field "error".
  // Raises PanicError for level panic and ends the process for level fatal.
  void Write(Level level, std::string_view msg, std::span<const LogField> fields,
             const std::string* error, const std::source_location& at, const void* from);

 private:
  bool Accepts(const Output& o, Level level) const {
    return level >= o.lowest && level <= o.highest;
  }
  static constexpr std::size_t kMaxOutputs = 8;

  void WriteRecord(Level level, std::chrono::system_clock::time_point t, std::string_view msg,
                   std::span<const LogField> fields, const std::string* error,
                   const std::source_location& at, const void* from,
                   const bool (&taken)[kMaxOutputs]);
  void Diagnose(const std::string& line);
  void ReportNoCaller(std::chrono::system_clock::time_point t);
  void ReportWriteFailures(std::chrono::system_clock::time_point t, const std::string& failures);
  static void AddFailure(std::string& failures, const Error& e);

  std::vector<Output> outputs_;
  std::unique_ptr<Sampler> sampler_;
  std::shared_ptr<log_writer::Sink> diagnostics_;
  std::mutex diagnostics_mu_;
  Clock clock_;
  log_writer::LocalTimeCache times_;  // shared by every record's encoding
  Level lowest_ = Level::kFatal;      // the union of the outputs' ranges, for the first test
  Level highest_ = Level::kDebug;
};

}  // namespace quarnel::log
