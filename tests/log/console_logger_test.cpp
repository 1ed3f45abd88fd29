/*
 * Drives the console logger against in-memory sinks and a fake clock, then reads back the JSON
 * lines it wrote. Console bundles these parts: a test logs, then looks at the output sink for
 * records and at the diagnostic sink for failed writes. Several tests number their records in a
 * field "i", which shows exactly which ones sampling let through. The last test builds the logger
 * without options and sends the process's real standard output into a file for a short while.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "log/log.h"
#include "log/options.h"
#include "sampler.h"
#include "test_files.h"

#ifdef _WIN32
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"
#else
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace quarnel::log {
namespace {

using quarnel::test::FakeClock;
using quarnel::test::Lines;
using quarnel::test::MemorySink;
using quarnel::test::Utc;

// The sinks and the clock are shared with the logger, so a test can read the output, make a sink
// fail or move time while the logger is in use.
struct Console {
  std::shared_ptr<MemorySink> out = std::make_shared<MemorySink>();
  std::shared_ptr<MemorySink> diag = std::make_shared<MemorySink>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>(Utc(2024, 6, 3, 1, 41, 27, 512));
  std::shared_ptr<Logger> logger;
  Console() {
    LoggerOptions o;
    o.output = out;
    o.diagnostics = diag;
    o.clock = FakeClock::Of(clock);
    logger = NewConsoleLogger(o).value();
  }
  std::vector<std::string> lines() const { return Lines(out->text()); }
  // The "i" field of every line written.
  std::vector<int> written() const {
    // Works only where the records carry "i": a missing one reads as null, and its conversion to
    // int throws.
    std::vector<int> ids;
    for (const auto& l : lines()) ids.push_back(nlohmann::json::parse(l)["i"]);
    return ids;
  }
};

TEST(ConsoleLogger, InfoAndAboveToTheOutput) {
  Console c;
  c.logger->Debug("hidden");
  EXPECT_EQ(c.out->writes(), 0);
  c.logger->Info("shown", {LogField::Bool("ok", true)});
  const auto lines = c.lines();
  ASSERT_EQ(lines.size(), 1u);
  // Hour, minute and offset are left open because they depend on the zone the test runs in; the
  // second and the millisecond come straight from the fake clock.
  EXPECT_TRUE(std::regex_match(
      lines[0],
      std::regex(
          R"re(\{"level":"info","ts":"2024-06-03T\d\d:\d\d:27\.512([+-]\d{4}|Z)","caller":"log/console_logger_test\.cpp:\d+","msg":"shown","ok":true\})re")))
      << lines[0];
  // Records above error are flushed after their write.
  c.logger->Error("e");
  EXPECT_EQ(c.out->syncs(), 0);
  c.logger->DPanic("d");
  EXPECT_EQ(c.out->syncs(), 1);
  EXPECT_NE(c.lines().back().find("\"stacktrace\":"), std::string::npos);
  // The count of syncs is 2 right after the throw, so Panic flushes before its exception leaves
  // the logger.
  EXPECT_THROW(c.logger->Panic("p"), PanicError);
  EXPECT_EQ(c.out->syncs(), 2);
}

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST(ConsoleLogger, SamplingFirstHundredThenEveryHundredthPerWindow) {
  Console c;
  // Of 250 equal records the 1st to the 100th pass, then the 200th; a 300th is never reached. That
  // makes 101 lines.
  for (int i = 1; i <= 250; ++i) c.logger->Info("same", {LogField::Int("i", i)});
  auto expected = Range(1, 100);
  expected.push_back(200);
  EXPECT_EQ(c.written(), expected);
  // The window ends one second after the record that opened it; the first record at that
  // moment is written and opens a new one.
  c.clock->Advance(std::chrono::seconds(1));
  // The count starts again at 251, so the first hundred are 251 to 350 and the 200th is 251 + 199
  // = 450.
  for (int i = 251; i <= 450; ++i) c.logger->Info("same", {LogField::Int("i", i)});
  auto more = Range(251, 350);
  more.push_back(450);
  expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(c.written(), expected);
  EXPECT_EQ(c.diag->text(), "");
}

TEST(ConsoleLogger, SamplingCountsLevelsAndMessagesApart) {
  Console c;
  for (int i = 1; i <= 150; ++i) {
    c.logger->Info("same", {LogField::Int("i", i)});
    c.logger->Error("same", {LogField::Int("i", 1000 + i)});
    c.logger->Info("other", {LogField::Int("i", 2000 + i)});
  }
  // Each of the three series reaches 150, which gives 100 lines and no 200th. Were levels counted
  // together, the 300 "same" records would give 102 lines and the total would be 202.
  EXPECT_EQ(c.lines().size(), 300u);
}

TEST(ConsoleLogger, EveryLevelSamplesARepeatedMessage) {
  struct Case {
    const char* level;
    std::function<void(Logger&, int)> log;
  };
  const Case cases[] = {
      {"info", [](Logger& l, int i) { l.Info("same", {LogField::Int("i", i)}); }},
      {"warn", [](Logger& l, int i) { l.Warn("same", {LogField::Int("i", i)}); }},
      {"error", [](Logger& l, int i) { l.Error("same", {LogField::Int("i", i)}); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.level);
    Console c;
    for (int i = 1; i <= 250; ++i) k.log(*c.logger, i);
    auto expected = Range(1, 100);
    expected.push_back(200);
    EXPECT_EQ(c.written(), expected);
  }
}

TEST(ConsoleLogger, SamplingHashesMessagesWithFnv1a32) {
  // The empty text shows the start value of 32-bit FNV-1a; the other two would differ if the
  // multiplication came before the xor, as in FNV-1.
  EXPECT_EQ(Sampler::Fnv1a32(""), 2166136261u);
  EXPECT_EQ(Sampler::Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Sampler::Fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(ConsoleLogger, ConcurrentRecordsStayWholeLinesAndAreSampledByTheRule) {
  Console c;
  // The shared message's window is open before the threads start, so each of their records adds
  // one to its count (two tasks that open a window at once may both count from one). The clock
  // stands still: every record falls into that one window.
  c.logger->Info("busy", {LogField::Int("i", -2)});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        c.logger->Info("busy", {LogField::Int("i", t * 1000 + i)});
        c.logger->Warn("busy " + std::to_string(t) + " " + std::to_string(i),
                       {LogField::Int("i", -1)});
      }
    });
  }
  for (auto& t : threads) t.join();
  std::size_t shared = 0;
  std::size_t distinct = 0;
  // The closing quote and the comma in the pattern keep a message such as "busy 3 17" out of the
  // shared count, though it begins with the same word.
  for (const auto& l : c.lines()) {
    ASSERT_TRUE(nlohmann::json::accept(l)) << l;
    (l.find(R"("msg":"busy",)") != std::string::npos ? shared : distinct) += 1;
  }
  // Each of the 4000 distinct messages is written once. Of the 4001 records of the shared one,
  // the first 100 are written, then the 200th, 300th, ... 4000th: 39 more.
  EXPECT_EQ(distinct, 4000u);
  EXPECT_EQ(shared, 139u);
}

TEST(ConsoleLogger, FailedWriteIsReportedOnTheDiagnosticStream) {
  Console c;
  c.out->set_fail(true);
  c.logger->Info("lost");
  const auto diag = Lines(c.diag->text());
  ASSERT_EQ(diag.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      diag[0],
      std::regex(
          R"re(2024-06-03 \d\d:\d\d:27\.512 [+-]\d{4} \S+ m=\+\d+\.\d{9} write error: sink is broken)re")))
      << diag[0];
  // The same logger recovers with its sink; the failed record is not retried, so "kept" is the
  // only line.
  c.out->set_fail(false);
  c.logger->Info("kept");
  EXPECT_EQ(c.lines().size(), 1u);
}

// Standard output sent into a file while it lives, where the logger's sink looks it up at each
// write: descriptor 1 on POSIX, the process's standard output handle on Windows.
class StdoutIntoFile {
 public:
  explicit StdoutIntoFile(const std::string& path) {
#ifdef _WIN32
    saved_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
    file_ = win::Handle(::CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ok_ = file_ && ::SetStdHandle(STD_OUTPUT_HANDLE, file_.get());
#else
    // Text still in stdio's buffer would otherwise land in the file.
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ok_ = saved_ >= 0 && fd >= 0 && ::dup2(fd, 1) == 1;
    if (fd >= 0) ::close(fd);
#endif
  }
  ~StdoutIntoFile() { Restore(); }
  StdoutIntoFile(const StdoutIntoFile&) = delete;
  StdoutIntoFile& operator=(const StdoutIntoFile&) = delete;

  bool ok() const { return ok_; }
  // May run twice, by hand and then from the destructor: clearing saved_ makes the second call
  // leave standard output alone. On Windows the old handle goes back before file_ closes, so
  // standard output never names a closed handle.
  void Restore() {
#ifdef _WIN32
    if (saved_ != nullptr) ::SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    saved_ = nullptr;
    file_.reset();
#else
    if (saved_ >= 0) {
      ::dup2(saved_, 1);
      ::close(saved_);
    }
    saved_ = -1;
#endif
  }

 private:
  // Kept through Restore, so that the test can still ask afterwards whether the redirection had
  // worked.
  bool ok_ = false;
#ifdef _WIN32
  HANDLE saved_ = nullptr;
  win::Handle file_;
#else
  int saved_ = -1;
#endif
};

TEST(ConsoleLogger, BuildsOnTheRealStreams) {
  quarnel::test::TempDir tmp;
  const std::string path = tmp.file("stdout.txt");
  auto r = NewConsoleLogger();
  ASSERT_TRUE(r.ok());
  {
    StdoutIntoFile redirect(path);
    if (redirect.ok()) {
      r.value()->Info("console logger test record on standard output");
      r.value()->Debug("not shown");
    }
    // Standard output is put back before the assertions, so that their failure messages do not go
    // into the file being checked.
    redirect.Restore();
    ASSERT_TRUE(redirect.ok());
  }
  const auto lines = Lines(quarnel::test::ReadFile(path));
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json record = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(record["level"], "info");
  EXPECT_EQ(record["msg"], "console logger test record on standard output");
}

}  // namespace
}  // namespace quarnel::log
