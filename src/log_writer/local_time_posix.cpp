/*
 * Takes only the zone's offset and abbreviation from localtime_r and leaves the calendar fields to
 * CivilFromUnix, giving UTC when the call fails.
 */
#include <cstring>
#include <ctime>

#include "log_writer/local_time.h"

namespace quarnel::log_writer {

CivilTime LocalTime(std::chrono::system_clock::time_point t) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ns / 1000000000);
  if (ns % 1000000000 < 0) --secs;
  std::tm tm{};
  if (::localtime_r(&secs, &tm) == nullptr) return UtcTime(t);
  CivilTime c = CivilFromUnix(t, static_cast<int>(tm.tm_gmtoff));
  if (tm.tm_zone != nullptr) {
    // Copies at most 15 characters; the zeroed last byte stays as the terminator.
    std::strncpy(c.zone, tm.tm_zone, sizeof c.zone - 1);
  }
  return c;
}

}  // namespace quarnel::log_writer
