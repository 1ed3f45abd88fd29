#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "log/log.h"
#include "log/options.h"
#include "sampler.h"
#include "test_files.h"

namespace quarnel::log {
namespace {

using quarnel::test::FakeClock;
using quarnel::test::Lines;
using quarnel::test::MemorySink;
using quarnel::test::Utc;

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
  for (int i = 1; i <= 250; ++i) c.logger->Info("same", {LogField::Int("i", i)});
  auto expected = Range(1, 100);
  expected.push_back(200);
  EXPECT_EQ(c.written(), expected);
  // The window ends one second after the record that opened it; the first record at that
  // moment is written and opens a new one.
  c.clock->Advance(std::chrono::seconds(1));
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
  EXPECT_EQ(c.lines().size(), 300u);
}

TEST(ConsoleLogger, MessagesWhoseHashesAgreeShareACounter) {
  // Two messages in one slot: the low 12 bits of their FNV-1a hashes agree.
  const std::string a = "m0";
  std::string b;
  for (int k = 1; b.empty(); ++k) {
    std::string candidate = "m";  // (not "m" + ...: GCC 12 warns falsely at -O3)
    candidate += std::to_string(k);
    if (Sampler::Fnv1a32(candidate) % 4096 == Sampler::Fnv1a32(a) % 4096) b = candidate;
  }
  Console c;
  for (int i = 1; i <= 100; ++i) c.logger->Info(a, {LogField::Int("i", i)});
  for (int i = 101; i <= 200; ++i) c.logger->Info(b, {LogField::Int("i", i)});
  auto expected = Range(1, 100);
  expected.push_back(200);
  EXPECT_EQ(c.written(), expected);
}

TEST(ConsoleLogger, SamplingHashesMessagesWithFnv1a32) {
  EXPECT_EQ(Sampler::Fnv1a32(""), 2166136261u);
  EXPECT_EQ(Sampler::Fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(Sampler::Fnv1a32("foobar"), 0xbf9cf968u);
}

TEST(ConsoleLogger, ConcurrentRecordsStayWholeLines) {
  Console c;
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
  const auto lines = c.lines();
  // The distinct messages all pass; of the shared one at least the first hundred.
  EXPECT_GE(lines.size(), 4000u + 100u);
  EXPECT_LE(lines.size(), 8000u);
  for (const auto& l : lines) EXPECT_TRUE(nlohmann::json::accept(l)) << l;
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
  c.out->set_fail(false);
  c.logger->Info("kept");
  EXPECT_EQ(c.lines().size(), 1u);
}

TEST(ConsoleLogger, BuildsOnTheRealStreams) {
  auto r = NewConsoleLogger();
  ASSERT_TRUE(r.ok());
  r.value()->Info("console logger test record on standard output");
  r.value()->Debug("not shown");
}

}  // namespace
}  // namespace quarnel::log
