// A Logger for tests: keeps every record in memory, in call order.
#pragma once

#include <mutex>
#include <source_location>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"

namespace quarnel::test {

// Turns each logging call into a LoggedRecord that a test can read back while other threads still
// log. Calls with fields go through Add, which picks the string fields out; the two that take an
// Error store its text directly. One mutex guards the list, and readers get copies of it.
struct LoggedRecord {
  log::Level level;
  std::string msg;
  std::string error;  // the "error" field's text, empty when there is none
  // Tells an error whose text is empty from no error at all.
  bool has_error = false;
  std::source_location at = {};  // where it was logged: the caller its "caller" names
  std::vector<std::pair<std::string, std::string>> strings = {};  // its string fields, in order
};

class RecordingLogger : public log::Logger {
 public:
  void DPanic(std::string_view m, Fields f = {}, Here at = Here::current()) override {
    Add(log::Level::kDPanic, m, f, at);
  }
  void Debug(std::string_view m, Fields f = {}, Here at = Here::current()) override {
    Add(log::Level::kDebug, m, f, at);
  }
  void ErrErr(std::string_view m, const quarnel::Error& e, Here at = Here::current()) override {
    std::lock_guard lock(mu_);
    records_.push_back({log::Level::kError, std::string(m), e.text(), true, at});
  }
  void Error(std::string_view m, Fields f = {}, Here at = Here::current()) override {
    Add(log::Level::kError, m, f, at);
  }
  // Only records, as Panic and DPanic do: the call returns and the caller runs on.
  void Fatal(std::string_view m, Fields f = {}, Here at = Here::current()) override {
    Add(log::Level::kFatal, m, f, at);
  }
  void Info(std::string_view m, Fields f = {}, Here at = Here::current()) override {
    Add(log::Level::kInfo, m, f, at);
  }
  void Panic(std::string_view m, Fields f = {}, Here at = Here::current()) override {
    Add(log::Level::kPanic, m, f, at);
  }
  void Warn(std::string_view m, Fields f = {}, Here at = Here::current()) override {
    Add(log::Level::kWarn, m, f, at);
  }
  // Keeps the format string unexpanded and drops its arguments, so with_msg finds the record by
  // the format itself.
  void ErrErrfv(std::string_view format, const quarnel::Error& e, std::span<const log::FormatArg>,
                Here at) override {
    std::lock_guard lock(mu_);
    records_.push_back({log::Level::kError, std::string(format), e.text(), true, at});
  }

  // A copy, so a caller can walk it without the lock while more records arrive.
  std::vector<LoggedRecord> records() const {
    std::lock_guard lock(mu_);
    return records_;
  }
  // Records whose message is msg.
  std::vector<LoggedRecord> with_msg(std::string_view msg) const {
    std::lock_guard lock(mu_);
    std::vector<LoggedRecord> out;
    for (const auto& r : records_) {
      // The whole message must match: "stop" does not find "stop.EndTree".
      if (r.msg == msg) out.push_back(r);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mu_);
    records_.clear();
  }

 private:
  void Add(log::Level level, std::string_view m, Fields f, Here at) {
    std::lock_guard lock(mu_);
    LoggedRecord r{level, std::string(m), {}, false, at};
    for (const auto& field : f) {
      // Fields of other types leave no trace in the record, and std::get below would throw on
      // them.
      if (!std::holds_alternative<std::string>(field.value())) continue;
      r.strings.emplace_back(field.key(), std::get<std::string>(field.value()));
      // An "error" field stays in strings as well; if there are two, the later text wins.
      if (field.key() == "error") {
        r.error = std::get<std::string>(field.value());
        r.has_error = true;
      }
    }
    records_.push_back(std::move(r));
  }
  mutable std::mutex mu_;
  std::vector<LoggedRecord> records_;
};

}  // namespace quarnel::test
