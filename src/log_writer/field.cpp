/*
 * Names the levels and builds the key/value fields that a record carries. Each factory pairs one
 * Kind with the variant alternative that holds its data, and since the constructor is private to
 * LogField, a reader can rely on kind() to know which alternative to take from value().
 */
#include "log_writer/field.h"

namespace quarnel::log_writer {

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarn:
      return "warn";
    case Level::kError:
      return "error";
    case Level::kDPanic:
      return "dpanic";
    case Level::kPanic:
      return "panic";
    case Level::kFatal:
      return "fatal";
  }
  // Reached by a number cast to Level that matches no enumerator, such as 9.
  return "unknown";
}

LogField LogField::String(std::string key, std::string value) {
  return LogField(Kind::kString, std::move(key), std::move(value));
}
LogField LogField::Bool(std::string key, bool value) {
  return LogField(Kind::kBool, std::move(key), value);
}
LogField LogField::Int(std::string key, std::int64_t value) {
  return LogField(Kind::kInt, std::move(key), value);
}
LogField LogField::Uint(std::string key, std::uint64_t value) {
  return LogField(Kind::kUint, std::move(key), value);
}
LogField LogField::Float32(std::string key, float value) {
  return LogField(Kind::kFloat32, std::move(key), value);
}
LogField LogField::Float64(std::string key, double value) {
  return LogField(Kind::kFloat64, std::move(key), value);
}
LogField LogField::Duration(std::string key, std::chrono::nanoseconds value) {
  return LogField(Kind::kDuration, std::move(key), value);
}
LogField LogField::Time(std::string key, std::chrono::system_clock::time_point value) {
  return LogField(Kind::kTime, std::move(key), value);
}
LogField LogField::Binary(std::string key, std::string bytes) {
  // Shares the std::string alternative with kString, kError and kSkip, so only the kind tells raw
  // bytes from text.
  return LogField(Kind::kBinary, std::move(key), std::move(bytes));
}
LogField LogField::NamedError(std::string key, const quarnel::Error& error) {
  // Stores the text itself, so the field does not depend on error afterwards.
  return LogField(Kind::kError, std::move(key), error.text());
}
LogField LogField::Skip() { return LogField(Kind::kSkip, std::string(), std::string()); }

}  // namespace quarnel::log_writer
