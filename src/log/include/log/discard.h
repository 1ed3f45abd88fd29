// The logger that drops every record: for a place that must log somewhere before, or without,
// a real logger (tests that install none).
#pragma once

#include <memory>

#include "log/log.h"

namespace quarnel::log {

class DiscardingLogger final : public Logger {
 public:
  void DPanic(std::string_view, Fields, Here) override {}
  void Debug(std::string_view, Fields, Here) override {}
  void ErrErr(std::string_view, const quarnel::Error&, Here) override {}
  void Error(std::string_view, Fields, Here) override {}
  void Fatal(std::string_view, Fields, Here) override {}
  void Info(std::string_view, Fields, Here) override {}
  void Panic(std::string_view, Fields, Here) override {}
  void Warn(std::string_view, Fields, Here) override {}
  void ErrErrfv(std::string_view, const quarnel::Error&, std::span<const FormatArg>,
                Here) override {}
};

// The one discarding logger of the process.
inline const std::shared_ptr<Logger>& DiscardLogger() {
  static const std::shared_ptr<Logger> kDiscard = std::make_shared<DiscardingLogger>();
  return kDiscard;
}

}  // namespace quarnel::log
