// The logging interface every subsystem writes through, and the two loggers of the system.
#pragma once

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "common/error.h"
#include "log_writer/field.h"

namespace quarnel::log {

// The level and the fields of a record, defined with the encoder that writes them.
using log_writer::Level;
using log_writer::LevelName;
using log_writer::LogField;

// Integers of any width take FormatArg's integer form; bool keeps its own.
template <class I>
concept NonBoolIntegral = std::is_integral_v<I> && !std::is_same_v<I, bool>;

// Anything a format text can be read from.
template <class S>
concept StringViewLike = std::is_convertible_v<const S&, std::string_view>;

// One argument of ErrErrf's printf-style format.
class FormatArg {
 public:
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;
  // Implicit, so that a call passes its arguments as they are, as to printf.
  // NOLINTBEGIN(google-explicit-constructor)
  FormatArg(std::string_view s) : v_(std::string(s)) {}
  FormatArg(const char* s) : v_(std::string(s)) {}
  FormatArg(const std::string& s) : v_(s) {}
  FormatArg(const quarnel::Error& e) : v_(e.text()) {}
  FormatArg(bool b) : v_(b) {}
  FormatArg(double d) : v_(d) {}
  template <NonBoolIntegral I>
  FormatArg(I i) {
    if constexpr (std::is_signed_v<I>) {
      v_ = static_cast<std::int64_t>(i);
    } else {
      v_ = static_cast<std::uint64_t>(i);
    }
  }
  // NOLINTEND(google-explicit-constructor)
  const Value& value() const { return v_; }

 private:
  Value v_;
};

// A format text that remembers where it was written, so ErrErrf can take a pack of arguments
// and still record its caller.
struct FormatAt {
  // Implicit, so that a call passes its format text as it is and gets its caller's place.
  template <StringViewLike S>
  // NOLINTNEXTLINE(google-explicit-constructor)
  FormatAt(const S& s, std::source_location l = std::source_location::current())
      : text(s), loc(l) {}
  std::string_view text;
  std::source_location loc;
};

// Raised by Panic after its record is written; carries the message text.
class PanicError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Logger {
 public:
  using Fields = std::initializer_list<LogField>;
  using Here = std::source_location;

  virtual ~Logger() = default;

  virtual void DPanic(std::string_view msg, Fields fields = {}, Here at = Here::current()) = 0;
  virtual void Debug(std::string_view msg, Fields fields = {}, Here at = Here::current()) = 0;
  virtual void ErrErr(std::string_view msg, const quarnel::Error& err,
                      Here at = Here::current()) = 0;
  template <class... Args>
  void ErrErrf(FormatAt format, const quarnel::Error& err, const Args&... args) {
    const FormatArg list[] = {FormatArg(args)..., FormatArg("")};
    ErrErrfv(format.text, err, std::span<const FormatArg>(list, sizeof...(Args)), format.loc);
  }
  virtual void Error(std::string_view msg, Fields fields = {}, Here at = Here::current()) = 0;
  virtual void Fatal(std::string_view msg, Fields fields = {}, Here at = Here::current()) = 0;
  virtual void Info(std::string_view msg, Fields fields = {}, Here at = Here::current()) = 0;
  virtual void Panic(std::string_view msg, Fields fields = {}, Here at = Here::current()) = 0;
  virtual void Warn(std::string_view msg, Fields fields = {}, Here at = Here::current()) = 0;

  // ErrErrf with its arguments already gathered.
  virtual void ErrErrfv(std::string_view format, const quarnel::Error& err,
                        std::span<const FormatArg> args, Here at) = 0;
};

struct FileLoggerConfig {
  std::string directory;          // both files' directory, no trailing separator
  std::string error_file_name;    // levels error and above; empty: no such file
  std::string info_file_name;     // levels debug to warn; empty: no such file
  std::int64_t max_size_mb = 0;   // megabytes of 1048576 bytes, per file
  std::int64_t max_backups = 0;   // backups kept by count
  std::int64_t max_age_days = 0;  // days a backup is kept
};

// Never fails; opens nothing until a record arrives.
Result<std::shared_ptr<Logger>> NewFileLogger(const FileLoggerConfig& config);

// Records of level info and above to standard output, sampled.
Result<std::shared_ptr<Logger>> NewConsoleLogger();

}  // namespace quarnel::log
