// The bytes of one record while it is encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace quarnel::log_writer {

// Grows as a std::string does, but keeps its first 1024 bytes in the object itself, so that a
// record encoded in a buffer on the caller's stack allocates nothing. Both other ways cost
// more than encoding the record under Wine: a heap allocation some 140 ns, a buffer kept per
// thread some 20 ns for each touch of a thread_local (MinGW emulates them).
class RecordBuffer {
 public:
  static constexpr std::size_t kInlineCapacity = 1024;

  RecordBuffer() = default;
  RecordBuffer(const RecordBuffer&) = delete;
  RecordBuffer& operator=(const RecordBuffer&) = delete;

  void push_back(char c) {
    if (end_ == cap_) Grow(1);
    *end_++ = c;
  }
  void append(std::string_view s) {
    if (static_cast<std::size_t>(cap_ - end_) < s.size()) Grow(s.size());
    Copy(end_, s.data(), s.size());
    end_ += s.size();
  }
  void append(const char* p, std::size_t n) { append(std::string_view(p, n)); }
  void append(std::size_t n, char c) {
    if (static_cast<std::size_t>(cap_ - end_) < n) Grow(n);
    std::memset(end_, c, n);
    end_ += n;
  }

  // Lets write write at most max bytes in place: write takes where to start and returns the end
  // of what it wrote. For the short forms built a digit at a time, which then need no copy.
  template <class Write>
  void Put(std::size_t max, Write write) {
    if (static_cast<std::size_t>(cap_ - end_) < max) Grow(max);
    end_ = write(end_);
  }

  std::size_t size() const { return static_cast<std::size_t>(end_ - begin_); }
  std::size_t capacity() const { return static_cast<std::size_t>(cap_ - begin_); }
  std::string_view view() const { return std::string_view(begin_, size()); }
  void clear() { end_ = begin_; }

 private:
  // Most pieces of a record are short, and are copied here in two moves that may overlap:
  // on Windows a memcpy of a length not known in advance is a call through the import table
  // into msvcrt, which costs more than the copy (some 40 ns a record under Wine).
  static void Copy(char* to, const char* from, std::size_t n) {
    if (n > 16) return void(std::memcpy(to, from, n));
    if (n >= 8) return Move2<std::uint64_t>(to, from, n);
    if (n >= 4) return Move2<std::uint32_t>(to, from, n);
    if (n >= 2) return Move2<std::uint16_t>(to, from, n);
    if (n == 1) *to = *from;
  }
  // The first and the last sizeof(Word) bytes of n, where sizeof(Word) <= n <= 2 sizeof(Word).
  template <class Word>
  static void Move2(char* to, const char* from, std::size_t n) {
    Word first;
    Word last;
    std::memcpy(&first, from, sizeof first);
    std::memcpy(&last, from + n - sizeof last, sizeof last);
    std::memcpy(to, &first, sizeof first);
    std::memcpy(to + n - sizeof last, &last, sizeof last);
  }

  // Makes room for `more` bytes past the end: at least doubles the capacity.
  void Grow(std::size_t more) {
    const std::size_t size = this->size();
    std::size_t capacity = 2 * this->capacity();
    if (capacity < size + more) capacity = size + more;
    auto bigger = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(bigger.get(), begin_, size);
    heap_ = std::move(bigger);
    begin_ = heap_.get();
    end_ = begin_ + size;
    cap_ = begin_ + capacity;
  }

  char* begin_ = inline_;
  char* end_ = inline_;
  char* cap_ = inline_ + kInlineCapacity;
  std::unique_ptr<char[]> heap_;
  char inline_[kInlineCapacity];
};

}  // namespace quarnel::log_writer
