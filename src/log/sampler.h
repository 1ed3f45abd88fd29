// Thins out repeated messages: per level and message hash, the first 100 records of each
// one-second window, then every 100th.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

#include "log/log.h"

namespace quarnel::log {

class Sampler {
 public:
  static constexpr std::int64_t kTickNanos = 1000000000;
  static constexpr std::uint64_t kFirst = 100;
  static constexpr std::uint64_t kThereafter = 100;
  static constexpr std::size_t kSlots = 4096;
  static constexpr std::size_t kLevels = 7;  // debug to fatal

  Sampler();
  // Whether the record at t (nanoseconds since 1970) goes on. Lock-free.
  bool Check(Level level, std::string_view msg, std::int64_t t_nanos);

  static std::uint32_t Fnv1a32(std::string_view bytes);

 private:
  struct Counter {
    std::atomic<std::int64_t> reset_at{0};  // end of the current window
    std::atomic<std::uint64_t> count{0};
  };
  std::unique_ptr<Counter[]> counters_;
};

}  // namespace quarnel::log
