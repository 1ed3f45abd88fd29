#include "log_writer/field.h"

namespace quarnel::log_writer {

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

}  // namespace quarnel::log_writer
