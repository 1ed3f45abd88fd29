// A fatal record: written and flushed before the process exits with status 1.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "log/log.h"
#include "log/options.h"
#include "process/environment.h"
#include "test_files.h"

namespace quarnel::log {
namespace {

using quarnel::test::Lines;
using quarnel::test::ReadFile;
using quarnel::test::TempDir;

// Death tests run the statement in a child process; the child finds its directory here.
constexpr const char* kFatalDirVar = "QUARNEL_TEST_FATAL_DIR";

TEST(FileLoggerDeathTest, FatalWritesFlushesAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::unique_ptr<TempDir> owned;
  std::string dir;
  if (auto inherited = env::Get(kFatalDirVar)) {
    dir = *inherited;
  } else {
    owned = std::make_unique<TempDir>();
    dir = owned->str();
    env::Set(kFatalDirVar, dir);
  }
  EXPECT_EXIT(
      {
        auto logger =
            NewFileLogger(FileLoggerConfig{dir, "quarnel-err.log", "quarnel-info.log", 50, 10, 10})
                .value();
        logger->Fatal("the end", {LogField::String("why", "test")});
      },
      ::testing::ExitedWithCode(1), "");
  env::Unset(kFatalDirVar);
  const auto lines = Lines(ReadFile(dir + "/quarnel-err.log"));
  ASSERT_EQ(lines.size(), 1u);
  const auto record = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(record["level"], "fatal");
  EXPECT_EQ(record["msg"], "the end");
  EXPECT_EQ(record["why"], "test");
  EXPECT_TRUE(record.contains("stacktrace"));
}

}  // namespace
}  // namespace quarnel::log
