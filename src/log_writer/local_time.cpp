#include "log_writer/local_time.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace quarnel::log_writer {
namespace {

using std::chrono::system_clock;

// Whole seconds since 1970 (floored) and the nanoseconds past them.
void splitUnix(system_clock::time_point t, std::int64_t& secs, int& nanos) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  secs = ns / 1000000000;
  std::int64_t rem = ns % 1000000000;
  if (rem < 0) {
    rem += 1000000000;
    --secs;
  }
  nanos = static_cast<int>(rem);
}

// The text forms are put together in character arrays with room for the longest of them
// (a year of 20 characters), then appended at once.

// "00" to "99": two digits at a time, as the standard library's integer forms do.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* put2(char* p, int v) {
  std::memcpy(p, kDigitPairs + 2 * v, 2);
  return p + 2;
}

// Four digits for the years 0 to 9999, as many as it takes for the others.
char* putYear(char* p, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    p = put2(p, static_cast<int>(year / 100));
    return put2(p, static_cast<int>(year % 100));
  }
  return std::to_chars(p, p + 24, year).ptr;
}

// "+0800", "-0330"; seconds of the offset are dropped.
char* putOffset(char* p, int offset_seconds) {
  int minutes = offset_seconds / 60;
  *p++ = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  p = put2(p, minutes / 60 % 100);
  return put2(p, minutes % 60);
}

char* putDateTime(char* p, const CivilTime& t, char date_time_sep) {
  p = putYear(p, t.year);
  *p++ = '-';
  p = put2(p, t.month);
  *p++ = '-';
  p = put2(p, t.day);
  *p++ = date_time_sep;
  p = put2(p, t.hour);
  *p++ = ':';
  p = put2(p, t.minute);
  *p++ = ':';
  return put2(p, t.second);
}

// The second and its offset in one word: the offset, biased to be positive, in the low 18
// bits (offsets stay well within 2^17 seconds, some 36 hours), the second above them. The
// bias keeps every stored word from being 0.
constexpr int kOffsetBits = 18;
constexpr std::int64_t kOffsetBias = std::int64_t{1} << (kOffsetBits - 1);
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
constexpr std::int64_t kMaxCachedSecond = std::int64_t{1} << (63 - kOffsetBits);

}  // namespace

CivilTime CivilFromUnix(system_clock::time_point t, int offset_seconds) {
  std::int64_t secs = 0;
  CivilTime c;
  splitUnix(t, secs, c.nanos);
  secs += offset_seconds;
  std::int64_t days = secs / 86400;
  std::int64_t sod = secs % 86400;
  if (sod < 0) {
    sod += 86400;
    --days;
  }
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  // Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  c.offset_seconds = offset_seconds;
  return c;
}

CivilTime UtcTime(system_clock::time_point t) {
  CivilTime c = CivilFromUnix(t, 0);
  std::memcpy(c.zone, "UTC", 4);
  return c;
}

void AppendTimestamp(RecordBuffer& out, const CivilTime& t) {
  char text[64];
  char* p = putDateTime(text, t, 'T');
  *p++ = '.';
  const int ms = t.nanos / 1000000;
  *p++ = static_cast<char>('0' + ms / 100);
  p = put2(p, ms % 100);
  if (t.offset_seconds / 60 == 0) {
    *p++ = 'Z';
  } else {
    p = putOffset(p, t.offset_seconds);
  }
  out.append(text, static_cast<std::size_t>(p - text));
}

int LocalOffsetCache::At(std::int64_t unix_seconds) {
  const std::uint64_t last = last_.load(std::memory_order_relaxed);
  if (last != 0 && static_cast<std::int64_t>(last) >> kOffsetBits == unix_seconds) {
    return static_cast<int>(static_cast<std::int64_t>(last & kOffsetMask) - kOffsetBias);
  }
  const int offset =
      LocalTime(system_clock::time_point(std::chrono::seconds(unix_seconds))).offset_seconds;
  if (offset > -kOffsetBias && offset < kOffsetBias && unix_seconds > -kMaxCachedSecond &&
      unix_seconds < kMaxCachedSecond) {
    last_.store((static_cast<std::uint64_t>(unix_seconds) << kOffsetBits) |
                    static_cast<std::uint64_t>(offset + kOffsetBias),
                std::memory_order_relaxed);
  }
  return offset;
}

void AppendLocalTimestamp(RecordBuffer& out, system_clock::time_point t,
                          LocalOffsetCache& offsets) {
  const auto secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  AppendTimestamp(out, CivilFromUnix(t, offsets.At(secs)));
}

std::string LongTime(const CivilTime& t) {
  char text[128];
  char* p = putDateTime(text, t, ' ');
  if (t.nanos != 0) {
    char frac[10];
    std::snprintf(frac, sizeof frac, "%09d", t.nanos);
    std::size_t len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    *p++ = '.';
    std::memcpy(p, frac, len);
    p += len;
  }
  *p++ = ' ';
  p = putOffset(p, t.offset_seconds);
  *p++ = ' ';
  if (t.zone[0] != '\0') {
    const std::size_t len = std::strlen(t.zone);
    std::memcpy(p, t.zone, len);
    p += len;
  } else {
    p = putOffset(p, t.offset_seconds);
  }
  return std::string(text, p);
}

std::string LongTimeWithMonotonic(const CivilTime& t, std::chrono::nanoseconds since_start) {
  std::string out = LongTime(t);
  const long long ns = since_start.count();
  const unsigned long long mag =
      ns < 0 ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  char buf[48];
  std::snprintf(buf, sizeof buf, " m=%c%llu.%09llu", ns < 0 ? '-' : '+', mag / 1000000000ULL,
                mag % 1000000000ULL);
  out += buf;
  return out;
}

}  // namespace quarnel::log_writer
