// Rotation against another holder of the file, on the real Windows file system.
#include <gtest/gtest.h>

#include "fixture_win.h"
#include "log_writer/rotating_writer.h"
#include "poll.h"
#include "process/command_line.h"
#include "start_process_win.h"
#include "test_files.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::log_writer {
namespace {

using quarnel::test::FakeClock;
using quarnel::test::Names;
using quarnel::test::ReadFile;
using quarnel::test::TempDir;
using quarnel::test::Utc;

const auto kNow = Utc(2023, 11, 4, 21, 7, 9, 45);
constexpr const char* kBackup = "quarnel-err-2023-11-04T21-07-09.045.log";

RotatingWriterConfig Config(const std::string& path, std::int64_t limit) {
  RotatingWriterConfig c;
  c.path = path;
  c.max_size_bytes = limit;
  c.clock = FakeClock::Of(std::make_shared<FakeClock>(kNow));
  return c;
}

win::Handle OpenWithout(const std::string& path, DWORD share) {
  return win::Handle(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ, share, nullptr,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Starts the fixture holding `path` open without delete sharing; returns its process once the
// file is held.
win::Handle HoldInAnotherProcess(const std::string& path, const std::string& ready) {
  Result<win::Handle> started = test::StartProcess(
      process::BuildCommandLine({test::FixturePath(), "hold", path, "pidfile", ready, "hang"}));
  if (!started.ok()) return {};
  win::Handle process = std::move(started).value();
  if (!test::Eventually([&] { return !ReadFile(ready).empty(); })) {
    ::TerminateProcess(process.get(), 1);
    return {};
  }
  return process;
}

TEST(RotatingWriterWin, ARotationRefusedByAnotherHolderLosesNoRecord) {
  TempDir tmp;
  const std::string path = tmp.file("quarnel-err.log");
  RotatingWriter w(Config(path, 10));
  ASSERT_TRUE(w.Write("1234567890").error.ok());
  // Another process holds the file: reading and writing shared, deleting and renaming not.
  TempDir aside;  // the holder's ready file, away from the log directory
  win::Handle other = HoldInAnotherProcess(path, aside.file("held.pid"));
  ASSERT_TRUE(other.valid()) << win::LastError().text();

  // The move is refused: each record stays in the file, and the next one tries again.
  EXPECT_TRUE(w.Write("next").error.ok());
  EXPECT_TRUE(w.Write("more").error.ok());
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"quarnel-err.log"});

  ::TerminateProcess(other.get(), 1);
  ::WaitForSingleObject(other.get(), INFINITE);
  other.reset();
  ASSERT_TRUE(w.Write("again").error.ok());
  EXPECT_EQ(ReadFile(tmp.file(kBackup)), "1234567890nextmore");
  EXPECT_EQ(ReadFile(path), "again");
}

TEST(RotatingWriterWin, TwoWritersOfOneFileRotatingWhileTheOtherHoldsItLoseNoRecord) {
  // The service and a control tool: both append to the same file; each holds it while it lives.
  TempDir tmp;
  const std::string path = tmp.file("quarnel-err.log");
  RotatingWriter service(Config(path, 30));
  std::string all;
  const auto write = [&](RotatingWriter& w, const std::string& record) {
    EXPECT_TRUE(w.Write(record).error.ok()) << record;
    all += record;
  };
  write(service, "service 1\n");
  write(service, "service 2\n");
  {
    RotatingWriter tool(Config(path, 30));
    write(tool, "tool 1\n");
    write(tool, "tool 2 rotates\n");        // its move is refused while the service holds the file
    write(service, "service 3 rotates\n");  // and so is the service's, while the tool lives
  }
  write(service, "service 4\n");  // the tool has ended: this rotation goes through
  write(service, "service 5\n");
  const std::vector<std::string> names = Names(tmp.path());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(ReadFile(tmp.file(names[0])) + ReadFile(tmp.file(names[1])), all);
  EXPECT_EQ(ReadFile(path), "service 4\nservice 5\n");
}

TEST(RotatingWriterWin, FileThatCannotBeOpenedForAppendingIsMovedAside) {
  TempDir tmp;
  const std::string path = tmp.file("quarnel-err.log");
  quarnel::test::WriteFile(path, "old\n");
  // A holder that lets others rename the file but not write to it.
  win::Handle other = OpenWithout(path, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_TRUE(other.valid()) << win::LastError().text();
  RotatingWriter w(Config(path, 1000));
  ASSERT_TRUE(w.Write("new\n").error.ok());
  other.reset();
  EXPECT_EQ(ReadFile(tmp.file(kBackup)), "old\n");
  EXPECT_EQ(ReadFile(path), "new\n");
}

TEST(RotatingWriterWin, AnOpenLogFileCanBeReadButNotMovedOrDeleted) {
  TempDir tmp;
  const std::string path = tmp.file("quarnel-info.log");
  RotatingWriter w(Config(path, 1000));
  ASSERT_TRUE(w.Write("line\n").error.ok());
  win::Handle reader = OpenWithout(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  EXPECT_TRUE(reader.valid()) << win::LastError().text();
  reader.reset();
  EXPECT_FALSE(
      ::MoveFileExW(win::Widen(path).c_str(), win::Widen(tmp.file("moved.log")).c_str(), 0));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::DeleteFileW(win::Widen(path).c_str()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(w.Write("after\n").error.ok());
  EXPECT_EQ(ReadFile(path), "line\nafter\n");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{"quarnel-info.log"});
  EXPECT_TRUE(w.Close().ok());
}

}  // namespace
}  // namespace quarnel::log_writer
