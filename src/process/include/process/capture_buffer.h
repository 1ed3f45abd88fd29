// The in-memory capture of a child's output stream, bounded.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "process/process.h"

namespace quarnel::process {

// Receives a child's output stream. Keeps at most the last `limit` bytes; everything beyond is
// counted and dropped, so a chatty child never grows the daemon's memory (its pipe is still
// drained to the end, so it never blocks either). Safe for concurrent use.
class CaptureBuffer final : public OutputSink {
 public:
  static constexpr std::size_t kDefaultLimit = std::size_t{1} << 20;  // 1 MiB
  explicit CaptureBuffer(std::size_t limit = kDefaultLimit);
  void Append(std::string_view bytes) override;
  void Clear();
  std::string Contents() const;  // the kept bytes, oldest first
  std::size_t total() const;     // bytes ever appended since the last Clear

 private:
  mutable std::mutex mutex_;
  std::size_t limit_;
  std::string data_;       // grows up to limit_, then is used as a ring
  std::size_t start_ = 0;  // index of the oldest byte once data_ is full
  std::size_t total_ = 0;
};

}  // namespace quarnel::process
