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

// The machine zone's offset from UTC, remembered for the second last asked about: converting
// a time to local time costs some 100 ns (170 ns under Wine), and the records of a burst
// mostly fall within one second. An offset changes only at a whole second (a transition such
// as summer time), and a record of any other second asks the system again, so the first
// record after a change shows the new offset. Any number of threads may share one.
class LocalOffsetCache {
 public:
  // Seconds east of UTC at the whole second unix_seconds (since 1970).
  int At(std::int64_t unix_seconds);

 private:
  // The second and its offset in one word, so that no reader pairs the second of one entry
  // with the offset of another; 0 while nothing is remembered.
  std::atomic<std::uint64_t> last_{0};
};

// AppendTimestamp of t in the machine's local zone, the offset found through offsets.
void AppendLocalTimestamp(RecordBuffer& out, std::chrono::system_clock::time_point t,
                          LocalOffsetCache& offsets);

// "2024-06-03 09:41:27.5123456 +0800 CST": fraction with trailing zeros dropped, the zone's
// abbreviation or, where it has none, the offset again.
std::string LongTime(const CivilTime& t);

// LongTime followed by " m=+12.345678901", the monotonic time since the process started.
std::string LongTimeWithMonotonic(const CivilTime& t, std::chrono::nanoseconds since_start);

}  // namespace quarnel::log_writer
