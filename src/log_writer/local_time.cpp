#include "log_writer/local_time.h"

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

void appendDigits(std::string& out, std::int64_t v, int width) {
  char buf[24];
  const int n = std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
  out.append(buf, static_cast<std::size_t>(n));
}

void append2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// "+0800", "-0330"; seconds of the offset are dropped.
void appendOffset(std::string& out, int offset_seconds) {
  int minutes = offset_seconds / 60;
  out.push_back(minutes < 0 ? '-' : '+');
  if (minutes < 0) minutes = -minutes;
  append2(out, minutes / 60 % 100);
  append2(out, minutes % 60);
}

void appendDateTime(std::string& out, const CivilTime& t, char date_time_sep) {
  if (t.year >= 0 && t.year <= 9999) {
    appendDigits(out, t.year, 4);
  } else {
    appendDigits(out, t.year, 0);
  }
  out.push_back('-');
  append2(out, t.month);
  out.push_back('-');
  append2(out, t.day);
  out.push_back(date_time_sep);
  append2(out, t.hour);
  out.push_back(':');
  append2(out, t.minute);
  out.push_back(':');
  append2(out, t.second);
}

void appendZone(std::string& out, const CivilTime& t) {
  if (t.offset_seconds / 60 == 0) {
    out.push_back('Z');
  } else {
    appendOffset(out, t.offset_seconds);
  }
}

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

void AppendTimestamp(std::string& out, const CivilTime& t) {
  appendDateTime(out, t, 'T');
  out.push_back('.');
  const int ms = t.nanos / 1000000;
  out.push_back(static_cast<char>('0' + ms / 100));
  append2(out, ms % 100);
  appendZone(out, t);
}

void AppendLocalTimestamp(std::string& out, system_clock::time_point t) {
  // Converting to local time is the costly part and changes only with the second: keep the
  // text of the current second per thread. The zone's offset changes only at whole seconds.
  struct Cache {
    std::int64_t second = INT64_MIN;
    char head[32];  // "2024-06-03T09:41:27"
    std::size_t head_len = 0;
    char zone[8];  // "+0800" or "Z"
    std::size_t zone_len = 0;
  };
  thread_local Cache cache;
  std::int64_t secs = 0;
  int nanos = 0;
  splitUnix(t, secs, nanos);
  if (secs != cache.second) {
    const CivilTime c = LocalTime(t);
    std::string text;
    appendDateTime(text, c, 'T');
    if (text.size() >= sizeof cache.head) text.resize(sizeof cache.head - 1);
    std::memcpy(cache.head, text.data(), text.size());
    cache.head_len = text.size();
    text.clear();
    appendZone(text, c);
    std::memcpy(cache.zone, text.data(), text.size());
    cache.zone_len = text.size();
    cache.second = secs;
  }
  out.append(cache.head, cache.head_len);
  out.push_back('.');
  const int ms = nanos / 1000000;
  out.push_back(static_cast<char>('0' + ms / 100));
  append2(out, ms % 100);
  out.append(cache.zone, cache.zone_len);
}

std::string LongTime(const CivilTime& t) {
  std::string out;
  appendDateTime(out, t, ' ');
  if (t.nanos != 0) {
    char frac[10];
    std::snprintf(frac, sizeof frac, "%09d", t.nanos);
    std::size_t len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    out.push_back('.');
    out.append(frac, len);
  }
  out.push_back(' ');
  appendOffset(out, t.offset_seconds);
  out.push_back(' ');
  if (t.zone[0] != '\0') {
    out += t.zone;
  } else {
    appendOffset(out, t.offset_seconds);
  }
  return out;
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
