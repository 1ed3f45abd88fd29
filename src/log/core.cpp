#include "core.h"

#include <chrono>
#include <cstdlib>

#include "log_writer/encoder.h"
#include "log_writer/local_time.h"
#include "stack.h"

namespace quarnel::log {
namespace {

using std::chrono::steady_clock;
using std::chrono::system_clock;

const steady_clock::time_point kProcessStart = steady_clock::now();

std::int64_t UnixNanos(system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

Core::Core(std::vector<Output> outputs, bool sampled, std::shared_ptr<log_writer::Sink> diagnostics,
           Clock clock)
    : outputs_(std::move(outputs)),
      sampler_(sampled ? std::make_unique<Sampler>() : nullptr),
      diagnostics_(std::move(diagnostics)),
      clock_(std::move(clock)) {
  if (outputs_.size() > kMaxOutputs) outputs_.resize(kMaxOutputs);
  for (const auto& o : outputs_) {
    if (o.lowest < lowest_) lowest_ = o.lowest;
    if (o.highest > highest_) highest_ = o.highest;
  }
}

void Core::Diagnose(const std::string& line) {
  std::lock_guard lock(diagnostics_mu_);
  diagnostics_->Write(line).IgnoreError();
  diagnostics_->Sync().IgnoreError();
}

// The rare paths stay out of the way of the usual one, which then fits in fewer cache lines:
// under Wine every write evicts them, and each costs a fetch on the next record.
[[gnu::cold]] void Core::ReportNoCaller(system_clock::time_point t) {
  Diagnose(log_writer::LongTime(log_writer::UtcTime(t)) +
           " Logger.check error: failed to get caller\n");
}

[[gnu::cold]] void Core::ReportWriteFailures(system_clock::time_point t,
                                             const std::string& failures) {
  const auto since_start =
      std::chrono::duration_cast<std::chrono::nanoseconds>(steady_clock::now() - kProcessStart);
  Diagnose(log_writer::LongTimeWithMonotonic(log_writer::LocalTime(t), since_start) +
           " write error: " + failures + "\n");
}

[[gnu::cold]] void Core::AddFailure(std::string& failures, const Error& e) {
  if (!failures.empty()) failures += "; ";
  failures += e.text();
}

void Core::Write(Level level, std::string_view msg, std::span<const LogField> fields,
                 const std::string* error, const std::source_location& at, const void* from) {
  // 1. Below dpanic, a level that no output takes costs this comparison only.
  if (level < Level::kDPanic && (level < lowest_ || level > highest_)) return;

  // 2. The record's time.
  const system_clock::time_point t = clock_ ? clock_() : system_clock::now();

  // 3. The outputs that take it.
  bool taken[kMaxOutputs] = {};
  bool any = false;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    taken[i] = Accepts(outputs_[i], level);
    any = any || taken[i];
  }
  if (any && sampler_ && !sampler_->Check(level, msg, UnixNanos(t))) any = false;

  // 5. Written nowhere: only the consequence remains.
  if (any) WriteRecord(level, t, msg, fields, error, at, from, taken);

  // 10. The consequence. A fatal record ends the process at once with exit status 1, from
  // whichever thread logs it, waiting for nothing else of the process: that is what its level
  // promises. The daemon itself logs none; its way out is main's return.
  if (level == Level::kPanic) throw PanicError(std::string(msg));
  if (level == Level::kFatal) std::_Exit(1);
}

// Out of line, so that a record the sampling drops does not set up this one's frame.
[[gnu::noinline]] void Core::WriteRecord(Level level, system_clock::time_point t,
                                         std::string_view msg, std::span<const LogField> fields,
                                         const std::string* error, const std::source_location& at,
                                         const void* from, const bool (&taken)[kMaxOutputs]) {
  // 6. The call site, and from dpanic the stack from there outwards.
  const char* file = at.file_name();
  const bool has_caller = at.line() != 0 && file != nullptr && *file != '\0';
  if (!has_caller) ReportNoCaller(t);
  std::string stack;
  if (has_caller && level >= Level::kDPanic) stack = CaptureStack(from);

  // 7. One buffer per record, on this call's stack.
  log_writer::RecordBuffer buf;
  log_writer::Record record;
  record.level = level;
  record.time = t;
  record.has_caller = has_caller;
  if (has_caller) {
    record.caller_file = file;
    record.caller_line = at.line();
  }
  record.msg = msg;
  record.fields = fields;
  record.error = error;
  record.stack = stack;
  log_writer::EncodeRecord(buf, record, times_);

  // 8. One write per output, and a flush after records above error.
  std::string failures;
  for (std::size_t i = 0; i < outputs_.size(); ++i) {
    if (!taken[i]) continue;
    const Status s = outputs_[i].sink->Write(buf.view());
    if (level > Level::kError) outputs_[i].sink->Sync().IgnoreError();
    if (!s.ok()) AddFailure(failures, *s);
  }
  // 9. Failures go to the diagnostic stream; the caller never sees them.
  if (!failures.empty()) ReportWriteFailures(t, failures);
}

}  // namespace quarnel::log
