#include "process/capture_buffer.h"

#include <algorithm>

namespace quarnel::process {

CaptureBuffer::CaptureBuffer(std::size_t limit) : limit_(limit) {}

void CaptureBuffer::Append(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  total_ += bytes.size();
  if (limit_ == 0) return;
  if (bytes.size() >= limit_) {
    // Only the tail of this piece survives.
    data_.assign(bytes.substr(bytes.size() - limit_));
    start_ = 0;
    return;
  }
  if (data_.size() < limit_) {
    const std::size_t room = limit_ - data_.size();
    const std::size_t head = std::min(bytes.size(), room);
    if (data_.capacity() < data_.size() + head) {
      // Grow geometrically, but never past the limit: a full buffer holds exactly limit_ bytes.
      data_.reserve(std::min(limit_, std::max(data_.size() + head, 2 * data_.capacity())));
    }
    data_.append(bytes.substr(0, head));
    bytes.remove_prefix(head);
    if (bytes.empty()) return;
  }
  // Full: overwrite the oldest bytes in place, wrapping at the end.
  while (!bytes.empty()) {
    const std::size_t run = std::min(bytes.size(), limit_ - start_);
    data_.replace(start_, run, bytes.substr(0, run));
    bytes.remove_prefix(run);
    start_ = (start_ + run) % limit_;
  }
}

void CaptureBuffer::Clear() {
  std::lock_guard lock(mutex_);
  std::string().swap(data_);
  start_ = 0;
  total_ = 0;
}

std::string CaptureBuffer::Contents() const {
  std::lock_guard lock(mutex_);
  if (start_ == 0) return data_;
  std::string out = data_.substr(start_);
  out.append(data_, 0, start_);
  return out;
}

std::size_t CaptureBuffer::total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

}  // namespace quarnel::process
