/*
 * Checks the log that puts a program's two output streams and marked lines about each run into one
 * file. A test opens an OutputLog, takes a run from Begin, calls Started, feeds the Stdout and
 * Stderr sinks, closes them with End, and then calls Ended. Writing is queued, so the file is read
 * only after Flush. Hooks in the config let a test fail or block the writes, and a memory sink
 * counts how often trouble with the file was reported.
 */
#include "process/output_log.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "poll.h"
#include "test_files.h"

namespace quarnel::process {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::Lines;
using test::ReadFile;

// Whether text has the form of `shape`, where 'd' stands for a digit.
bool Shaped(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A 'd' in the shape is always the digit class, so a shape cannot ask for the letter itself;
    // every other character must match exactly.
    if (shape[i] == 'd' ? (text[i] < '0' || text[i] > '9') : text[i] != shape[i]) return false;
  }
  return true;
}

// What a marked line says after its mark and time; "" when it is not such a line.
std::string Said(const std::string& line) {
  if (!line.starts_with(kMark)) return "";
  // The search starts behind the mark, so the first space found is the one that ends the time.
  const std::size_t end = line.find(' ', kMark.size());
  if (end == std::string::npos) return "";
  const std::string_view time = std::string_view(line).substr(kMark.size(), end - kMark.size());
  // The time must have milliseconds and either Z or a numeric offset. A marked line with a
  // malformed time also gives "", so each comparison with Said checks the time's form as well.
  if (!Shaped(time, "dddd-dd-ddTdd:dd:dd.dddZ") && !Shaped(time, "dddd-dd-ddTdd:dd:dd.ddd+dddd") &&
      !Shaped(time, "dddd-dd-ddTdd:dd:dd.ddd-dddd")) {
    return "";
  }
  return line.substr(end + 1);
}

// Whether `said` is "ended: <status>, ran <seconds with milliseconds> s".
bool SaysEnded(const std::string& said, const std::string& status) {
  const std::string head = "ended: " + status + ", ran ";
  if (!said.starts_with(head) || !said.ends_with(" s")) return false;
  const std::string seconds = said.substr(head.size(), said.size() - head.size() - 2);
  const std::size_t dot = seconds.find('.');
  // The shape takes as many digits before the dot as the text has there: "30.508" is held against
  // "dd.ddd". The fraction must have exactly three digits.
  return dot != std::string::npos && dot > 0 && Shaped(seconds, std::string(dot, 'd') + ".ddd");
}

// A test's log is a local variable, so it is gone before the directory and the sink here are
// destroyed.
class OutputLogTest : public ::testing::Test {
 protected:
  OutputLogConfig Config() {
    OutputLogConfig c;
    c.writer.path = dir_.file("kafka_cfg.log");
    c.diagnostics = diagnostics_;
    return c;
  }
  std::vector<std::string> FileLines() { return Lines(ReadFile(dir_.file("kafka_cfg.log"))); }
  // Waits, within the test's bound, until the file has taken everything queued for it.
  static bool Flushed(OutputLog& log) { return log.Flush(std::chrono::steady_clock::now() + 20s); }

  test::TempDir dir_;
  std::shared_ptr<test::MemorySink> diagnostics_ = std::make_shared<test::MemorySink>();
};

TEST_F(OutputLogTest, BothStreamsInWholeLinesBetweenTheMarkedLines) {
  auto log = OutputLog::Open(Config());
  auto failed = log->Begin();
  failed->StartFailed("exec: no command");

  auto run = log->Begin();
  auto out = run->Stdout();
  auto err = run->Stderr();
  run->Started(42, "prog \"a b\"");
  out->Append("out 1\nout ");
  err->Append("err 1\n");
  // This completes the "out " left from the first piece, but "err 1" was whole earlier and so
  // stands before it in the file. The CR is kept as part of the line.
  out->Append("2\r\n");
  err->Append("err unfinished");
  // End writes out the unfinished line with a break, so both sinks are closed before Ended to keep
  // the end line last.
  err->End();
  out->End();
  run->Ended("exit status 3");
  ASSERT_TRUE(Flushed(*log));

  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 7u) << ReadFile(dir_.file("kafka_cfg.log"));
  EXPECT_EQ(Said(lines[0]), "failed to start: exec: no command") << lines[0];
  EXPECT_EQ(Said(lines[1]), "started pid 42: prog \"a b\"") << lines[1];
  EXPECT_EQ(lines[2], "out 1");
  EXPECT_EQ(lines[3], "err 1");
  EXPECT_EQ(lines[4], "out 2\r");
  EXPECT_EQ(lines[5], "err unfinished");
  EXPECT_TRUE(SaysEnded(Said(lines[6]), "exit status 3")) << lines[6];
  EXPECT_EQ(diagnostics_->writes(), 0);
}

TEST_F(OutputLogTest, OutputThatComesBeforeTheStartLineWaitsForIt) {
  // The start line is written only once the copy's output is known to be held for it.
  std::atomic<bool> held{false};
  OutputLogConfig config = Config();
  config.on_held = [&] { held = true; };
  auto log = OutputLog::Open(std::move(config));
  auto run = log->Begin();
  // The early output is appended on a thread of its own, so the start line can still be written if
  // Append does not return before it.
  std::thread copy([&, out = run->Stdout()] {
    out->Append("early\n");
    out->End();
  });
  // The result is kept and asserted only after the join: a failed ASSERT returns from the test,
  // and destroying a thread that is still joinable would terminate the program.
  const bool came_first = Eventually([&] { return held.load(); });
  run->Started(7, "prog");
  copy.join();
  ASSERT_TRUE(came_first);
  run->Ended("exit status 0");
  ASSERT_TRUE(Flushed(*log));
  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("[quarnel] ")) << lines[0];
  EXPECT_EQ(lines[1], "early");
}

TEST_F(OutputLogTest, TheTwoStreamsNeverSplitEachOthersLines) {
  auto log = OutputLog::Open(Config());
  auto run = log->Begin();
  run->Started(1, "prog");
  constexpr int kLines = 3000;
  const auto stream = [&](std::shared_ptr<OutputSink> sink, char tag) {
    std::string text;
    for (int i = 0; i < kLines; ++i) {
      text += tag + std::to_string(i) + std::string(i % 97, tag) + "\n";
    }
    // Pieces of changing sizes, most of them ending inside a line.
    for (std::size_t at = 0, n = 1; at < text.size(); at += n, n = n * 7 % 251 + 1) {
      sink->Append(std::string_view(text).substr(at, n));
    }
    sink->End();
  };
  std::thread out(stream, run->Stdout(), 'o');
  std::thread err(stream, run->Stderr(), 'e');
  out.join();
  err.join();
  run->Ended("exit status 0");
  ASSERT_TRUE(Flushed(*log));

  const auto lines = FileLines();
  ASSERT_EQ(lines.size(), 2u * kLines + 2);
  int next[2] = {0, 0};
  // The first and last lines are the marked ones. Between them the streams may alternate in any
  // way, but each one's numbers must rise without a gap.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_FALSE(line.empty());
    const char tag = line[0];
    ASSERT_TRUE(tag == 'o' || tag == 'e') << line;
    int& n = next[tag == 'e'];
    ASSERT_EQ(line, tag + std::to_string(n) + std::string(n % 97, tag)) << "line " << i;
    ++n;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

TEST_F(OutputLogTest, RotatesWithinItsLimitAndPrunesOnlyItsOwnBackups) {
  // Old backups: its own goes by age, the other base names' files stay.
  const std::vector<std::string> others = {"quarnel-err-2020-01-01T00-00-00.000.log",
                                           "zookeeper_cfg-2020-01-01T00-00-00.000.log",
                                           "kafka_cfg.json", "quarnel-err.log"};
  for (const auto& name : others) ASSERT_TRUE(test::WriteFile(dir_.file(name), "x\n"));
  // The old date stands only in the name, as the file itself has just been written.
  ASSERT_TRUE(test::WriteFile(dir_.file("kafka_cfg-2020-01-01T00-00-00.000.log"), "x\n"));

  OutputLogConfig c = Config();
  constexpr std::int64_t kLimit = 64 * 1024;
  c.writer.max_size_bytes = kLimit;
  c.writer.max_backups = 2;
  c.writer.max_age_days = 10;
  auto log = OutputLog::Open(c);
  auto run = log->Begin();
  auto out = run->Stdout();
  run->Started(1, "prog");
  std::string chunk;
  for (int i = 0; i < 100; ++i) chunk += "line " + std::to_string(i) + " of a chatty child\n";
  // The chunk is 2,590 bytes, so 400 of them make 1,036,000 bytes, more than 15 times the limit of
  // 65,536. That leaves far more than two backups to prune.
  for (int i = 0; i < 400; ++i) out->Append(chunk);  // some 1 MiB
  out->End();
  run->Ended("exit status 0");
  ASSERT_TRUE(Flushed(*log));

  const auto own_backups = [&] {
    std::vector<std::string> names;
    for (const auto& name : test::Names(dir_.path())) {
      if (name.starts_with("kafka_cfg-")) names.push_back(name);
    }
    return names;
  };
  // Pruning runs on a task of its own after each rotation.
  ASSERT_TRUE(Eventually([&] { return own_backups().size() == 2; })) << own_backups().size();
  for (const auto& name : own_backups()) EXPECT_FALSE(name.starts_with("kafka_cfg-2020")) << name;
  for (const auto& name : others) EXPECT_TRUE(std::filesystem::exists(dir_.path() / name)) << name;
  // This takes in the current file as well as the backups. A rotation must fall between lines, so
  // each file ends with a break.
  for (const auto& name : test::Names(dir_.path())) {
    if (!name.starts_with("kafka_cfg")) continue;
    const std::string bytes = ReadFile(dir_.file(name));
    EXPECT_LE(bytes.size(), static_cast<std::size_t>(kLimit)) << name;
    EXPECT_TRUE(!bytes.empty() && bytes.back() == '\n') << name << " ends inside a line";
  }
  EXPECT_EQ(diagnostics_->writes(), 0);
}

TEST_F(OutputLogTest, AFailingFileIsReportedOnceAndWritingResumes) {
  // Declared before the log, so that it outlives the hook's last call; the hook holds it by
  // reference.
  std::atomic<bool> failing{true};
  OutputLogConfig c = Config();
  c.retry_interval = 0ms;  // every batch tries again
  c.writer.write_file = [&](log_writer::fs::File& file, std::string_view bytes) {
    if (failing) return log_writer::fs::WriteResult{0, Error("disk full")};
    return file.Write(bytes);
  };
  auto log = OutputLog::Open(c);
  const auto run_once = [&](const std::string& text) {
    auto run = log->Begin();
    auto out = run->Stdout();
    run->Started(1, "prog");
    for (int i = 0; i < 50; ++i) out->Append(text + "\n");
    out->End();
    run->Ended("exit status 1");
    // Flush succeeds even while every write fails: output that was given up counts as dealt with.
    // It also makes sure that no batch of this run is left when the caller changes the flag.
    ASSERT_TRUE(Flushed(*log));
  };

  run_once("lost");
  // One report stands for the whole failing run, not one for each batch.
  EXPECT_EQ(diagnostics_->writes(), 1);
  EXPECT_NE(diagnostics_->text().find("disk full"), std::string::npos) << diagnostics_->text();
  failing = false;
  run_once("kept");
  const auto lines = FileLines();
  // The line about the loss, the start line, 50 lines of output and the end line.
  ASSERT_EQ(lines.size(), 53u);
  const std::string said = Said(lines[0]);
  EXPECT_TRUE(said.ends_with(" bytes of output were lost: disk full")) << lines[0];
  // The number comes first in the text, and stoul stops at the space after it. The "0" in front
  // makes an empty text give 0, a failed check, instead of an exception. The bound is 50 times the
  // 5 bytes of "lost\n".
  EXPECT_GT(std::stoul("0" + said), 50u * 5);  // the lines and the marked ones
  EXPECT_TRUE(lines[1].starts_with("[quarnel] ")) << lines[1];
  EXPECT_EQ(lines[2], "kept");
  // The recovery is told in the file itself and adds no report.
  EXPECT_EQ(diagnostics_->writes(), 1);

  failing = true;  // a new failure is reported again
  run_once("lost again");
  EXPECT_EQ(diagnostics_->writes(), 2);
}

TEST_F(OutputLogTest, AFileThatHangsNeverHoldsTheStreamsUp) {
  std::mutex mu;
  std::condition_variable cv;
  bool stuck = true;
  OutputLogConfig c = Config();
  c.queue_limit = 64 * 1024;
  c.writer.write_file = [&](log_writer::fs::File& file, std::string_view bytes) {
    std::unique_lock lock(mu);
    // Once released, later calls pass at once, as the predicate is tested before waiting.
    cv.wait_for(lock, 20s, [&] { return !stuck; });  // the test's bound at most
    return file.Write(bytes);
  };
  auto log = OutputLog::Open(c);
  auto run = log->Begin();
  run->Started(1, "prog");
  std::atomic<bool> done{false};
  std::thread copy([&, out = run->Stdout()] {
    const std::string chunk(64, 'y');
    // Each append is 64 bytes, so the total is 64 times the queue limit. The loop can end while
    // the file hangs only if output is dropped rather than waited for.
    for (int i = 0; i < 65536; ++i) out->Append(chunk.substr(0, 63) + "\n");  // 4 MiB
    out->End();
    done = true;
  });
  // An EXPECT, not an ASSERT: the test must go on to release the file and join the thread even
  // when this fails.
  EXPECT_TRUE(Eventually([&] { return done.load(); }));
  {
    std::lock_guard lock(mu);
    stuck = false;
  }
  cv.notify_all();
  copy.join();
  run->Ended("exit status 0");
  ASSERT_TRUE(Flushed(*log));
  const std::string text = ReadFile(dir_.file("kafka_cfg.log"));
  EXPECT_NE(text.find(" bytes of output were lost: the file could not keep up with the output\n"),
            std::string::npos);
  // Far below the 4 MiB that were sent, so the queue did not simply grow to hold everything.
  EXPECT_LT(text.size(), std::size_t{1} << 20);
}

}  // namespace
}  // namespace quarnel::process
