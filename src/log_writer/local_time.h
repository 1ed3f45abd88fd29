// Civil time in the machine's zone and in UTC, and the text forms the log records use.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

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
void AppendTimestamp(std::string& out, const CivilTime& t);

// AppendTimestamp of LocalTime(t), with the per-second part cached per thread.
void AppendLocalTimestamp(std::string& out, std::chrono::system_clock::time_point t);

// "2024-06-03 09:41:27.5123456 +0800 CST": fraction with trailing zeros dropped, the zone's
// abbreviation or, where it has none, the offset again.
std::string LongTime(const CivilTime& t);

// LongTime followed by " m=+12.345678901", the monotonic time since the process started.
std::string LongTimeWithMonotonic(const CivilTime& t, std::chrono::nanoseconds since_start);

}  // namespace quarnel::log_writer
