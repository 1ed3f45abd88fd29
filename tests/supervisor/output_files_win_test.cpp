// The supervisor keeps each definition's output in a file of its own, over real processes (the
// fixture and a .bat): where it lands and its marked lines, rotation while the memory stays
// flat, the two streams' lines kept whole, and a log directory that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixture_win.h"
#include "poll.h"
#include "process_stats_win.h"
#include "supervisor/supervisor.h"
#include "supervisor_fixture.h"
#include "supervisor_win_fixture.h"
#include "test_files.h"
#include "win/utf16.h"

namespace quarnel::supervisor {
namespace {

using namespace std::chrono_literals;
using quarnel::test::Eventually;

// The file's lines, CR and trailing spaces (cmd.exe's echo leaves them) removed.
std::vector<std::string> FileLines(const std::string& path) {
  std::vector<std::string> lines = test::Lines(test::ReadFile(path));
  for (std::string& line : lines) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  }
  return lines;
}

// The lines of the first run in the file: from its start line to its end line, both included;
// empty while that run has not ended.
std::vector<std::string> FirstRun(const std::string& path) {
  const std::vector<std::string> lines = FileLines(path);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].starts_with("[quarnel] ") && lines[i].find(" ended: ") != std::string::npos) {
      return std::vector<std::string>(lines.begin(), lines.begin() + i + 1);
    }
  }
  return {};
}

std::size_t Count(const std::string& path, const std::string& text) {
  const std::string bytes = test::ReadFile(path);
  std::size_t n = 0;
  for (std::size_t at = bytes.find(text); at != std::string::npos; at = bytes.find(text, at + 1)) {
    ++n;
  }
  return n;
}

class OutputFilesTest : public test::SupervisorFixture {
 protected:
  // Definitions by index ("0", "1", ...), each one's output in <dir>/<name>.log.
  Supervisor& Make(std::vector<definitions::ProcessDefinition> cfgs, const std::string& dir,
                   std::int64_t limit = 0, std::int64_t backups = 0) {
    supervisor_.reset();
    hub_ = std::make_unique<SignalHub>();
    SupervisorOptions options;
    options.relaunch_delay = 20ms;
    options.stop_round_interval = 20ms;
    options.graceful_limit = 0ms;  // the stop ends the trees without a Ctrl+C
    options.launcher = launcher_;
    options.load_definition =
        [cfgs = std::move(cfgs)](std::string_view name) -> Result<definitions::ProcessDefinition> {
      return cfgs.at(std::stoul(std::string(name)));
    };
    options.signals = hub_.get();
    options.logger = logger_;
    options.open_output_log = [this, dir, limit, backups](std::string_view name) {
      process::OutputLogConfig c;
      c.writer.path = dir + "/" + std::string(name) + ".log";
      c.writer.max_size_bytes = limit;
      c.writer.max_backups = backups;
      c.diagnostics = diagnostics_;
      c.retry_interval = 50ms;
      return process::OutputLog::Open(std::move(c));
    };
    supervisor_ = std::make_unique<Supervisor>(std::move(options));
    return *supervisor_;
  }
  void Run(std::vector<std::string> names) {
    runner_ = std::thread([this, names = std::move(names)] { supervisor_->Supervise(names); });
  }
  // Whether `n` more starts came within the bounds.
  bool Relaunched(int n) {
    const int seen = launcher_->Starts();
    return Eventually([&] { return launcher_->Starts() >= seen + n; }, 60s);
  }

  std::shared_ptr<test::ObservingLauncher> launcher_ = std::make_shared<test::ObservingLauncher>();
  test::TempDir dir_;
  std::shared_ptr<test::MemorySink> diagnostics_ = std::make_shared<test::MemorySink>();
};

definitions::ProcessDefinition Fixture(std::vector<std::string> args) {
  definitions::ProcessDefinition cfg;
  cfg.exe_path = test::FixturePath();
  cfg.args = std::move(args);
  return cfg;
}

TEST_F(OutputFilesTest, EachDefinitionsOutputLandsInItsOwnFileBetweenItsMarkedLines) {
  // As Kafka's own scripts end without java: a line on each stream, then a command that does
  // not exist, which cmd.exe reports on standard error and ends with 9009.
  const std::string bat = win::Narrow((dir_.path() / "child.bat").wstring());
  std::ofstream(dir_.path() / "child.bat")
      << "@echo out of %1\r\n@echo err of %1 1>&2\r\n@no-such-program-%1\r\n";
  std::vector<definitions::ProcessDefinition> cfgs;
  for (const char* word : {"zero", "one"}) {
    definitions::ProcessDefinition cfg;
    cfg.exe_path = bat;
    cfg.args = {word};
    cfgs.push_back(cfg);
  }
  Make(cfgs, dir_.str());
  Run({"0", "1"});
  const std::string files[] = {dir_.file("0.log"), dir_.file("1.log")};
  ASSERT_TRUE(
      Eventually([&] { return !FirstRun(files[0]).empty() && !FirstRun(files[1]).empty(); }));
  SignalAndJoin(Signal::kInterrupt);

  const char* words[] = {"zero", "one"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(words[i]);
    const std::vector<std::string> run = FirstRun(files[i]);
    ASSERT_GE(run.size(), 5u);
    const std::string& start = run.front();
    EXPECT_TRUE(start.starts_with("[quarnel] ")) << start;
    EXPECT_NE(start.find(" started pid "), std::string::npos) << start;
    // The command line as the child got it: its words, none of which needs quotes here.
    ASSERT_EQ(bat.find_first_of(" \t\""), std::string::npos) << bat;
    EXPECT_TRUE(start.ends_with(": " + bat + " " + words[i])) << start;
    const std::vector<std::string> child(run.begin() + 1, run.end() - 1);
    const auto has = [&](const std::string& text) {
      return std::any_of(child.begin(), child.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has(std::string("out of ") + words[i]));
    EXPECT_TRUE(has(std::string("err of ") + words[i]));
    EXPECT_TRUE(has(std::string("no-such-program-") + words[i]));  // cmd.exe's complaint
    EXPECT_NE(run.back().find(" ended: exit status 9009, ran "), std::string::npos) << run.back();
    EXPECT_EQ(Count(files[i], words[1 - i]), 0u);  // nothing of the other definition
  }
  EXPECT_EQ(diagnostics_->writes(), 0) << diagnostics_->text();
}

TEST_F(OutputFilesTest, AChattyChildRotatesItsFileWhileTheMemoryStaysFlat) {
  constexpr std::int64_t kLimit = 1 << 20;
  Make({Fixture({"lines", "2097152", "out", "1048576"})}, dir_.str(), kLimit, 2);  // 3 MiB a run
  Run({"0"});
  const std::string file = dir_.file("0.log");
  const auto ends = [&] { return Count(file, " ended: exit status 0, ran "); };  // the live file's
  // The memory in use swings with the processes, threads and buffers in flight: each figure is
  // the least of ten readings over a second.
  const auto least_memory = [] {
    std::size_t least = SIZE_MAX;
    for (int i = 0; i < 10; ++i) {
      least = std::min(least, test::Memory().private_bytes);
      std::this_thread::sleep_for(100ms);
    }
    return least;
  };
  ASSERT_TRUE(Eventually([&] { return ends() >= 1; }, 60s));
  const std::size_t memory_before = least_memory();
  ASSERT_TRUE(Relaunched(4));  // some 12 MiB written meanwhile: more than the room below
  ASSERT_TRUE(Eventually([&] {
    std::size_t backups = 0;
    for (const auto& name : test::Names(dir_.path())) backups += name.starts_with("0-");
    return backups == 2;  // rotated, and pruned to the count
  }));
  const std::size_t memory_after = least_memory();
  SignalAndJoin(Signal::kInterrupt);

  std::printf("private bytes %zu -> %zu\n", memory_before, memory_after);
  ASSERT_GT(memory_before, 0u);
  // The queue for the file and the batch it was swapped with keep their room, each up to the
  // queue's limit; while the file keeps up they stay far below it, but on a busy machine they
  // may grow to it after the first reading. A leak of the output, or of a start's buffers, is
  // more than that over four starts.
  const std::size_t room = 2 * process::OutputLogConfig{}.queue_limit + (1u << 20);
  EXPECT_LE(memory_after, memory_before + room) << memory_before << " -> " << memory_after;
  for (const auto& name : test::Names(dir_.path())) {
    const std::string bytes = test::ReadFile(dir_.file(name));
    EXPECT_LE(bytes.size(), static_cast<std::size_t>(kLimit)) << name;
    EXPECT_TRUE(bytes.empty() || bytes.back() == '\n') << name << " ends inside a line";
  }
  EXPECT_EQ(diagnostics_->writes(), 0) << diagnostics_->text();
}

TEST_F(OutputFilesTest, StandardOutputAndErrorNeverSplitEachOthersLines) {
  constexpr int kLines = 3000;
  Make({Fixture({"halves", std::to_string(kLines), "hang"})}, dir_.str());
  Run({"0"});
  const std::string file = dir_.file("0.log");
  ASSERT_TRUE(Eventually([&] { return Count(file, "err " + std::to_string(kLines - 1)) == 1; }));
  ASSERT_TRUE(Eventually([&] { return Count(file, "out " + std::to_string(kLines - 1)) == 1; }));
  SignalAndJoin(Signal::kInterrupt);

  const std::vector<std::string> run = FirstRun(file);
  ASSERT_EQ(run.size(), 2u * kLines + 2);
  int next[2] = {0, 0};
  for (std::size_t i = 1; i + 1 < run.size(); ++i) {
    const bool err = run[i].starts_with("err ");
    int& n = next[err];
    ASSERT_EQ(run[i],
              (err ? "err " : "out ") + std::to_string(n) + " " + std::string(40, err ? 'e' : 'o'))
        << "line " << i;
    ++n;
  }
  EXPECT_NE(run.back().find(" ended: exit status 1, ran "), std::string::npos) << run.back();
  EXPECT_TRUE(run.back().ends_with(" s; its tree was ended by the stop")) << run.back();
}

TEST_F(OutputFilesTest, ALogDirectoryThatCannotBeWrittenStopsNeitherTheChildNorItsRelaunch) {
  // The log directory's name is taken by a file.
  const std::string log_dir = dir_.file("log");
  ASSERT_TRUE(test::WriteFile(log_dir, "not a directory"));
  Make({Fixture({"text", "hello", "exit", "0"})}, log_dir);
  Run({"0"});
  ASSERT_TRUE(Eventually([&] { return diagnostics_->writes() >= 1; }));
  ASSERT_TRUE(Relaunched(3));
  EXPECT_EQ(diagnostics_->writes(), 1) << diagnostics_->text();  // once, not once a line

  // Once the directory can be had, writing resumes and tells what was lost.
  ASSERT_TRUE(std::filesystem::remove(win::Widen(log_dir)));
  std::filesystem::create_directory(win::Widen(log_dir));
  const std::string file = log_dir + "/0.log";
  ASSERT_TRUE(Eventually([&] { return Count(file, "\nhello") >= 2; }));
  SignalAndJoin(Signal::kInterrupt);
  EXPECT_TRUE(FileLines(file).front().find(" bytes of output were lost: ") != std::string::npos)
      << FileLines(file).front();
  EXPECT_EQ(diagnostics_->writes(), 1) << diagnostics_->text();
  EXPECT_TRUE(logger_->records().empty());
}

}  // namespace
}  // namespace quarnel::supervisor
