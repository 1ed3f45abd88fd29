// Civil time in the machine's zone and in UTC, and the text forms the log records use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "log_writer/buffer.h"

namespace quarnel::log_writer {

struct CivilTime {
  std::int64_t year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanos = 0;           // 0..999999999
  int offset_seconds = 0;  // east of UTC
  char zone[16] = {};      // abbreviation, NUL-terminated; may be empty
};

// t in the machine's local zone (the zone is read once per process on Windows, as the
// operating system's C library does elsewhere).
CivilTime LocalTime(std::chrono::system_clock::time_point t);

// t in UTC, zone "UTC".
CivilTime UtcTime(std::chrono::system_clock::time_point t);

// The civil fields of t shifted by offset_seconds, without a zone name.
CivilTime CivilFromUnix(std::chrono::system_clock::time_point t, int offset_seconds);

// "2024-06-03T09:41:27.512+0800" (milliseconds cut; "Z" for a zero offset).
void AppendTimestamp(RecordBuffer& out, const CivilTime& t);

// The text of a time in the machine's zone, remembered for the second last asked about and
// shared by a logger's threads. Converting a time to local time costs some 100 ns (170 ns
// under Wine) and writing its text as much again, while the records of a burst mostly fall
// within one second. An offset changes only at a whole second (a transition such as summer
// time), and a time in any other second is converted afresh, so the first record after a
// change shows the new offset.
class LocalTimeCache {
 public:
  // A second's part of the record's time form.
  struct Second {
    char head[19];  // "2024-06-03T09:41:27"
    char zone[5];   // "+0800", "-0330" or "Z"
    std::uint8_t zone_length;
  };

  // Whether unix_second (since 1970) is the second remembered; if so, text is its text.
  bool Find(std::int64_t unix_second, Second& text) const;
  // Remembers text as that of unix_second, unless another thread is doing so meanwhile.
  void Keep(std::int64_t unix_second, const Second& text);

 private:
  // A sequence lock, so that readers take no lock: version_ is odd while Keep writes, and a
  // reader that saw it odd, or changed across its reads, takes nothing.
  std::atomic<std::uint64_t> version_{0};
  std::atomic<std::int64_t> second_{INT64_MIN};
  std::atomic<std::uint64_t> words_[4];  // the Second, a word at a time
};

// AppendTimestamp of t in the machine's local zone, through cache.
void AppendLocalTimestamp(RecordBuffer& out, std::chrono::system_clock::time_point t,
                          LocalTimeCache& cache);

// "2024-06-03 09:41:27.5123456 +0800 CST": fraction with trailing zeros dropped, the zone's
// abbreviation or, where it has none, the offset again.
std::string LongTime(const CivilTime& t);

// LongTime followed by " m=+12.345678901", the monotonic time since the process started.
std::string LongTimeWithMonotonic(const CivilTime& t, std::chrono::nanoseconds since_start);

}  // namespace quarnel::log_writer
