#include "log_writer/local_time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "test_files.h"

namespace quarnel::log_writer {
namespace {

struct Zone {
  const char* tz;  // POSIX form
  const char* stamp;
  int offset;
  const char* abbreviation;       // as the C library names it
  const char* wine_abbreviation;  // of the Windows zone that Wine makes of TZ
};
// 2024-06-03T04:11:27.512999Z in each zone.
constexpr Zone kZones[] = {
    {"IST-5:30", "2024-06-03T09:41:27.512+0530", 19800, "IST", "IST"},
    {"UTC0", "2024-06-03T04:11:27.512Z", 0, "UTC", "GMT"},
    {"CST-8", "2024-06-03T12:11:27.512+0800", 28800, "CST", "CST"},
    {"EST5EDT,M3.2.0,M11.1.0", "2024-06-03T00:11:27.512-0400", -14400, "EDT", "EDT"},
};

std::string Timestamp(std::chrono::system_clock::time_point t, LocalTimeCache& cache) {
  RecordBuffer out;
  AppendLocalTimestamp(out, t, cache);
  return std::string(out.view());
}

void CheckZone(const Zone& z) {
  const auto t = quarnel::test::Utc(2024, 6, 3, 4, 11, 27, 512, 999);
  const CivilTime c = LocalTime(t);
  EXPECT_EQ(c.offset_seconds, z.offset) << z.tz;
  RecordBuffer direct;
  AppendTimestamp(direct, c);
  EXPECT_EQ(direct.view(), z.stamp) << z.tz;
  // The second time within the same second, from the cache.
  LocalTimeCache cache;
  std::string later = z.stamp;
  later.replace(20, 3, "812");
  EXPECT_EQ(Timestamp(t, cache), z.stamp) << z.tz;
  EXPECT_EQ(Timestamp(t + std::chrono::milliseconds(300), cache), later) << z.tz;
#ifdef _WIN32
  EXPECT_STREQ(c.zone, z.wine_abbreviation) << z.tz;
#else
  EXPECT_STREQ(c.zone, z.abbreviation) << z.tz;
#endif
}

// The machine's zone: on POSIX set here; on Windows taken from TZ as the process started
// (ctest runs this test once per zone of interest).
TEST(LocalTime, FollowsTheMachineZone) {
#ifdef _WIN32
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) GTEST_SKIP() << "run with TZ set";
  for (const auto& z : kZones) {
    if (std::string(tz) == z.tz) return CheckZone(z);
  }
  GTEST_SKIP() << "no expectation for TZ=" << tz;
#else
  quarnel::test::ScopedTz zone;
  for (const auto& z : kZones) {
    zone.Set(z.tz);
    CheckZone(z);
  }
#endif
}

struct Transition {
  std::chrono::system_clock::time_point t;
  const char* stamp;
};

// Times in order through one cache: each differs from the one before in its second, and the
// first time past a change of offset has the new one, though the old one was remembered.
void CheckTransitions(const char* zone, std::initializer_list<Transition> times) {
  LocalTimeCache cache;
  for (const auto& c : times) EXPECT_EQ(Timestamp(c.t, cache), c.stamp) << zone;
}

// Summer time begins at 07:00:00Z on 2024-03-10 and ends at 06:00:00Z on 2024-11-03 in
// EST5EDT. On Windows the test runs where the process started with that zone in TZ.
TEST(LocalTime, OffsetChangesWithTheFirstTimePastATransition) {
  using quarnel::test::Utc;
  constexpr const char* kZone = "EST5EDT,M3.2.0,M11.1.0";
  const std::initializer_list<Transition> times = {
      {Utc(2024, 3, 10, 6, 59, 59, 999, 999), "2024-03-10T01:59:59.999-0500"},
      {Utc(2024, 3, 10, 7, 0, 0), "2024-03-10T03:00:00.000-0400"},
      {Utc(2024, 11, 3, 5, 59, 59, 999), "2024-11-03T01:59:59.999-0400"},
      {Utc(2024, 11, 3, 6, 0, 0), "2024-11-03T01:00:00.000-0500"},
      {Utc(2024, 3, 10, 6, 59, 59), "2024-03-10T01:59:59.000-0500"},  // and back
  };
#ifdef _WIN32
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || std::string(tz) != kZone) GTEST_SKIP() << "run with TZ=" << kZone;
  CheckTransitions(kZone, times);
#else
  quarnel::test::ScopedTz zone;
  zone.Set(kZone);
  CheckTransitions(kZone, times);
  // A change in the middle of a minute (02:00:30 local) shows within that minute.
  constexpr const char* kOddZone = "EST5EDT,M3.2.0/2:00:30,M11.1.0";
  zone.Set(kOddZone);
  CheckTransitions(kOddZone, {{Utc(2024, 3, 10, 7, 0, 29, 999), "2024-03-10T02:00:29.999-0500"},
                              {Utc(2024, 3, 10, 7, 0, 30), "2024-03-10T03:00:30.000-0400"}});
#endif
}

// Threads that share a cache and keep asking for times in different seconds each get the text
// of their own time, never one mixed with another second's.
TEST(LocalTime, CacheSharedByThreadsNeverMixesTwoSeconds) {
  const auto base = quarnel::test::Utc(2024, 6, 3, 23, 59, 58, 250);
  constexpr int kThreads = 4;
  constexpr int kTimes = 20000;
  std::vector<std::string> expected;
  for (int k = 0; k < 8; ++k) {  // across midnight, each second a different text
    RecordBuffer direct;
    AppendTimestamp(direct, LocalTime(base + std::chrono::milliseconds(1001 * k)));
    expected.emplace_back(direct.view());
  }
  LocalTimeCache cache;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kTimes; ++i) {
        const int k = (i * (t + 1) + i / 3) % 8;
        if (Timestamp(base + std::chrono::milliseconds(1001 * k), cache) != expected[k]) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(LocalTime, UtcForm) {
  const CivilTime c = UtcTime(quarnel::test::Utc(2023, 11, 4, 21, 7, 9, 45));
  EXPECT_EQ(LongTime(c), "2023-11-04 21:07:09.045 +0000 UTC");
}

TEST(LocalTime, RecordTimestampForm) {
  const auto t = quarnel::test::Utc(2024, 6, 3, 1, 41, 27, 512, 999);  // .512999
  struct Case {
    int offset;
    std::string text;
  };
  const Case cases[] = {
      {8 * 3600, "2024-06-03T09:41:27.512+0800"},
      {0, "2024-06-03T01:41:27.512Z"},
      {-(3 * 3600 + 30 * 60), "2024-06-02T22:11:27.512-0330"},
      {5 * 3600 + 30 * 60, "2024-06-03T07:11:27.512+0530"},
      {14 * 3600, "2024-06-03T15:41:27.512+1400"},
  };
  const auto timestamp = [](const CivilTime& c) {
    RecordBuffer out;
    AppendTimestamp(out, c);
    return std::string(out.view());
  };
  for (const auto& c : cases) EXPECT_EQ(timestamp(CivilFromUnix(t, c.offset)), c.text);
  EXPECT_EQ(timestamp(CivilFromUnix(quarnel::test::Utc(1969, 12, 31, 23, 59, 59, 5), 0)),
            "1969-12-31T23:59:59.005Z");
  EXPECT_EQ(timestamp(CivilFromUnix(quarnel::test::Utc(2024, 2, 29, 23, 0, 0), 3600)),
            "2024-03-01T00:00:00.000+0100");
}

TEST(LocalTime, LongForm) {
  CivilTime c = CivilFromUnix(
      quarnel::test::Utc(2024, 6, 3, 1, 41, 27, 512, 345) + std::chrono::nanoseconds(600),
      8 * 3600);
  std::memcpy(c.zone, "CST", 4);
  EXPECT_EQ(LongTime(c), "2024-06-03 09:41:27.5123456 +0800 CST");
  EXPECT_EQ(LongTimeWithMonotonic(c, std::chrono::nanoseconds(12345678901)),
            "2024-06-03 09:41:27.5123456 +0800 CST m=+12.345678901");
  EXPECT_EQ(LongTimeWithMonotonic(c, std::chrono::nanoseconds(5)),
            "2024-06-03 09:41:27.5123456 +0800 CST m=+0.000000005");
  CivilTime whole = UtcTime(quarnel::test::Utc(2024, 6, 3, 1, 41, 27));
  EXPECT_EQ(LongTime(whole), "2024-06-03 01:41:27 +0000 UTC");
  CivilTime nameless = CivilFromUnix(quarnel::test::Utc(2024, 6, 3, 1, 41, 27, 100), -4 * 3600);
  EXPECT_EQ(LongTime(nameless), "2024-06-02 21:41:27.1 -0400 -0400");
}

}  // namespace
}  // namespace quarnel::log_writer
