// The checked accesses of Status and Result abort in every build, NDEBUG (RelWithDebInfo) too.
#include "common/error.h"

#include <gtest/gtest.h>

namespace quarnel {
namespace {

// Death tests start the test program again; under Wine such a start may be refused under load,
// so they run on the native presets, where the same header is compiled the same way.
#ifndef _WIN32
TEST(ErrorDeathTest, AWrongAccessAbortsNamingItsFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Status ok = Ok();
  EXPECT_DEATH(static_cast<void>(ok->text()), "check failed: .*the error of an ok Status");
  EXPECT_DEATH(static_cast<void>(*ok), "the error of an ok Status");
  EXPECT_DEATH(static_cast<void>(Result<int>(1).error()), "the error of an ok Result");
  EXPECT_DEATH(static_cast<void>(Result<int>(Error("failed")).value()),
               "the value of a failed Result");
}
#endif

}  // namespace
}  // namespace quarnel
