// The directory of the running executable, as the definitions are looked up beside it.
#include "definitions/executable_directory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace quarnel::definitions {
namespace {

namespace fs = std::filesystem;

// Checks ExecutableDirectory and ExecutablePath against each other as well as against the file
// system.
TEST(ExecutableDirectory, IsTheExecutablesOwnDirectoryAndPath) {
  Result<std::string> dir = ExecutableDirectory();
  ASSERT_TRUE(dir.ok()) << dir.error().text();
  const std::string& d = dir.value();
  EXPECT_EQ(d.find('\\'), std::string::npos) << d;
#ifdef _WIN32
  ASSERT_GE(d.size(), 3u) << d;
  EXPECT_EQ(d.substr(1, 2), ":/") << d;
  // A bare drive root of three characters is the one form that may end in a slash.
  if (d.size() > 3) {
    EXPECT_NE(d.back(), '/') << d;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::path(d) / "definitions_tests.exe")) << d;
#else
  ASSERT_TRUE(d.starts_with('/')) << d;
  if (d.size() > 1) {
    EXPECT_NE(d.back(), '/') << d;
  }
  EXPECT_TRUE(fs::is_regular_file(fs::path(d) / "definitions_tests")) << d;
#endif
  Result<std::string> executable = ExecutablePath();
  ASSERT_TRUE(executable.ok()) << executable.error().text();
#ifdef _WIN32
  // The path must be the directory, one slash and the file name. A root such as "C:/" brings its
  // own slash, so none is added there.
  EXPECT_EQ(executable.value(), (d.size() > 3 ? d + "/" : d) + "definitions_tests.exe");
#else
  EXPECT_EQ(executable.value(), (d.size() > 1 ? d + "/" : d) + "definitions_tests");
#endif
  // It does not depend on the current directory.
  const fs::path cwd = fs::current_path();
  fs::current_path(fs::temp_directory_path());
  Result<std::string> again = ExecutableDirectory();
  // Comes before the assertions, as an early return would leave the process in the temporary
  // directory.
  fs::current_path(cwd);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), d);
}

}  // namespace
}  // namespace quarnel::definitions
