// The file system under the rotating writer: a log file's creation and appends, and a rename
// that never replaces.
#include "log_writer/file_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "test_files.h"

namespace quarnel::log_writer {
namespace {

using quarnel::test::ReadFile;
using quarnel::test::TempDir;
using quarnel::test::WriteFile;
namespace stdfs = std::filesystem;

TEST(FileSystem, CreateNeverEmptiesAndEveryWriteAppends) {
  TempDir tmp;
  const std::string path = tmp.file("f.log");
  WriteFile(path, "made by the other writer;");
  // Creating a file that already exists has to succeed and leave its content alone, as another
  // writer may have made it first.
  auto created = fs::File::Create(path, 0644);
  ASSERT_TRUE(created.ok()) << created.error().text();
  fs::File file = std::move(created).value();
  EXPECT_EQ(ReadFile(path), "made by the other writer;");
  WriteFile(path, "from someone else;");  // the file changes behind our back
  // The file shrank from 25 to 18 bytes after it was opened, so a remembered offset would miss the
  // end; the bytes must land at the current one.
  EXPECT_EQ(file.Write("ours\n").written, 5);
  EXPECT_EQ(ReadFile(path), "from someone else;ours\n");
  EXPECT_TRUE(file.Close().ok());
  // Opening for append does not create a missing file.
  EXPECT_FALSE(fs::File::OpenAppend(tmp.file("missing.log")).ok());
}

TEST(FileSystem, RenameNeverReplaces) {
  TempDir tmp;
  WriteFile(tmp.file("a"), "a");
  WriteFile(tmp.file("b"), "b");
  const Status s = fs::Rename(tmp.file("a"), tmp.file("b"));
  // Stops here on success, since the next line reads the error out of the status.
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(fs::IsExists(*s)) << s->text();
  EXPECT_EQ(ReadFile(tmp.file("b")), "b");
  // Works only if the refused rename left the source in place.
  EXPECT_TRUE(fs::Rename(tmp.file("a"), tmp.file("c")).ok());
  EXPECT_EQ(ReadFile(tmp.file("c")), "a");
  EXPECT_FALSE(stdfs::exists(tmp.file("a")));
}

}  // namespace
}  // namespace quarnel::log_writer
