// The supervisor over real processes (the fixture exe and .bat stop commands): relaunch and
// its records, the stop and its stop commands, a grandchild holding the output, and flat
// handles and memory over many relaunches.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixture_win.h"
#include "job_win.h"
#include "poll.h"
#include "process/output_log.h"
#include "process_stats_win.h"
#include "process_tree_win.h"
#include "recording_logger.h"
#include "scoped_env.h"
#include "supervisor/supervisor.h"
#include "supervisor_win_fixture.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::supervisor {
namespace {

using namespace std::chrono_literals;
using quarnel::test::Eventually;

std::string Fixture() { return quarnel::test::FixturePath(); }

// A private directory whose paths are native (backslashes), as cmd.exe reads them.
class BatchDir : public test::TempDir {
 public:
  std::string File(const std::string& name) const { return win::Narrow((path() / name).wstring()); }
  // A batch file that appends `text` to `file`: a stop command without arguments.
  std::string Batch(const std::string& name, const std::string& file, const std::string& text) {
    std::ofstream(path() / name) << "@echo " << text << ">>\"" << file << "\"\r\n";
    return File(name);
  }
};

definitions::ProcessDefinition Cfg(std::vector<std::string> args,
                                   std::vector<std::string> stop_cmds = {}) {
  definitions::ProcessDefinition cfg;
  cfg.exe_path = Fixture();
  cfg.args = std::move(args);
  cfg.custom_stop_cmds = std::move(stop_cmds);
  return cfg;
}

class SupervisorWinTest : public test::SupervisorWinFixture {};

TEST_F(SupervisorWinTest, RelaunchesAfterEveryEndAndLogsNonZeroExitCodes) {
  struct Case {
    const char* code;
    const char* wait_error;  // null: nothing logged
  };
  for (const Case& c : {Case{"0", nullptr}, Case{"3", "exit status 3"}}) {
    SCOPED_TRACE(c.code);
    logger_->clear();
    Make({Cfg({"exit", c.code})});
    Run({"0"});
    ASSERT_TRUE(Eventually([&] { return launcher_->Starts() >= 3; }));
    SignalAndJoin(Signal::kInterrupt);
    const auto records = logger_->records();
    if (!c.wait_error) {
      EXPECT_TRUE(records.empty()) << records.front().msg << ": " << records.front().error;
      continue;
    }
    ASSERT_GE(records.size(), 2u);
    for (const auto& r : records) {
      EXPECT_EQ(r.msg, "c.cmd.Wait");
      EXPECT_EQ(r.error, c.wait_error);
    }
  }
}

TEST_F(SupervisorWinTest, StopRunsPlainStopCommandsAndTerminatesWithExitCodeOne) {
  BatchDir dir;
  const std::string stops = dir.File("stops.txt");
  // The stop command tells where and with what it ran: quarnel's own directory and environment,
  // not the definition's work_dir and env.
  const std::string bat = dir.Batch("stop.bat", stops, "stop %CD% %QUARNEL_PROBE%");
  // Written with arguments: taken as one file name that does not exist, so it never runs.
  const std::string with_args = Fixture() + " append " + stops + " args";
  const test::ScopedEnv probe("QUARNEL_PROBE", "own");
  definitions::ProcessDefinition own_place = Cfg({"hang"}, {with_args, bat});
  own_place.work_dir = dir.File("");
  own_place.env = std::vector<std::string>{"QUARNEL_PROBE=definition"};
  Supervisor& s = Make({own_place, Cfg({"hang"})});
  Run({"0", "1"});
  ASSERT_TRUE(Eventually([&] { return launcher_->Starts() == 2; }));

  std::thread other([&] { EXPECT_EQ(s.Stop(), std::nullopt); });
  EXPECT_EQ(s.Stop(), std::nullopt);
  other.join();

  // Each tree's stop command once.
  const std::string own_dir = win::Narrow(std::filesystem::current_path().wstring());
  EXPECT_EQ(test::BatchOutputLines(stops), std::vector<std::string>{"stop " + own_dir + " own"});
  EXPECT_EQ(launcher_->Waits(), (std::vector<std::string>{"exit status 1", "exit status 1"}));
  EXPECT_TRUE(logger_->records().empty());
  SignalAndJoin(Signal::kInterrupt);  // the stop is done: the run ends at once
  EXPECT_EQ(launcher_->Starts(), 2);
}

TEST_F(SupervisorWinTest, AGrandchildHoldingTheOutputEndsWithItsChildInTheFirstRound) {
  BatchDir dir;
  const std::string stops = dir.File("stops.txt");
  const std::string bat = dir.Batch("stop.bat", stops, "stop");
  const std::string pidfile = dir.File("pid");
  Supervisor& s = Make({Cfg({"grandchild", "600000", "pidfile", pidfile, "hang"}, {bat})});
  Run({"0"});
  ASSERT_TRUE(Eventually([&] { return !test::ReadFile(pidfile).empty(); }));
  const std::vector<DWORD> grandchildren =
      test::ChildrenOf(static_cast<DWORD>(std::stoul(test::ReadFile(pidfile))));
  ASSERT_EQ(grandchildren.size(), 1u);
  EXPECT_EQ(s.Stop(), std::nullopt);
  // The stop command runs once, and the end of the job's tree takes the grandchild along.
  EXPECT_EQ(test::BatchOutputLines(stops), std::vector<std::string>{"stop"});
  EXPECT_EQ(launcher_->Waits(), (std::vector<std::string>{"exit status 1"}));
  EXPECT_FALSE(test::Alive(grandchildren[0]));
  EXPECT_TRUE(logger_->records().empty());
}

TEST_F(SupervisorWinTest, WithoutAJobAGrandchildHoldingTheOutputHoldsTheStopNoLongerThanItsBound) {
  // The job is refused: the stop can end the child, but not its grandchild, which holds the
  // child's output for 20 s. The stop runs its stop command once, gives the tree its bound to
  // let go of the output, says it gave up, and is done long before the grandchild ends.
  BatchDir dir;
  const std::string stops = dir.File("stops.txt");
  const std::string bat = dir.Batch("stop.bat", stops, "stop");
  const std::string pidfile = dir.File("pid");
  process::CommandOptions refused;
  refused.make_job = []() -> Result<process::Job> { return Error("CreateJobObjectW: refused"); };
  real_launcher_ = std::make_shared<test::CommandLauncherWith>(refused);
  const std::string log_file = dir.File("0.log");
  more_ = [log_file](SupervisorOptions& o) {
    o.limits.tree_end_bound = 1s;
    // The child's output goes to its file, through the pipes that the grandchild holds.
    o.open_output_log = [log_file](std::string_view) {
      process::OutputLogConfig c;
      c.writer.path = log_file;
      return process::OutputLog::Open(std::move(c));
    };
  };
  Supervisor& s = Make({Cfg({"grandchild", "20000", "pidfile", pidfile, "hang"}, {bat})});
  Run({"0"});
  ASSERT_TRUE(Eventually([&] { return !test::ReadFile(pidfile).empty(); }));
  const std::vector<DWORD> grandchildren =
      test::ChildrenOf(static_cast<DWORD>(std::stoul(test::ReadFile(pidfile))));
  ASSERT_EQ(grandchildren.size(), 1u);
  win::Handle grandchild(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchildren[0]));
  ASSERT_TRUE(grandchild);

  const Status stopped = s.Stop();
  EXPECT_EQ(::WaitForSingleObject(grandchild.get(), 0), WAIT_TIMEOUT) << "the stop waited for it";
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped->text(),
            "0: its output is still held open 1s after its end, by a process outside its tree");
  EXPECT_EQ(test::BatchOutputLines(stops), std::vector<std::string>{"stop"});
  std::vector<std::string> records;
  for (const auto& r : logger_->records()) records.push_back(r.msg + ": " + r.error);
  EXPECT_EQ(records,
            (std::vector<std::string>{"newJob: CreateJobObjectW: refused",
                                      "newJob: CreateJobObjectW: refused",  // the stop command's
                                      "stop.EndTree: " + stopped->text()}));
  ::TerminateProcess(grandchild.get(), 1);  // nothing of the test's is left behind
  ::WaitForSingleObject(grandchild.get(), 20000);
}

TEST_F(SupervisorWinTest, ManyRelaunchesLeaveHandlesAndMemoryFlat) {
  // Four slots relaunching side by side share the cycles: 200 of them between the two counts,
  // far more than the slack of either.
  const definitions::ProcessDefinition cfg = Cfg({"out", "1000", "exit", "0"});
  Supervisor& s = Make({cfg, cfg, cfg, cfg}, 1ms);
  Run({"0", "1", "2", "3"});
  // While the slots relaunch, the memory in use swings by a few MB with the processes, threads
  // and buffers in flight: each figure is the least of twenty readings over two seconds.
  const auto least_memory = [] {
    std::size_t least = SIZE_MAX;
    for (int i = 0; i < 20; ++i) {
      least = std::min(least, quarnel::test::Memory().private_bytes);
      std::this_thread::sleep_for(100ms);
    }
    return least;
  };
  ASSERT_TRUE(Eventually([&] { return launcher_->Starts() >= 100; }, 120s));
  const std::size_t handles_before = quarnel::test::HandleCount();
  const std::size_t memory_before = least_memory();
  ASSERT_TRUE(Eventually([&] { return launcher_->Starts() >= 300; }, 300s));
  const std::size_t memory_after = least_memory();
  EXPECT_EQ(s.Stop(), std::nullopt);
  SignalAndJoin(Signal::kInterrupt);
  // Counted once nothing runs: while the slots relaunch, each holds a varying number of handles
  // for its process, pipes and copy threads. A handle lost per start would show two hundred.
  const std::size_t handles_after = quarnel::test::HandleCount();

  std::printf("handles %zu -> %zu, private bytes %zu -> %zu over %d starts\n", handles_before,
              handles_after, memory_before, memory_after, launcher_->Starts());
  ASSERT_GT(handles_before, 0u);
  ASSERT_GT(memory_before, 0u);
  EXPECT_LE(handles_after, handles_before + 16) << handles_before << " -> " << handles_after;
  EXPECT_LE(memory_after, memory_before + (4u << 20)) << memory_before << " -> " << memory_after;
  for (const auto& r : logger_->records()) ADD_FAILURE() << r.msg << ": " << r.error;
}

}  // namespace
}  // namespace quarnel::supervisor
