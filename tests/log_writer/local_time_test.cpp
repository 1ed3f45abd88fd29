#include "log_writer/local_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "test_files.h"

namespace quarnel::log_writer {
namespace {

struct Zone {
  const char* tz;  // POSIX form
  const char* stamp;
  int offset;
  const char* abbreviation;  // as the C library names it
};
// 2024-06-03T04:11:27.512999Z in each zone.
constexpr Zone kZones[] = {
    {"IST-5:30", "2024-06-03T09:41:27.512+0530", 19800, "IST"},
    {"UTC0", "2024-06-03T04:11:27.512Z", 0, "UTC"},
    {"CST-8", "2024-06-03T12:11:27.512+0800", 28800, "CST"},
    {"EST5EDT,M3.2.0,M11.1.0", "2024-06-03T00:11:27.512-0400", -14400, "EDT"},
};

void checkZone(const Zone& z) {
  // On a thread of its own: the per-thread cache of the current second starts empty.
  std::thread([&] {
    const auto t = quarnel::test::Utc(2024, 6, 3, 4, 11, 27, 512, 999);
    const CivilTime c = LocalTime(t);
    EXPECT_EQ(c.offset_seconds, z.offset) << z.tz;
    std::string direct;
    AppendTimestamp(direct, c);
    EXPECT_EQ(direct, z.stamp) << z.tz;
    std::string cached;
    AppendLocalTimestamp(cached, t);
    AppendLocalTimestamp(cached, t + std::chrono::milliseconds(300));
    std::string later = z.stamp;
    later.replace(20, 3, "812");
    EXPECT_EQ(cached, z.stamp + later) << z.tz;
#ifdef _WIN32
    std::printf("TZ=%s: %s\n", z.tz, LongTime(c).c_str());
#else
    EXPECT_STREQ(c.zone, z.abbreviation) << z.tz;
#endif
  }).join();
}

// The machine's zone: on POSIX set here; on Windows taken from TZ as the process started
// (ctest runs this test once per zone of interest).
TEST(LocalTime, FollowsTheMachineZone) {
#ifdef _WIN32
  const char* tz = std::getenv("TZ");
  if (tz == nullptr) GTEST_SKIP() << "run with TZ set";
  for (const auto& z : kZones) {
    if (std::string(tz) == z.tz) return checkZone(z);
  }
  GTEST_SKIP() << "no expectation for TZ=" << tz;
#else
  quarnel::test::ScopedTz zone;
  for (const auto& z : kZones) {
    zone.Set(z.tz);
    checkZone(z);
  }
#endif
}

TEST(LocalTime, UtcForm) {
  const CivilTime c = UtcTime(quarnel::test::Utc(2023, 11, 4, 21, 7, 9, 45));
  EXPECT_EQ(LongTime(c), "2023-11-04 21:07:09.045 +0000 UTC");
}

}  // namespace
}  // namespace quarnel::log_writer
