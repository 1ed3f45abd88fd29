/*
 * Checks that a bounded buffer keeps the newest bytes and counts every appended one, first step by
 * step, then with two threads appending while a third reads.
 */
#include "process/capture_buffer.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

namespace quarnel::process {
namespace {

TEST(CaptureBuffer, KeepsTheLastBytesUpToItsLimit) {
  CaptureBuffer b(8);
  b.Append("abc");
  EXPECT_EQ(b.Contents(), "abc");
  b.Append("defgh");
  EXPECT_EQ(b.Contents(), "abcdefgh");
  b.Append("ij");
  EXPECT_EQ(b.Contents(), "cdefghij");
  b.Append("klmnopq");
  EXPECT_EQ(b.Contents(), "jklmnopq");
  // Longer than the limit on its own, so its first two bytes go as well, while the total still
  // counts 3 + 5 + 2 + 7 + 10 = 27.
  b.Append("0123456789");
  EXPECT_EQ(b.Contents(), "23456789");
  EXPECT_EQ(b.total(), 27u);
  b.Clear();
  EXPECT_EQ(b.Contents(), "");
  EXPECT_EQ(b.total(), 0u);
  b.Append("xy");
  EXPECT_EQ(b.Contents(), "xy");
}

TEST(CaptureBuffer, ConcurrentAppendsAndReads) {
  CaptureBuffer b(1000);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      const std::string s = b.Contents();
      ASSERT_LE(s.size(), 1000u);
      for (char c : s) ASSERT_TRUE(c == 'o' || c == 'e');
    }
  });
  std::thread out([&] {
    for (int i = 0; i < 2000; ++i) b.Append(std::string(37, 'o'));
  });
  std::thread err([&] {
    for (int i = 0; i < 2000; ++i) b.Append(std::string(53, 'e'));
  });
  // Both appenders are joined before done is set, so the reader's loop spans the appends.
  out.join();
  err.join();
  done = true;
  reader.join();
  EXPECT_EQ(b.total(), 2000u * 90u);
  EXPECT_EQ(b.Contents().size(), 1000u);
}

}  // namespace
}  // namespace quarnel::process
