#include "log_writer/rotating_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "poll.h"
#include "rotating_writer_internal.h"
#include "test_files.h"

namespace quarnel::log_writer {
namespace {

using quarnel::test::Eventually;
using quarnel::test::FakeClock;
using quarnel::test::Names;
using quarnel::test::ReadFile;
using quarnel::test::TempDir;
using quarnel::test::Utc;
using quarnel::test::WriteFile;
using std::chrono::hours;
namespace stdfs = std::filesystem;

// Rotations in these tests happen at this moment; its backup stamp:
const auto kNow = Utc(2023, 11, 4, 21, 7, 9, 45, 999);
constexpr const char* kBackup = "quarnel-err-2023-11-04T21-07-09.045.log";

RotatingWriterConfig Config(const std::string& path, std::int64_t limit, std::int64_t backups = 0,
                            std::int64_t age = 0,
                            std::chrono::system_clock::time_point now = kNow) {
  RotatingWriterConfig c;
  c.path = path;
  c.max_size_bytes = limit;
  c.max_backups = backups;
  c.max_age_days = age;
  c.clock = FakeClock::Of(std::make_shared<FakeClock>(now));
  return c;
}

void ExpectWritten(RotatingWriter& w, const std::string& bytes) {
  const fs::WriteResult r = w.Write(bytes);
  EXPECT_TRUE(r.error.ok()) << r.error->text();
  EXPECT_EQ(r.written, static_cast<std::int64_t>(bytes.size()));
}

TEST(RotatingWriter, FirstWriteMakesTheDirectoryChainAndTheFile) {
  TempDir tmp;
  const std::string dir = tmp.file("a/b/log");
  RotatingWriter w(Config(dir + "/quarnel-err.log", 100, 10, 10));
  EXPECT_FALSE(stdfs::exists(tmp.file("a")));  // creation touches nothing
  ExpectWritten(w, "hello\n");
  EXPECT_EQ(ReadFile(dir + "/quarnel-err.log"), "hello\n");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"quarnel-err.log"});
  EXPECT_TRUE(Eventually([&] { return RotatingWriterPeer::PrunePasses(w) >= 1; }));
}

TEST(RotatingWriter, RotationTestAtWrite) {
  // The file may reach the limit exactly; the record that would pass it starts a new file.
  struct Case {
    std::vector<std::string> writes;
    std::string backup, current;
  };
  const Case cases[] = {
      {{"12345", "67890", "x"}, "1234567890", "x"},
      {{"1234567890", "y"}, "1234567890", "y"},
      {{"1234", "5678901"}, "1234", "5678901"},
      {{"123", "456", "789"}, "", "123456789"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    RotatingWriter w(Config(tmp.file("quarnel-err.log"), 10));
    for (const auto& bytes : c.writes) ExpectWritten(w, bytes);
    EXPECT_EQ(ReadFile(tmp.file("quarnel-err.log")), c.current);
    if (c.backup.empty()) {
      EXPECT_EQ(Names(tmp.path()).size(), 1u);
    } else {
      EXPECT_EQ(ReadFile(tmp.file(kBackup)), c.backup);
      EXPECT_EQ(Names(tmp.path()).size(), 2u);
    }
  }
}

TEST(RotatingWriter, RotationTestAtOpeningReachingTheLimitIsEnough) {
  struct Case {
    std::size_t existing, record;
    bool rotates;
  };
  const Case cases[] = {
      {1000, 10, true},  // exactly the limit
      {999, 10, false},  // one below: appended
      {1005, 10, true},  // past it
      {0, 1010, true},   // an empty file and a record of the limit's size
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const std::string path = tmp.file("quarnel-err.log");
    const std::string old(c.existing, 'o');
    const std::string record(c.record, 'r');
    WriteFile(path, old);
    RotatingWriter w(Config(path, 1010));
    ExpectWritten(w, record);
    if (c.rotates) {
      EXPECT_EQ(ReadFile(tmp.file(kBackup)), old) << c.existing;
      EXPECT_EQ(ReadFile(path), record) << c.existing;
    } else {
      EXPECT_EQ(Names(tmp.path()).size(), 1u);
      EXPECT_EQ(ReadFile(path), old + record);
      // The size count started at the existing size: one more byte rotates.
      ExpectWritten(w, "zz");
      EXPECT_EQ(ReadFile(tmp.file(kBackup)), old + record);
      EXPECT_EQ(ReadFile(path), "zz");
    }
  }
}

TEST(RotatingWriter, RecordLongerThanTheLimit) {
  TempDir tmp;
  const std::string path = tmp.file("quarnel-err.log");
  RotatingWriter w(Config(path, 10));
  ExpectWritten(w, "abc");
  const fs::WriteResult r = w.Write("12345678901");
  EXPECT_EQ(r.written, 0);
  ASSERT_FALSE(r.error.ok());
  EXPECT_EQ(r.error->text(), "write length 11 exceeds maximum file size 10");
  EXPECT_EQ(ReadFile(path), "abc");
  ExpectWritten(w, "d");  // the file stayed open
  EXPECT_EQ(ReadFile(path), "abcd");
  EXPECT_EQ(Names(tmp.path()).size(), 1u);
}

TEST(RotatingWriter, SizeLimitSettings) {
  TempDir tmp;
  RotatingWriter by_default(Config(tmp.file("a.log"), 0));
  EXPECT_EQ(by_default.limit(), 100 * 1048576);
  RotatingWriter negative(Config(tmp.file("b.log"), -5));
  const fs::WriteResult r = negative.Write("");
  ASSERT_FALSE(r.error.ok());
  EXPECT_EQ(r.error->text(), "write length 0 exceeds maximum file size -5");
  EXPECT_FALSE(stdfs::exists(tmp.file("b.log")));
}

TEST(RotatingWriter, DirectoryThatCannotBeMadeUntilItCan) {
  TempDir tmp;
  WriteFile(tmp.file("blocker"), "a file where a directory should be");
  RotatingWriter w(Config(tmp.file("blocker/log/quarnel-err.log"), 100));
  for (int i = 0; i < 2; ++i) {
    const fs::WriteResult r = w.Write("lost\n");
    EXPECT_EQ(r.written, 0);
    ASSERT_FALSE(r.error.ok());
    EXPECT_EQ(r.error->text().rfind("can't make directories for new logfile: mkdir ", 0), 0u)
        << r.error->text();
  }
  stdfs::remove(tmp.file("blocker"));
  ExpectWritten(w, "kept\n");
  EXPECT_EQ(ReadFile(tmp.file("blocker/log/quarnel-err.log")), "kept\n");
}

#ifndef _WIN32
TEST(RotatingWriter, LookupAndCreationFailures) {
  TempDir tmp;
  // A link to itself cannot be looked up; a link into nowhere cannot be created.
  stdfs::create_symlink("loop.log", tmp.file("loop.log"));
  stdfs::create_symlink(tmp.file("no/such/dir/x.log"), tmp.file("dangling.log"));
  struct Case {
    std::string name, prefix;
  };
  const Case cases[] = {
      {"loop.log", "error getting log file info: stat " + tmp.file("loop.log") + ": "},
      {"dangling.log", "can't open new logfile: open " + tmp.file("dangling.log") + ": "},
  };
  for (const auto& c : cases) {
    RotatingWriter w(Config(tmp.file(c.name), 100));
    for (int i = 0; i < 2; ++i) {  // no file is open: each write tries again
      const fs::WriteResult r = w.Write("x");
      EXPECT_EQ(r.written, 0);
      ASSERT_FALSE(r.error.ok()) << c.name;
      EXPECT_EQ(r.error->text().rfind(c.prefix, 0), 0u) << r.error->text();
    }
  }
}

// (On Windows another holder of the file blocks the move: rotating_writer_win_test.cpp.)
TEST(RotatingWriter, FailedRenameKeepsTheRecordsInTheOldFileUpToTwiceTheLimit) {
  TempDir tmp;
  // A name that fits the file system, with a backup name that does not.
  const std::string name = std::string(240, 'n') + ".log";
  const std::string path = tmp.file(name);
  RotatingWriter w(Config(path, 10));
  ExpectWritten(w, "1234567890");
  ExpectWritten(w, "next");  // the move fails: appended past the limit, nothing lost
  ExpectWritten(w, "123456");
  EXPECT_EQ(ReadFile(path), "1234567890next123456");
  // Past twice the limit the record fails with the move's error, and the file is left alone.
  const fs::WriteResult r = w.Write("x");
  EXPECT_EQ(r.written, 0);
  ASSERT_FALSE(r.error.ok());
  EXPECT_EQ(r.error->text().rfind("can't rename log file: rename " + path + " ", 0), 0u)
      << r.error->text();
  EXPECT_EQ(ReadFile(path), "1234567890next123456");
  EXPECT_EQ(Names(tmp.path()), std::vector<std::string>{name});
}
#endif

TEST(RotatingWriter, RotationsWithinOneMillisecondKeepEveryBackup) {
  TempDir tmp;
  RotatingWriter w(Config(tmp.file("quarnel-err.log"), 2));  // the clock stands still
  for (const char* r : {"a1", "b2", "c3", "d4"}) ExpectWritten(w, r);
  EXPECT_EQ(ReadFile(tmp.file("quarnel-err-2023-11-04T21-07-09.045.log")), "a1");
  EXPECT_EQ(ReadFile(tmp.file("quarnel-err-2023-11-04T21-07-09.046.log")), "b2");
  EXPECT_EQ(ReadFile(tmp.file("quarnel-err-2023-11-04T21-07-09.047.log")), "c3");
  EXPECT_EQ(ReadFile(tmp.file("quarnel-err.log")), "d4");
}

TEST(RotatingWriter, RotationNeverReplacesABackup) {
  // Every name the stamp can step to is taken (the other writer of the file rotating in the same
  // milliseconds): the move fails rather than replace one, and the record stays in the file.
  TempDir tmp;
  std::vector<std::string> names = {"quarnel-err.log"};
  for (int ms = 0; ms <= 1000; ++ms) {
    names.push_back(BackupName("quarnel-err-", ".log", kNow + std::chrono::milliseconds(ms)));
    WriteFile(tmp.file(names.back()), names.back());
  }
  RotatingWriter w(Config(tmp.file("quarnel-err.log"), 4));
  ExpectWritten(w, "a1");
  ExpectWritten(w, "b2c3");
  EXPECT_EQ(ReadFile(tmp.file("quarnel-err.log")), "a1b2c3");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names(tmp.path()), names);
  for (const std::string& name : names) {
    if (name != "quarnel-err.log") {
      EXPECT_EQ(ReadFile(tmp.file(name)), name);
    }
  }
}

TEST(RotatingWriter, APartlyWrittenRecordNeverMergesWithTheNext) {
  TempDir tmp;
  const std::string path = tmp.file("quarnel-err.log");
  // A disk that fills up: writes take only part of their bytes (or none) until it has room.
  std::optional<std::int64_t> room;
  RotatingWriterConfig c = Config(path, 1000);
  c.write_file = [&](fs::File& file, std::string_view bytes) -> fs::WriteResult {
    if (!room) return file.Write(bytes);
    const auto take = std::min<std::int64_t>(*room, static_cast<std::int64_t>(bytes.size()));
    *room -= take;
    fs::WriteResult r = file.Write(bytes.substr(0, static_cast<std::size_t>(take)));
    if (r.written < static_cast<std::int64_t>(bytes.size())) r.error = Error("disk full");
    return r;
  };
  RotatingWriter w(std::move(c));
  ExpectWritten(w, "{\"n\":1}\n");
  room = 4;
  fs::WriteResult r = w.Write("{\"n\":2}\n");
  EXPECT_EQ(r.written, 4);
  ASSERT_FALSE(r.error.ok());
  EXPECT_EQ(r.error->text(), "disk full");
  r = w.Write("{\"n\":3}\n");  // nothing written at all
  EXPECT_EQ(r.written, 0);
  EXPECT_FALSE(r.error.ok());
  room.reset();  // space is back
  ExpectWritten(w, "{\"n\":4}\n");
  ExpectWritten(w, "{\"n\":5}\n");
  EXPECT_EQ(ReadFile(path), "{\"n\":1}\n{\"n\"\n{\"n\":4}\n{\"n\":5}\n");

  // A write that comes back short without a word from the system is a failure too.
  room = 2;
  r = w.Write("{\"n\":6}\n");
  EXPECT_EQ(r.written, 2);
  ASSERT_FALSE(r.error.ok());
  room.reset();
  ExpectWritten(w, "{\"n\":7}\n");
  EXPECT_EQ(ReadFile(path), "{\"n\":1}\n{\"n\"\n{\"n\":4}\n{\"n\":5}\n{\"\n{\"n\":7}\n");
}

TEST(RotatingWriter, CloseThenWriteOpensAgain) {
  TempDir tmp;
  RotatingWriter w(Config(tmp.file("quarnel-err.log"), 100));
  ExpectWritten(w, "a");
  EXPECT_TRUE(w.Close().ok());
  EXPECT_TRUE(w.Close().ok());
  ExpectWritten(w, "b");
  EXPECT_EQ(ReadFile(tmp.file("quarnel-err.log")), "ab");
}

TEST(RotatingWriter, BackupNameHasTheUtcStampBetweenPrefixAndExtension) {
  EXPECT_EQ(BackupName("quarnel-err-", ".log", kNow), kBackup);
  TempDir tmp;  // a file name without a dot has no extension
  RotatingWriter w(Config(tmp.file("logfile"), 3));
  ExpectWritten(w, "abc");
  ExpectWritten(w, "d");
  EXPECT_EQ(Names(tmp.path()),
            (std::vector<std::string>{"logfile", "logfile-2023-11-04T21-07-09.045"}));
}

TEST(RotatingWriter, BackupStampsAreOnlyExactStampsOfValidTimes) {
  EXPECT_EQ(ParseBackupStamp("2023-11-04T21-07-09.045"), Utc(2023, 11, 4, 21, 7, 9, 45));
  EXPECT_EQ(ParseBackupStamp("2024-02-29T23-59-59.999"), Utc(2024, 2, 29, 23, 59, 59, 999));
  // Beyond what the clock can hold: the earliest or latest time it can.
  EXPECT_EQ(ParseBackupStamp("0001-01-01T00-00-00.000"),
            std::chrono::system_clock::time_point::min());
  EXPECT_EQ(ParseBackupStamp("9999-12-31T23-59-59.999"),
            std::chrono::system_clock::time_point::max());
  for (const char* bad :
       {"2023-11-04T21-07-09", "2023-11-04T21-07-09.04", "2023-11-04T21-07-09.0450",
        "2023-11-04 21-07-09.045", "2023-11-04T21:07:09.045", "2023-13-04T21-07-09.045",
        "2023-00-04T21-07-09.045", "2023-02-29T21-07-09.045", "2023-04-31T21-07-09.045",
        "2023-11-00T21-07-09.045", "2023-11-04T24-07-09.045", "2023-11-04T21-60-09.045",
        "2023-11-04T21-07-60.045", "2023-11-04T21-07-09.04x", "+023-11-04T21-07-09.045", "",
        "2023-11-04T21-07-09.045Z"}) {
    EXPECT_FALSE(ParseBackupStamp(bad)) << bad;
  }
}

TEST(RotatingWriter, PruningCountsACompressedTwinAsOneBackup) {
  const auto now = Utc(2024, 6, 10, 12, 0, 0);
  std::vector<fs::DirEntry> entries;
  for (int i = 1; i <= 4; ++i) entries.push_back({BackupName("x-", ".log", now - hours(i)), false});
  entries.push_back({BackupName("x-", ".log", now - hours(1)) + ".gz", false});
  entries.push_back({BackupName("x-", ".log", now - hours(5)) + ".gz", false});
  // Newest first: h1 (and its twin h1.gz, one name), h2, h3, h4, h5.gz; keep 3 names.
  auto removed = SelectBackupsToRemove(entries, "x-", ".log", 3, 0, now);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::string>{BackupName("x-", ".log", now - hours(5)) + ".gz",
                                               BackupName("x-", ".log", now - hours(4))}));
  EXPECT_TRUE(SelectBackupsToRemove(entries, "x-", ".log", 0, 0, now).empty());
  EXPECT_TRUE(SelectBackupsToRemove(entries, "x-", ".log", -1, -1, now).empty());
}

TEST(RotatingWriter, PruningKeepsTheTenNewestOfItsOwnAndNothingElse) {
  TempDir tmp;
  const auto now = Utc(2024, 6, 10, 12, 0, 0);
  std::vector<std::string> kept = {"quarnel-err.log"};
  for (int i = 1; i <= 12; ++i) {
    const std::string name = BackupName("quarnel-err-", ".log", now - hours(i));
    WriteFile(tmp.file(name), "e");
    if (i <= 10) kept.push_back(name);
  }
  // The info file's backups, one of them old: another writer's business.
  for (int i : {1, 2, 30 * 24}) {
    kept.push_back(BackupName("quarnel-info-", ".log", now - hours(i)));
    WriteFile(tmp.file(kept.back()), "i");
  }
  // Names close to the pattern, all old enough for the age rule.
  for (const char* decoy :
       {"quarnel-err-2024-05-01T11-00-00.log", "quarnel-err-2024-05-01 11-00-00.000.log",
        "quarnel-err-2024-05-01T11-00-00.0000.log", "quarnel-err-2024-02-30T11-00-00.000.log",
        "quarnel-err-2024-05-01T24-00-00.000.log", "other-err-2024-05-01T11-00-00.000.log",
        "quarnel-err-2024-05-01T11-00-00.000.txt", "quarnel-err2024-05-01T11-00-00.000.log",
        "quarnel-err-.log", "quarnel-err-2024-05-01T11-00-00.000.log.bak"}) {
    WriteFile(tmp.file(decoy), "d");
    kept.push_back(decoy);
  }
  stdfs::create_directory(tmp.file("quarnel-err-2024-05-01T11-00-00.000.log"));
  kept.push_back("quarnel-err-2024-05-01T11-00-00.000.log");
  std::sort(kept.begin(), kept.end());

  RotatingWriter w(Config(tmp.file("quarnel-err.log"), 100, 10, 10, now));
  ExpectWritten(w, "r\n");  // opening sends a pruning request
  EXPECT_TRUE(Eventually([&] { return RotatingWriterPeer::PrunePasses(w) >= 1; }));
  EXPECT_EQ(Names(tmp.path()), kept);
}

TEST(RotatingWriter, PruningDeletesBackupsOlderThanTheAgeLimit) {
  TempDir tmp;
  const auto now = Utc(2024, 6, 10, 12, 0, 0);
  const std::string recent = BackupName("quarnel-err-", ".log", now - hours(24));
  const std::string at_limit = BackupName("quarnel-err-", ".log", now - hours(240));
  const std::string old = BackupName("quarnel-err-", ".log", now - hours(11 * 24));
  const std::string old_gz = BackupName("quarnel-err-", ".log", now - hours(12 * 24)) + ".gz";
  for (const auto& n : {recent, at_limit, old, old_gz}) WriteFile(tmp.file(n), "b");
  RotatingWriter w(Config(tmp.file("quarnel-err.log"), 100, 10, 10, now));
  ExpectWritten(w, "r\n");
  EXPECT_TRUE(Eventually([&] { return RotatingWriterPeer::PrunePasses(w) >= 1; }));
  auto expected = std::vector<std::string>{at_limit, recent, "quarnel-err.log"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(tmp.path()), expected);
}

TEST(RotatingWriter, ARotationSendsAPruningRequestToo) {
  TempDir tmp;
  const auto now = Utc(2024, 6, 10, 12, 0, 0);
  auto clock = std::make_shared<FakeClock>(now);
  RotatingWriterConfig c = Config(tmp.file("quarnel-err.log"), 4, 2, 0, now);
  c.clock = FakeClock::Of(clock);
  RotatingWriter w(std::move(c));
  for (int i = 0; i < 5; ++i) {
    clock->Advance(std::chrono::seconds(1));
    ExpectWritten(w, "abcd");  // each record after the first rotates
    // Wait for the pass that followed this rotation before the next one.
    const std::uint64_t expected_passes = static_cast<std::uint64_t>(i) + 1;
    EXPECT_TRUE(Eventually([&] { return RotatingWriterPeer::PrunePasses(w) >= expected_passes; }))
        << i;
  }
  // The current file and the two newest backups.
  EXPECT_EQ(Names(tmp.path()).size(), 3u);
}

}  // namespace
}  // namespace quarnel::log_writer
