/*
 * Checks the file logger from outside: a test logs through it, then reads the error file, the info
 * file and the diagnostic sink. Files supplies the temporary directory, the paths and that sink,
 * and builds the logger over them. The log directory does not exist until a first record makes it,
 * so a missing file is itself a result that tests check. The cases cover time stamps and zones,
 * the choice of file by level, stack traces, awkward text, write failures that later clear up, and
 * rotation under eight threads.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "log/log.h"
#include "log/options.h"
#include "process/environment.h"
#include "test_files.h"

#ifdef _WIN32
#include "win/windows.h"
#endif

namespace quarnel::log {
namespace {

using quarnel::test::FakeClock;
using quarnel::test::Lines;
using quarnel::test::MemorySink;
using quarnel::test::ReadFile;
using quarnel::test::TempDir;
using quarnel::test::Utc;
namespace stdfs = std::filesystem;

constexpr const char* kTs = R"re(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}([+-]\d{4}|Z))re";
// The long form used in diagnostic lines: the fraction may be missing or have one to nine digits,
// and a zone name follows the offset.
constexpr const char* kLongTs = R"re(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,9})? [+-]\d{4} \S+)re";

FileLoggerConfig ConfigIn(const std::string& dir) {
  return FileLoggerConfig{dir, "quarnel-err.log", "quarnel-info.log", 50, 10, 10};
}

// Tests declare it before their logger, so the logger is destroyed first and the directory it
// writes into last.
struct Files {
  TempDir tmp;
  std::shared_ptr<MemorySink> diag = std::make_shared<MemorySink>();
  std::string err() const { return tmp.file("log/quarnel-err.log"); }
  std::string info() const { return tmp.file("log/quarnel-info.log"); }
  std::shared_ptr<Logger> logger(FileLoggerConfig c, LoggerOptions o = {}) {
    o.diagnostics = diag;
    auto r = NewFileLogger(c, o);
    EXPECT_TRUE(r.ok());
    return r.value();
  }
  std::shared_ptr<Logger> logger() { return logger(ConfigIn(tmp.file("log"))); }
};

// The example's moment, 09:41:27.512999 in a zone of +05:30 (on Windows the test binary runs
// with TZ=IST-5:30; here the zone is set for the test), logged from a thread of its own: the
// one record, byte for byte, in the error file, and nothing else anywhere.
TEST(FileLogger, WorkedExample) {
#ifndef _WIN32
  // The sign in a POSIX TZ value counts west of UTC, so IST-5:30 is +05:30 and 04:11 UTC becomes
  // 09:41.
  quarnel::test::ScopedTz zone;
  zone.Set("IST-5:30");
#endif
  Files f;
  LoggerOptions o;
  // 999 microseconds follow the 512 milliseconds; the expected stamp ends in .512, so the fraction
  // is cut and not rounded to .513.
  o.clock = FakeClock::Of(std::make_shared<FakeClock>(Utc(2024, 6, 3, 4, 11, 27, 512, 999)));
  auto logger = f.logger(ConfigIn(f.tmp.file("log")), o);
  EXPECT_FALSE(stdfs::exists(f.tmp.file("log")));  // nothing is opened before a record
  std::thread([&] { logger->ErrErr("c.cmd.Wait", Error("exit status 1")); }).join();
  // The logging call must stay on the line just above, or the expected caller is off.
  const int line = __LINE__ - 1;
  EXPECT_EQ(ReadFile(f.err()),
            "{\"level\":\"error\",\"ts\":\"2024-06-03T09:41:27.512+0530\",\"caller\":\"log/"
            "file_logger_test.cpp:" +
                std::to_string(line) + "\",\"msg\":\"c.cmd.Wait\",\"error\":\"exit status 1\"}\n");
  EXPECT_FALSE(stdfs::exists(f.info()));
  EXPECT_EQ(f.diag->text(), "");
}

// The injected clock steps over the start of summer time by one millisecond: the record after
// it has the new offset, though the logger remembered the old one. On Windows the test runs
// where the process started with this zone in TZ.
TEST(FileLogger, SummerTimeShowsInTheNextRecord) {
  // By this rule summer time starts on the second Sunday in March at 02:00 local time; on 10 March
  // 2024 that is 07:00 UTC. The clock starts one millisecond earlier, at 01:59:59.999 -0500, and
  // the next millisecond is 03:00:00.000 -0400.
  constexpr const char* kZone = "EST5EDT,M3.2.0,M11.1.0";
#ifdef _WIN32
  const char* tz = std::getenv("TZ");
  if (tz == nullptr || std::string(tz) != kZone) GTEST_SKIP() << "run with TZ=" << kZone;
#else
  quarnel::test::ScopedTz zone;
  zone.Set(kZone);
#endif
  Files f;
  auto clock = std::make_shared<FakeClock>(Utc(2024, 3, 10, 6, 59, 59, 999));
  LoggerOptions o;
  o.clock = FakeClock::Of(clock);
  auto logger = f.logger(ConfigIn(f.tmp.file("log")), o);
  logger->ErrErr("before", Error("e"));
  clock->Advance(std::chrono::milliseconds(1));
  logger->ErrErr("after", Error("e"));
  const auto lines = Lines(ReadFile(f.err()));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["ts"], "2024-03-10T01:59:59.999-0500");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["ts"], "2024-03-10T03:00:00.000-0400");
}

TEST(FileLogger, EachLevelGoesToExactlyOneFile) {
  struct Case {
    const char* level;
    std::function<void(Logger&)> call;
    bool to_err;
  };
  // Debug, info and warn share the info file; error and above go to the error file. Panic throws
  // once its record is written, so its entry catches the exception and the file can still be read.
  const Case cases[] = {
      {"debug", [](Logger& l) { l.Debug("m"); }, false},
      {"info", [](Logger& l) { l.Info("m"); }, false},
      {"warn", [](Logger& l) { l.Warn("m"); }, false},
      {"error", [](Logger& l) { l.Error("m"); }, true},
      {"error", [](Logger& l) { l.ErrErr("m", Error("e")); }, true},
      {"error", [](Logger& l) { l.ErrErrf("m", Error("e")); }, true},
      {"dpanic", [](Logger& l) { l.DPanic("m"); }, true},
      {"panic", [](Logger& l) { EXPECT_THROW(l.Panic("m"), PanicError); }, true},
  };
  for (const auto& c : cases) {
    Files f;
    auto logger = f.logger();
    c.call(*logger);
    const std::string to = ReadFile(c.to_err ? f.err() : f.info());
    const auto lines = Lines(to);
    ASSERT_EQ(lines.size(), 1u) << c.level;
    EXPECT_EQ(lines[0].rfind(std::string("{\"level\":\"") + c.level + "\"", 0), 0u) << lines[0];
    // The other file must not even exist, so opening it early without writing would fail here too.
    EXPECT_FALSE(stdfs::exists(c.to_err ? f.info() : f.err())) << c.level;
  }
}

TEST(FileLogger, PanicRaisesAfterWritingEvenWithoutAFile) {
  for (const bool with_files : {true, false}) {
    Files f;
    FileLoggerConfig c = ConfigIn(f.tmp.file("log"));
    // With neither name set the record has nowhere to go, yet Panic must still throw.
    if (!with_files) c.error_file_name = c.info_file_name = "";
    auto logger = f.logger(c);
    try {
      logger->Panic("it broke", {LogField::Int("n", 1)});
      ADD_FAILURE() << "no exception";
    } catch (const PanicError& e) {
      EXPECT_STREQ(e.what(), "it broke");
    }
    EXPECT_EQ(stdfs::exists(f.err()), with_files);
  }
}

TEST(FileLogger, WithoutAnErrorFileErrorsGoNowhere) {
  Files f;
  FileLoggerConfig c = ConfigIn(f.tmp.file("log"));
  c.error_file_name = "";
  auto logger = f.logger(c);
  logger->ErrErr("lost", Error("x"));
  logger->DPanic("lost too");
  logger->Info("kept");
  EXPECT_FALSE(stdfs::exists(f.err()));
  // The two lost records do not fall back to the info file: only "kept" is there.
  EXPECT_EQ(Lines(ReadFile(f.info())).size(), 1u);
  EXPECT_EQ(f.diag->text(), "");
}

// Kept out of line so that it has a frame of its own, which the stack test looks for as the first
// one.
[[gnu::noinline]] void DpanicFromHere(Logger& logger) {
  logger.DPanic("look up");
  asm volatile("");  // no tail call: this frame stays on the stack
}

TEST(FileLogger, DPanicCarriesTheStackAndReturns) {
  Files f;
  auto logger = f.logger();
  DpanicFromHere(*logger);
  // Parsing the whole file as one value also proves that it holds a single record: a second line
  // would make the parser throw.
  const auto record = nlohmann::json::parse(ReadFile(f.err()));
  ASSERT_TRUE(record.contains("stacktrace")) << record.dump();
  const std::string stack = record["stacktrace"];
  // "function\n\tfile:line" per frame, joined by "\n", no newline at the end.
  const std::regex entry(R"re([^\n\t]+\n\t[^\n]+:\d+)re");
  const auto lines = Lines(stack);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.size() % 2, 0u) << stack;
  // Takes the lines in pairs, function and place. The check for an even count does not stop the
  // test, so the bound guards against a last line without a partner.
  for (std::size_t i = 0; i + 1 < lines.size(); i += 2) {
    EXPECT_TRUE(std::regex_match(lines[i] + "\n" + lines[i + 1], entry)) << stack;
  }
  EXPECT_NE(stack.back(), '\n');
  std::printf("stack trace of a dpanic record:\n%s\n", stack.c_str());
  // The first frame is the logger's caller.
#ifdef _WIN32
  // Frames show module and offset: the offset lies inside DpanicFromHere.
  HMODULE self = ::GetModuleHandleW(nullptr);
  // The module's load address may change from run to run; subtracting it gives an offset that can
  // be compared with the one in the frame.
  const auto fn =
      reinterpret_cast<std::uintptr_t>(&DpanicFromHere) - reinterpret_cast<std::uintptr_t>(self);
  const std::size_t plus = lines[0].find("log_tests.exe+0x");
  ASSERT_EQ(plus, 0u) << stack;
  // "log_tests.exe+0x" has 16 characters, so the hex digits start at index 16.
  const auto offset = std::stoull(lines[0].substr(16), nullptr, 16);
  EXPECT_GE(offset, fn) << stack;
  EXPECT_LT(offset, fn + 256) << stack;
  EXPECT_NE(lines[1].find("/log_tests.exe:0"), std::string::npos) << stack;
#else
  if (lines[0].rfind("log_tests+0x", 0) == 0) {
    std::printf("(built without debug information: frames show module and offset)\n");
  } else {
    EXPECT_NE(lines[0].find("DpanicFromHere"), std::string::npos) << stack;
    EXPECT_NE(lines[1].find("file_logger_test.cpp:"), std::string::npos) << stack;
  }
#endif
  // The caller member names the same line as always.
  EXPECT_EQ(std::string(record["caller"]).rfind("log/file_logger_test.cpp:", 0), 0u);
}

TEST(FileLogger, ErrErrfSubstitutesAndRecordsItsCaller) {
  Files f;
  auto logger = f.logger();
  logger->ErrErrf("GetCurrentPath", Error("Access is denied."));
  const int line = __LINE__ + 1;
  // %% gives a percent sign, and %q quotes the text and escapes the quote inside it. The error is
  // not an argument of the format; it goes into its own "error" member.
  logger->ErrErrf("open %s: %d%% %q", Error("denied"), "a.json", 42, "x\"y");
  const auto lines = Lines(ReadFile(f.err()));
  ASSERT_EQ(lines.size(), 2u);
  const auto first = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(first["msg"], "GetCurrentPath");
  EXPECT_EQ(first["error"], "Access is denied.");
  const auto second = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(second["msg"], "open a.json: 42% \"x\\\"y\"");
  EXPECT_EQ(second["caller"], "log/file_logger_test.cpp:" + std::to_string(line));
}

TEST(FileLogger, NothingACallerPassesBreaksARecord) {
  Files f;
  LoggerOptions o;
  o.max_size_bytes = 64 * 1024;
  auto logger = f.logger(ConfigIn(f.tmp.file("log")), o);
  std::string all_bytes;
  for (int b = 0; b < 256; ++b) all_bytes.push_back(static_cast<char>(b));
  // The empty text, every byte value, byte sequences that are not valid UTF-8, characters JSON
  // must escape, and text that looks like the end of one record and the start of another.
  const std::string texts[] = {"", all_bytes, "\xed\xa0\x80\xc0\xaf\xe2\x82", "\n\r\t\"\\", "}\n{"};
  int records = 0;
  for (const auto& t : texts) {
    // The text serves as key and value alike, and "msg" and "level" repeat names the logger writes
    // itself.
    logger->Error(t,
                  {LogField::String(t, t), LogField::String("msg", t), LogField::Int("level", -1),
                   LogField::Binary(t, t), LogField::NamedError(t, Error(t)), LogField::Skip(),
                   LogField::Float64(t, 0.1 + 0.2)});
    logger->ErrErr(t, Error(t));
    logger->ErrErrf(t, Error(t), t);  // a format of any bytes, with % in it
    records += 3;
  }
  // Over the size limit: reported, not written, and the file goes on.
  logger->Error(std::string(70000, 'x'));
  const auto lines = Lines(ReadFile(f.err()));
  ASSERT_EQ(static_cast<int>(lines.size()), records);
  for (const auto& l : lines) {
    EXPECT_TRUE(nlohmann::json::accept(l)) << l;  // strict: bad JSON or bad UTF-8 fail
    EXPECT_EQ(l.rfind("{\"level\":\"error\",\"ts\":\"", 0), 0u) << l;
  }
  // Looks at the raw text because a parsed object keeps one value per key and would hide the
  // repeated "msg" and "level".
  const std::regex duplicates(R"re(.*,"msg":"[^"]*","[^"]*":"[^"]*","msg":".*,"level":-1,.*)re");
  EXPECT_TRUE(std::regex_match(lines[0], duplicates)) << lines[0];
  const auto diag = Lines(f.diag->text());
  ASSERT_EQ(diag.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      diag[0],
      std::regex(
          std::string(kLongTs) +
          R"re( m=\+\d+\.\d{9} write error: write length \d+ exceeds maximum file size 65536)re")))
      << diag[0];
}

TEST(FileLogger, DirectoryThatCannotBeMadeIsReportedPerRecordUntilItCan) {
  Files f;
  // A plain file stands where a parent directory is needed, so making the log directory fails anew
  // for each record.
  quarnel::test::WriteFile(f.tmp.file("blocker"), "not a directory");
  auto logger = f.logger(ConfigIn(f.tmp.file("blocker/log")));
  logger->ErrErr("first", Error("e"));
  logger->ErrErr("second", Error("e"));
  const auto diag = Lines(f.diag->text());
  ASSERT_EQ(diag.size(), 2u);
  const std::regex line(
      std::string(kLongTs) +
      R"re( m=\+\d+\.\d{9} write error: can't make directories for new logfile: mkdir .+)re");
  for (const auto& d : diag) EXPECT_TRUE(std::regex_match(d, line)) << d;
  // With the file gone, the same logger makes both missing directories and writes. The first two
  // records were not kept back: only "third" is there.
  stdfs::remove(f.tmp.file("blocker"));
  logger->ErrErr("third", Error("e"));
  const auto lines = Lines(ReadFile(f.tmp.file("blocker/log/quarnel-err.log")));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(lines[0])["msg"], "third");
  EXPECT_EQ(Lines(f.diag->text()).size(), 2u);
}

TEST(FileLogger, UnknownCallSiteIsReportedAndLeftOut) {
  Files f;
  auto logger = f.logger();
  // A default source_location names no call site. The record is still written, without "caller"
  // and, as the last pattern shows, without the stack trace that a dpanic record otherwise
  // carries.
  logger->DPanic("where", {}, std::source_location{});
  const auto diag = Lines(f.diag->text());
  ASSERT_EQ(diag.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      diag[0],
      std::regex(
          R"re(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d(\.\d{1,9})? \+0000 UTC Logger\.check error: failed to get caller)re")))
      << diag[0];
  EXPECT_TRUE(std::regex_match(ReadFile(f.err()),
                               std::regex(std::string(R"re(\{"level":"dpanic","ts":")re") + kTs +
                                          R"re(","msg":"where"\}\n)re")));
}

TEST(FileLogger, ConcurrentRecordsEachAppearOnceAndWhole) {
  // Eight writers, each record about 130 bytes: some 30 records to a file, so that the writers
  // meet at each of some 250 rotations.
  constexpr int kThreads = 8;
  constexpr int kPerThread = 1000;
  constexpr std::int64_t kLimit = 4 * 1024;
  Files f;
  FileLoggerConfig c = ConfigIn(f.tmp.file("log"));
  c.max_backups = 0;  // keep every backup
  // A backup deleted for its age would look like lost records in the count below.
  c.max_age_days = 0;
  LoggerOptions o;
  o.max_size_bytes = kLimit;
  auto logger = f.logger(c, o);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        std::string text = "t";  // (not "t" + ...: GCC 12 warns falsely at -O3)
        text += std::to_string(t) + "-" + std::to_string(i);
        logger->ErrErr("worker", Error(text));
      }
    });
  }
  for (auto& t : threads) t.join();

  const std::regex shape(
      std::string(R"re(\{"level":"error","ts":")re") + kTs +
      R"re(","caller":"log/file_logger_test\.cpp:\d+","msg":"worker","error":"t(\d)-(\d+)"\})re");
  std::vector<std::vector<int>> seen(kThreads, std::vector<int>(kPerThread, 0));
  int files = 0;
  for (const auto& e : stdfs::directory_iterator(f.tmp.file("log"))) {
    ++files;
    EXPECT_LE(static_cast<std::int64_t>(stdfs::file_size(e.path())), kLimit);
    const std::string text = ReadFile(e.path().string());
    ASSERT_FALSE(text.empty());
    // A newline as the last byte shows that no rotation cut a record in two.
    ASSERT_EQ(text.back(), '\n');
    for (const auto& l : Lines(text)) {
      // Cheap checks first: a regex per line is slow under the sanitizers.
      const std::size_t at = l.find("\"error\":\"t");
      ASSERT_NE(at, std::string::npos) << l;
      ASSERT_EQ(l.rfind("{\"level\":\"error\",\"ts\":\"", 0), 0u) << l;
      ASSERT_EQ(l.substr(l.size() - 2), "\"}") << l;
      // Searched from the "error" member on, because the time stamp before it has dashes too.
      const std::size_t dash = l.find('-', at);
      // The text found at `at` is 10 characters long, so for "t3-17" the thread number 3 starts at
      // `at` + 10; the second stoi stops at the quote after 17.
      const int t = std::stoi(l.substr(at + 10, dash - at - 10));
      const int i = std::stoi(l.substr(dash + 1));
      ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kPerThread) << l;
      ++seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
    }
    EXPECT_TRUE(std::regex_match(Lines(text).front(), shape));
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      // 0 would be a lost record, 2 one written twice.
      ASSERT_EQ(seen[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)], 1) << t << "-" << i;
    }
  }
  // 8000 records of about 130 bytes fill some 250 files of 4096 bytes, so 100 leaves a wide
  // margin.
  EXPECT_GT(files, 100);  // it did rotate, many times
  EXPECT_EQ(f.diag->text(), "");
}

}  // namespace
}  // namespace quarnel::log
