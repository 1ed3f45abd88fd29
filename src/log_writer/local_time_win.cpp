/*
 * Finds the machine zone's offset at a given time by letting Windows convert that time and
 * measuring how far the local clock reading lies from UTC. MachineZone reads the zone and works
 * out its two abbreviations at the first call, and later calls share that constant result.
 * LocalTime then has CivilFromUnix compute the fields from the offset and picks the standard or
 * daylight abbreviation. Each step that fails falls back to UtcTime, so a caller gets a usable
 * time in any case.
 */
#include <cstring>
#include <cwchar>

#include "log_writer/local_time.h"
#include "win/windows.h"

namespace quarnel::log_writer {
namespace {

// The machine's zone, read once per process (as the C library's localtime does).
struct Zone {
  TIME_ZONE_INFORMATION tzi{};
  bool valid = false;
  char standard_abbr[16] = {};
  char daylight_abbr[16] = {};
};

// Windows names zones in words ("China Standard Time"). Their abbreviation is the name's
// capital letters ("CST"), except for the zones whose usual abbreviation differs from them.
struct KnownZone {
  const wchar_t* key;
  const char* standard;
  const char* daylight;
};
constexpr KnownZone kKnownZones[] = {
    {L"UTC", "UTC", "UTC"},
    {L"Coordinated Universal Time", "UTC", "UTC"},
    {L"Greenwich Standard Time", "GMT", "GMT"},
    {L"GMT Standard Time", "GMT", "BST"},
    {L"W. Europe Standard Time", "CET", "CEST"},
    {L"Central Europe Standard Time", "CET", "CEST"},
    {L"Central European Standard Time", "CET", "CEST"},
    {L"Romance Standard Time", "CET", "CEST"},
    {L"E. Europe Standard Time", "EET", "EEST"},
    {L"FLE Standard Time", "EET", "EEST"},
    {L"GTB Standard Time", "EET", "EEST"},
    {L"Russian Standard Time", "MSK", "MSK"},
    {L"Tokyo Standard Time", "JST", "JDT"},
    {L"Korea Standard Time", "KST", "KDT"},
    {L"AUS Eastern Standard Time", "AEST", "AEDT"},
};

void CopyAbbreviation(const char* from, char (&out)[16]) {
  std::strncpy(out, from, sizeof out - 1);
  out[sizeof out - 1] = '\0';
}

// Keeps only A to Z, at most 15 of them. A name without such letters gives an empty abbreviation,
// for which LongTime writes the offset again.
void Capitals(const wchar_t* name, char (&out)[16]) {
  std::size_t n = 0;
  for (const wchar_t* p = name; *p != L'\0' && n + 1 < sizeof out; ++p) {
    if (*p >= L'A' && *p <= L'Z') out[n++] = static_cast<char>(*p);
  }
  out[n] = '\0';
}

void Abbreviate(const DYNAMIC_TIME_ZONE_INFORMATION& dtzi, Zone& z) {
  for (const auto& k : kKnownZones) {
    // The key name does not depend on the system's language while StandardName does, so the key
    // usually decides; the second comparison serves entries given by their display name.
    if (std::wcscmp(dtzi.TimeZoneKeyName, k.key) == 0 ||
        std::wcscmp(dtzi.StandardName, k.key) == 0) {
      CopyAbbreviation(k.standard, z.standard_abbr);
      CopyAbbreviation(k.daylight, z.daylight_abbr);
      return;
    }
  }
  Capitals(dtzi.StandardName, z.standard_abbr);
  Capitals(dtzi.DaylightName, z.daylight_abbr);
}

const Zone& MachineZone() {
  // The language runs this initialiser once even when several threads arrive together. A failed
  // read is kept too, with valid false, so the process then stays on UTC.
  static const Zone kZone = [] {
    Zone r;
    DYNAMIC_TIME_ZONE_INFORMATION dtzi{};
    if (::GetDynamicTimeZoneInformation(&dtzi) == TIME_ZONE_ID_INVALID) return r;
    r.tzi.Bias = dtzi.Bias;
    std::memcpy(r.tzi.StandardName, dtzi.StandardName, sizeof r.tzi.StandardName);
    r.tzi.StandardDate = dtzi.StandardDate;
    r.tzi.StandardBias = dtzi.StandardBias;
    std::memcpy(r.tzi.DaylightName, dtzi.DaylightName, sizeof r.tzi.DaylightName);
    r.tzi.DaylightDate = dtzi.DaylightDate;
    r.tzi.DaylightBias = dtzi.DaylightBias;
    r.valid = true;
    Abbreviate(dtzi, r);
    return r;
  }();
  return kZone;
}

std::int64_t TicksOf(const SYSTEMTIME& st, bool& ok) {
  FILETIME ft{};
  ok = ::SystemTimeToFileTime(&st, &ft) != 0;
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) |
                                   ft.dwLowDateTime);
}

}  // namespace

CivilTime LocalTime(std::chrono::system_clock::time_point t) {
  const Zone& z = MachineZone();
  if (!z.valid) return UtcTime(t);
  const auto ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  // 100-nanosecond ticks since 1601-01-01, whole seconds only.
  std::int64_t unix_secs = ns / 1000000000;
  // Floored, so that a time before 1970 lies in the same second as in CivilFromUnix.
  if (ns % 1000000000 < 0) --unix_secs;
  const std::int64_t ticks = (unix_secs + 11644473600LL) * 10000000LL;
  // Times before 1601 have no FILETIME and are given in UTC.
  if (ticks < 0) return UtcTime(t);
  FILETIME ft{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  TIME_ZONE_INFORMATION tzi = z.tzi;
  if (!::FileTimeToSystemTime(&ft, &utc) ||
      !::SystemTimeToTzSpecificLocalTime(&tzi, &utc, &local)) {
    return UtcTime(t);
  }
  bool ok = false;
  // The local reading is turned into ticks as if it were UTC, so the difference is the offset:
  // 09:00 local at 01:00 UTC gives 28800 s. Both counts are whole seconds, so the division is
  // exact.
  const std::int64_t local_ticks = TicksOf(local, ok);
  if (!ok) return UtcTime(t);
  const int offset = static_cast<int>((local_ticks - ticks) / 10000000LL);
  CivilTime c = CivilFromUnix(t, offset);
  // Windows biases are minutes to add to local time to reach UTC, hence the minus: Bias -60 and
  // DaylightBias -60 give 7200 s, daylight time. A month of 0 means the zone has no daylight time,
  // and with a DaylightBias of 0 the offset could not tell the two apart, so both take the
  // standard abbreviation.
  const bool daylight = z.tzi.DaylightDate.wMonth != 0 && z.tzi.DaylightBias != 0 &&
                        offset == -(z.tzi.Bias + z.tzi.DaylightBias) * 60;
  std::memcpy(c.zone, daylight ? z.daylight_abbr : z.standard_abbr, sizeof c.zone);
  return c;
}

}  // namespace quarnel::log_writer
