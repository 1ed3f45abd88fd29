// What a record is made of besides its message: the level and the key/value fields. The log
// facility's interface (log/log.h) offers them as log::Level and log::LogField.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error.h"

namespace quarnel::log_writer {

enum class Level : std::int8_t {
  kDebug = -1,
  kInfo = 0,
  kWarn = 1,
  kError = 2,
  kDPanic = 3,
  kPanic = 4,
  kFatal = 5,
};

// The level's name as records carry it: "debug", "info", ...
std::string_view LevelName(Level level);

// One key/value pair attached to a record.
class LogField {
 public:
  enum class Kind {
    kString,
    kBool,
    kInt,
    kUint,
    kFloat32,
    kFloat64,
    kDuration,
    kTime,
    kBinary,
    kError,
    kSkip
  };
  using Value = std::variant<std::string, bool, std::int64_t, std::uint64_t, float, double,
                             std::chrono::nanoseconds, std::chrono::system_clock::time_point>;

  static LogField String(std::string key, std::string value);
  static LogField Bool(std::string key, bool value);
  static LogField Int(std::string key, std::int64_t value);    // signed 8 to 64 bits
  static LogField Uint(std::string key, std::uint64_t value);  // unsigned 8 to 64 bits, uintptr
  static LogField Float32(std::string key, float value);
  static LogField Float64(std::string key, double value);
  static LogField Duration(std::string key, std::chrono::nanoseconds value);
  static LogField Time(std::string key, std::chrono::system_clock::time_point value);
  static LogField Binary(std::string key, std::string bytes);  // written as Base64
  static LogField NamedError(std::string key, const quarnel::Error& error);
  static LogField Skip();

  Kind kind() const { return kind_; }
  const std::string& key() const { return key_; }
  const Value& value() const { return value_; }

 private:
  LogField(Kind kind, std::string key, Value value)
      : kind_(kind), key_(std::move(key)), value_(std::move(value)) {}
  Kind kind_;
  std::string key_;
  Value value_;
};

}  // namespace quarnel::log_writer
