/*
 * Splits a time point into calendar fields by integer arithmetic and writes those fields as text.
 * The Put helpers write at p and return the position past their last character, so calls chain;
 * none is told where the buffer ends, so the caller must have the room ready. AppendLocalTimestamp
 * first asks the cache for the text of t's second; on a miss it converts t with LocalTime, writes
 * the text and offers it to Keep. The milliseconds are not part of the cached text and are written
 * from t itself on each call.
 */
#include "log_writer/local_time.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace quarnel::log_writer {
namespace {

using std::chrono::system_clock;

// Whole seconds since 1970 (floored) and the nanoseconds past them.
void SplitUnix(system_clock::time_point t, std::int64_t& secs, int& nanos) {
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  secs = ns / 1000000000;
  std::int64_t rem = ns % 1000000000;
  // Division truncates towards zero, so a time before 1970 needs a step down: -1 ns gives 0 and -1
  // here, then second -1 and 999999999 ns.
  if (rem < 0) {
    rem += 1000000000;
    --secs;
  }
  nanos = static_cast<int>(rem);
}

// The text forms are put together a few characters at a time, in room for the longest of
// them (a year of 20 characters).
constexpr std::size_t kMaxTextLength = 96;

// v must be 0..99; a larger value would give a character that is no digit.
char* Put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// Four digits for the years 0 to 9999, as many as it takes for the others.
char* PutYear(char* p, std::int64_t year) {
  if (year >= 0 && year <= 9999) {
    p = Put2(p, static_cast<int>(year / 100));
    return Put2(p, static_cast<int>(year % 100));
  }
  // The longest 64-bit value takes 20 characters with its sign, so 24 always suffice and the error
  // code is not looked at.
  return std::to_chars(p, p + 24, year).ptr;
}

// "+0800", "-0330"; seconds of the offset are dropped.
char* PutOffset(char* p, int offset_seconds) {
  // -12600 s is -210 minutes: the sign is written first, then 210 gives 03 and 30, hence "-0330".
  int minutes = offset_seconds / 60;
  *p++ = minutes < 0 ? '-' : '+';
  if (minutes < 0) minutes = -minutes;
  p = Put2(p, minutes / 60 % 100);
  return Put2(p, minutes % 60);
}

char* PutDateTime(char* p, const CivilTime& t, char date_time_sep) {
  p = PutYear(p, t.year);
  *p++ = '-';
  p = Put2(p, t.month);
  *p++ = '-';
  p = Put2(p, t.day);
  *p++ = date_time_sep;
  p = Put2(p, t.hour);
  *p++ = ':';
  p = Put2(p, t.minute);
  *p++ = ':';
  return Put2(p, t.second);
}

// "Z" for a zero offset, else PutOffset.
char* PutZone(char* p, int offset_seconds) {
  // Compared in whole minutes because PutOffset drops the seconds: an offset of 30 s gives "Z",
  // not "+0000".
  if (offset_seconds / 60 == 0) {
    *p++ = 'Z';
    return p;
  }
  return PutOffset(p, offset_seconds);
}

}  // namespace

CivilTime CivilFromUnix(system_clock::time_point t, int offset_seconds) {
  std::int64_t secs = 0;
  CivilTime c;
  SplitUnix(t, secs, c.nanos);
  // Shifting before the split into days lets the offset carry the date over midnight; being whole
  // seconds, it leaves nanos as they are.
  secs += offset_seconds;
  std::int64_t days = secs / 86400;
  std::int64_t rest = secs % 86400;
  // As in SplitUnix, the remainder must not be negative: second -1 becomes day -1, second 86399,
  // which is 23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const auto sod = static_cast<std::uint32_t>(rest);
  c.hour = static_cast<int>(sod / 3600);
  c.minute = static_cast<int>(sod / 60 % 60);
  c.second = static_cast<int>(sod % 60);
  // Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days, whose
  // values within an era of 400 years are small and unsigned).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint32_t>(z - era * 146097);                    // [0, 146096]
  const std::uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const std::uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  // Months are counted from March, so that a leap day falls at the end of the year. Day 0
  // (1970-01-01) has era 4, yoe 369 and doy 306, so mp is 10, the day 1 and the month 1.
  const std::uint32_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, hence the 1 added: 369 + 1600 + 1
  // = 1970.
  c.year = static_cast<std::int64_t>(yoe) + era * 400 + (c.month <= 2 ? 1 : 0);
  c.offset_seconds = offset_seconds;
  return c;
}

CivilTime UtcTime(system_clock::time_point t) {
  CivilTime c = CivilFromUnix(t, 0);
  std::memcpy(c.zone, "UTC", 4);
  return c;
}

void AppendTimestamp(RecordBuffer& out, const CivilTime& t) {
  out.Put(kMaxTextLength, [&t](char* p) {
    p = PutDateTime(p, t, 'T');
    *p++ = '.';
    const int ms = t.nanos / 1000000;
    *p++ = static_cast<char>('0' + ms / 100);
    p = Put2(p, ms % 100);
    return PutZone(p, t.offset_seconds);
  });
}

// Find and Keep copy a Second through an array of four words; its 25 bytes fit in the 32, and a
// larger one would overrun the array.
static_assert(sizeof(LocalTimeCache::Second) <= 4 * sizeof(std::uint64_t));

// Each word is stored with release and loaded with acquire (plain moves on x86), which
// orders the version's loads and stores around them: a reader that loads a word Keep stored
// finds the version it loads afterwards changed.
bool LocalTimeCache::Find(std::int64_t unix_second, Second& text) const {
  const std::uint64_t version = version_.load(std::memory_order_acquire);
  if (version % 2 != 0 || second_.load(std::memory_order_acquire) != unix_second) return false;
  std::uint64_t words[4];
  for (int i = 0; i < 4; ++i) words[i] = words_[i].load(std::memory_order_acquire);
  // An unchanged version proves that the second and all four words belong to one Keep. Only then
  // is text written, so a miss leaves it untouched.
  if (version_.load(std::memory_order_relaxed) != version) return false;
  std::memcpy(&text, words, sizeof text);
  return true;
}

void LocalTimeCache::Keep(std::int64_t unix_second, const Second& text) {
  std::uint64_t version = version_.load(std::memory_order_relaxed);
  // A thread that finds another writing, or loses the exchange to it, gives up instead of waiting;
  // the cost is one more conversion later.
  if (version % 2 != 0 ||
      !version_.compare_exchange_strong(version, version + 1, std::memory_order_relaxed)) {
    return;
  }
  std::uint64_t words[4] = {};
  std::memcpy(words, &text, sizeof text);
  second_.store(unix_second, std::memory_order_release);
  for (int i = 0; i < 4; ++i) words_[i].store(words[i], std::memory_order_release);
  // Makes the version even again, and different from the one before, so a reader that overlapped
  // this write rejects what it read.
  version_.store(version + 2, std::memory_order_release);
}

void AppendLocalTimestamp(RecordBuffer& out, system_clock::time_point t, LocalTimeCache& cache) {
  std::int64_t secs = 0;
  int nanos = 0;
  SplitUnix(t, secs, nanos);
  LocalTimeCache::Second text;
  if (!cache.Find(secs, text)) {
    const CivilTime c = LocalTime(t);
    // A head holds exactly 19 characters, which needs a year of four digits; such other times are
    // never cached.
    if (c.year < 0 || c.year > 9999) return AppendTimestamp(out, c);  // longer than a head
    PutDateTime(text.head, c, 'T');
    text.zone_length = static_cast<std::uint8_t>(PutZone(text.zone, c.offset_seconds) - text.zone);
    cache.Keep(secs, text);
  }
  out.Put(sizeof text.head + 4 + sizeof text.zone, [&](char* p) {
    std::memcpy(p, text.head, sizeof text.head);
    p += sizeof text.head;
    *p++ = '.';
    const int ms = nanos / 1000000;
    *p++ = static_cast<char>('0' + ms / 100);
    p = Put2(p, ms % 100);
    // Copies all five bytes whatever the zone's length, so the room asked for counts them all;
    // zone_length then sets the end, 1 for "Z" and 5 for "+0800".
    std::memcpy(p, text.zone, sizeof text.zone);
    return p + text.zone_length;
  });
}

std::string LongTime(const CivilTime& t) {
  char text[kMaxTextLength];
  char* p = PutDateTime(text, t, ' ');
  if (t.nanos != 0) {
    char frac[10];
    std::snprintf(frac, sizeof frac, "%09d", t.nanos);
    // 512345600 ns is cut to "5123456"; as nanos is not zero here, at least one digit stays.
    std::size_t len = 9;
    while (len > 0 && frac[len - 1] == '0') --len;
    *p++ = '.';
    std::memcpy(p, frac, len);
    p += len;
  }
  *p++ = ' ';
  p = PutOffset(p, t.offset_seconds);
  *p++ = ' ';
  if (t.zone[0] != '\0') {
    const std::size_t len = std::strlen(t.zone);
    std::memcpy(p, t.zone, len);
    p += len;
  } else {
    p = PutOffset(p, t.offset_seconds);
  }
  return std::string(text, p);
}

std::string LongTimeWithMonotonic(const CivilTime& t, std::chrono::nanoseconds since_start) {
  std::string out = LongTime(t);
  const long long ns = since_start.count();
  // Negated as an unsigned number, since the lowest signed value has no positive counterpart and
  // negating it would overflow.
  const unsigned long long mag =
      ns < 0 ? 0ULL - static_cast<unsigned long long>(ns) : static_cast<unsigned long long>(ns);
  char buf[48];
  std::snprintf(buf, sizeof buf, " m=%c%llu.%09llu", ns < 0 ? '-' : '+', mag / 1000000000ULL,
                mag % 1000000000ULL);
  out += buf;
  return out;
}

}  // namespace quarnel::log_writer
