// The checked accesses of Status and Result abort in every build, NDEBUG (RelWithDebInfo) too.
#include "common/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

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

TEST(Error, ACodeIsReadOnlyInItsOwnDomain) {
  // A Windows code is what a service's report may carry; an errno value is never taken for one.
  const Error windows("The system cannot find the file specified.", 2);
  EXPECT_EQ(windows.code(), 2u);
  EXPECT_EQ(windows.posix_code(), 0);
  const Error posix = Error::Posix("open x: No such file or directory", ENOENT);
  EXPECT_EQ(posix.code(), 0u);
  EXPECT_EQ(posix.posix_code(), ENOENT);
  // std::thread's failures come as errno values.
  const Error thread = Error::FromSystemError(
      "starting the supervisor: ",
      std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)));
  EXPECT_EQ(thread.domain(), ErrorDomain::kPosix);
  EXPECT_EQ(thread.posix_code(), EAGAIN);
  EXPECT_EQ(thread.code(), 0u);
  EXPECT_TRUE(thread.text().starts_with("starting the supervisor: ")) << thread.text();
  // A prefix keeps the code and its domain.
  EXPECT_EQ(posix.WithPrefix("rotating: "),
            Error("rotating: open x: No such file or directory", ErrorDomain::kPosix, ENOENT));
  EXPECT_EQ(windows.WithPrefix("open: ").code(), 2u);
}

}  // namespace
}  // namespace quarnel
