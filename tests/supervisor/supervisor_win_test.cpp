// The supervisor over real processes (the fixture exe and .bat stop commands): relaunch and
// its records, start failures, the stop rounds and stop commands, a grandchild holding the
// output, the console control handler, and flat handles and memory over many relaunches.
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/text.h"
#include "fixture_win.h"
#include "poll.h"
#include "process_stats_win.h"
#include "process_tree_win.h"
#include "recording_logger.h"
#include "refused_start.h"
#include "supervisor/supervisor.h"
#include "supervisor_fixture.h"
#include "test_files.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::supervisor {
namespace {

using namespace std::chrono_literals;
using quarnel::test::Eventually;

std::string Fixture() { return quarnel::test::FixturePath(); }

// Counts starts and keeps every wait result of the real processes it builds; with a probe, it
// also keeps what the probe finds the moment each wait has returned, before any relaunch. A start
// that Wine refused is tried again with a new process (refused_start.h), so the supervisor sees
// only the starts that tests are about.
class ObservingLauncher final : public ProcessLauncher {
 public:
  struct Log {
    std::mutex mu;
    int starts = 0;
    std::vector<std::string> waits;  // "" for no error
    std::function<std::size_t()> probe;
    std::vector<std::size_t> probed;
  };

  std::unique_ptr<process::Process> Build(const definitions::ProcessDefinition& cfg) override {
    return std::make_unique<Observed>(real_, cfg, log_);
  }
  std::vector<quarnel::process::StepError> RunStopCommand(
      const std::string& program, std::chrono::milliseconds limit) override {
    return real_->RunStopCommand(program, limit);
  }

  int Starts() {
    std::lock_guard lock(log_->mu);
    return log_->starts;
  }
  std::vector<std::string> Waits() {
    std::lock_guard lock(log_->mu);
    return log_->waits;
  }
  void ProbeAfterEachWait(std::function<std::size_t()> probe) {
    std::lock_guard lock(log_->mu);
    log_->probe = std::move(probe);
  }
  std::vector<std::size_t> Probed() {
    std::lock_guard lock(log_->mu);
    return log_->probed;
  }

 private:
  class Observed final : public process::Process {
   public:
    Observed(std::shared_ptr<ProcessLauncher> real, definitions::ProcessDefinition cfg,
             std::shared_ptr<Log> log)
        : real_(std::move(real)),
          cfg_(std::move(cfg)),
          p_(real_->Build(cfg_)),
          log_(std::move(log)) {}
    void SetStdout(std::shared_ptr<process::OutputSink> s) override {
      out_ = s;
      p_->SetStdout(std::move(s));
    }
    void SetStderr(std::shared_ptr<process::OutputSink> s) override {
      err_ = s;
      p_->SetStderr(std::move(s));
    }
    Status Start() override {
      bool first = true;
      Status s = test::RetryRefusedStart(
          [&] {
            if (!std::exchange(first, false)) {
              p_ = real_->Build(cfg_);
              if (out_) p_->SetStdout(out_);
              if (err_) p_->SetStderr(err_);
            }
            return p_->Start();
          },
          [](const Status& attempt) -> const Status& { return attempt; });
      std::lock_guard lock(log_->mu);
      if (s.ok()) ++log_->starts;
      return s;
    }
    bool started() const override { return p_->started(); }
    std::uint32_t pid() const override { return p_->pid(); }
    Status Wait() override {
      Status s = p_->Wait();
      std::lock_guard lock(log_->mu);
      if (p_->started()) log_->waits.push_back(!s.ok() ? s->text() : "");
      if (p_->started() && log_->probe) log_->probed.push_back(log_->probe());
      return s;
    }
    Status Interrupt() override { return p_->Interrupt(); }
    Status Terminate() override { return p_->Terminate(); }

   private:
    std::shared_ptr<ProcessLauncher> real_;
    definitions::ProcessDefinition cfg_;
    std::unique_ptr<process::Process> p_;
    std::shared_ptr<process::OutputSink> out_, err_;
    std::shared_ptr<Log> log_;
  };

  std::shared_ptr<ProcessLauncher> real_ = SystemProcessLauncher();
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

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

std::vector<std::string> Lines(const std::string& file) {
  std::ifstream in(std::filesystem::path(win::Widen(file)));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

definitions::ProcessDefinition Cfg(std::vector<std::string> args,
                                   std::vector<std::string> stop_cmds = {}) {
  definitions::ProcessDefinition cfg;
  cfg.exe_path = Fixture();
  cfg.args = std::move(args);
  cfg.custom_stop_cmds = std::move(stop_cmds);
  return cfg;
}

class SupervisorWinTest : public test::SupervisorFixture {
 protected:
  Supervisor& Make(std::vector<definitions::ProcessDefinition> cfgs,
                   std::chrono::milliseconds relaunch = 20ms) {
    supervisor_.reset();
    hub_ = std::make_unique<SignalHub>();
    launcher_ = std::make_shared<ObservingLauncher>();
    SupervisorOptions options;
    options.relaunch_delay = relaunch;
    options.stop_round_interval = 20ms;
    options.graceful_limit = graceful_limit_;
    options.load_definition =
        [cfgs = std::move(cfgs)](std::string_view name) -> Result<definitions::ProcessDefinition> {
      return cfgs.at(std::stoul(std::string(name)));
    };
    options.signals = hub_.get();
    options.launcher = launcher_;
    options.logger = logger_;
    supervisor_ = std::make_unique<Supervisor>(std::move(options));
    return *supervisor_;
  }
  void Run(std::vector<std::string> names) {
    runner_ = std::thread([this, names = std::move(names)] { supervisor_->Supervise(names); });
  }
  std::shared_ptr<ObservingLauncher> launcher_;
  // The stop rounds alone end the processes, unless a test sends them a Ctrl+C first.
  std::chrono::milliseconds graceful_limit_ = 0ms;
};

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

TEST_F(SupervisorWinTest, AStartThatKeepsFailingIsLoggedOnceEachRelaunch) {
  definitions::ProcessDefinition cfg;  // no exe_path
  Make({cfg});
  Run({"0"});
  ASSERT_TRUE(Eventually([&] { return logger_->with_msg("c.cmd.Wait").size() >= 3; }));
  SignalAndJoin(Signal::kTerminate);
  const auto records = logger_->records();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i % 2 == 0) {
      EXPECT_EQ(records[i].msg, "exec: no command");
      EXPECT_FALSE(records[i].has_error);
    } else {
      EXPECT_EQ(records[i].msg, "c.cmd.Wait");
      EXPECT_EQ(records[i].error, "exec: not started");
    }
  }
  EXPECT_EQ(launcher_->Starts(), 0);
}

TEST_F(SupervisorWinTest, StopRunsPlainStopCommandsAndTerminatesWithExitCodeOne) {
  BatchDir dir;
  const std::string stops = dir.File("stops.txt");
  const std::string bat = dir.Batch("stop.bat", stops, "stop");
  // Written with arguments: taken as one file name that does not exist, so it never runs.
  const std::string with_args = Fixture() + " append " + stops + " args";
  Supervisor& s = Make({Cfg({"hang"}, {with_args, bat}), Cfg({"hang"})});
  Run({"0", "1"});
  ASSERT_TRUE(Eventually([&] { return launcher_->Starts() == 2; }));

  std::thread other([&] { s.Stop(); });
  s.Stop();
  other.join();

  const auto lines = Lines(stops);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line, "stop");
  EXPECT_EQ(launcher_->Waits(), (std::vector<std::string>{"exit status 1", "exit status 1"}));
  EXPECT_TRUE(logger_->records().empty());
  SignalAndJoin(Signal::kInterrupt);  // every watcher has ended: its Stop returns at once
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
  s.Stop();
  // One round ends the tree; another may begin before the watcher has seen its wait return.
  const auto lines = Lines(stops);
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) EXPECT_EQ(line, "stop");
  EXPECT_EQ(launcher_->Waits(), (std::vector<std::string>{"exit status 1"}));
  EXPECT_FALSE(test::Alive(grandchildren[0]));
  EXPECT_TRUE(logger_->records().empty());
}

// Kafka's own scripts as an operator runs them: the definition's program is a .bat in a folder
// with a space, cmd.exe is the direct child, and the server is cmd.exe's child.
class BatchServerTest : public SupervisorWinTest {
 protected:
  test::TreeDir tree_;
  const std::string server_ = tree_.Program("server");
  const std::string pidfile_ = tree_.File("server.pid");

  definitions::ProcessDefinition Script(const std::string& server_args,
                                        std::vector<std::string> stop_cmds = {}) {
    definitions::ProcessDefinition cfg;
    cfg.exe_path = tree_.Batch("start server", test::Quoted(server_) + " " + server_args);
    cfg.custom_stop_cmds = std::move(stop_cmds);
    return cfg;
  }
  DWORD ServerPid() {
    const std::string text = test::ReadFile(pidfile_);
    return text.empty() ? 0 : static_cast<DWORD>(std::stoul(text));
  }
  std::size_t Servers() { return tree_.Running(server_).size(); }
};

TEST_F(BatchServerTest, AKilledScriptTakesItsServerAlongAndExactlyOneNewServerRuns) {
  Make({Script("pidfile " + test::Quoted(pidfile_) + " hang")});
  launcher_->ProbeAfterEachWait([&] { return Servers(); });
  Run({"0"});
  ASSERT_TRUE(Eventually([&] { return ServerPid() != 0 && test::Alive(ServerPid()); }));
  const DWORD first = ServerPid();
  const DWORD script = test::ParentOf(first);
  win::Handle cmd(::OpenProcess(PROCESS_TERMINATE, FALSE, script));
  ASSERT_TRUE(cmd) << "cmd.exe, pid " << script;
  ASSERT_TRUE(::TerminateProcess(cmd.get(), 7));

  ASSERT_TRUE(Eventually([&] { return ServerPid() != first && test::Alive(ServerPid()); }));
  EXPECT_EQ(Servers(), 1u);
  // The wait returned with cmd.exe's own status, once nothing of its tree was left.
  EXPECT_EQ(launcher_->Waits(), (std::vector<std::string>{"exit status 7"}));
  EXPECT_EQ(launcher_->Probed(), (std::vector<std::size_t>{0}));
  const auto records = logger_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "c.cmd.Wait");
  EXPECT_EQ(records[0].error, "exit status 7");
  SignalAndJoin(Signal::kInterrupt);
  EXPECT_EQ(Servers(), 0u);
}

TEST_F(BatchServerTest, AScriptThatEndsLeavingAProcessOnItsOutputIsRelaunched) {
  // The server starts a copy of itself on the same output and ends; the script ends with it.
  Make({Script("grandchild 600000")});
  launcher_->ProbeAfterEachWait([&] { return Servers(); });
  Run({"0"});
  ASSERT_TRUE(Eventually([&] { return launcher_->Starts() >= 3; }));
  SignalAndJoin(Signal::kInterrupt);
  // Each wait returned with the script's status once the leftover was ended.
  const std::vector<std::size_t> probed = launcher_->Probed();
  ASSERT_GE(probed.size(), 2u);
  for (std::size_t n : probed) EXPECT_EQ(n, 0u);
  EXPECT_EQ(Servers(), 0u);
  EXPECT_TRUE(logger_->records().empty());
}

TEST_F(BatchServerTest, AStopCommandThatNeverEndsIsEndedAtItsLimitAndTheStopCompletes) {
  const std::string stopper = tree_.Program("stopper");
  const std::string endless = tree_.Batch("stop server", test::Quoted(stopper) + " hang");
  const std::string nothing = tree_.Batch("stop nothing", "echo nothing to stop");
  Supervisor& s = Make({Script("pidfile " + test::Quoted(pidfile_) + " hang", {endless, nothing})});
  Run({"0"});
  ASSERT_TRUE(Eventually([&] { return ServerPid() != 0; }));
  std::atomic<bool> stopped{false};
  std::thread stop([&] {
    s.Stop();
    stopped = true;
  });
  // The production limit of 5 s, within a bound that leaves room for a loaded machine.
  const bool completed = Eventually([&] { return stopped.load(); }, 60s);
  stop.join();  // returns in any case: the stop command's tree ends at its limit
  EXPECT_TRUE(completed);
  EXPECT_EQ(Servers(), 0u);
  EXPECT_EQ(tree_.Running(stopper), std::vector<DWORD>{});
  // One record for each round that ran the stop command (a second round may begin before the
  // watcher has seen its wait return).
  const auto records = logger_->records();
  ASSERT_FALSE(records.empty());
  for (const auto& r : records) {
    EXPECT_EQ(r.msg, "stopCmd.Wait");
    EXPECT_EQ(r.error,
              "exec: " + QuoteText(endless) + ": not ended within 5s, its process tree ended");
  }
  EXPECT_EQ(launcher_->Waits(), (std::vector<std::string>{"exit status 1"}));
}

TEST_F(BatchServerTest, AServerThatIgnoresCtrlCIsEndedAtTheLimitByItsStopCommandsAndItsTree) {
  const std::string events = tree_.File("events.txt");
  const std::string stopped = tree_.File("stopped.txt");
  graceful_limit_ = 3s;  // room for the Ctrl+C to reach the handler on a loaded machine
  Supervisor& s =
      Make({Script("deaf " + test::Quoted(events) + " pidfile " + test::Quoted(pidfile_) + " hang",
                   {tree_.Batch("stop server", "echo stopped>>" + test::Quoted(stopped))})});
  Run({"0"});
  ASSERT_TRUE(Eventually([&] { return ServerPid() != 0 && test::Alive(ServerPid()); }));
  win::Handle server(
      ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, ServerPid()));
  ASSERT_TRUE(server);
  s.Stop();
  // The Ctrl+C reached the server, which went on until its stop command had run and its tree
  // was ended; one record says so.
  EXPECT_EQ(test::Lines(test::ReadFile(events)),
            std::vector<std::string>{"ignored " + std::to_string(::GetProcessId(server.get()))});
  EXPECT_EQ(Lines(stopped), std::vector<std::string>{"stopped"});
  DWORD code = 0;
  EXPECT_EQ(::WaitForSingleObject(server.get(), 0), WAIT_OBJECT_0);
  EXPECT_TRUE(::GetExitCodeProcess(server.get(), &code));
  EXPECT_EQ(code, 1u);
  EXPECT_EQ(Servers(), 0u);
  const auto records = logger_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "ctrlC.Wait");
  EXPECT_EQ(records[0].error, "0: not ended within 3s of Ctrl+C, its process tree is being ended");
}

TEST(ConsoleControlHandlerTest, TurnsEventsIntoSignalsOnTheSystemHub) {
  SignalHub& hub = SystemSignals();  // installs the process's console control handler
  auto q = std::make_shared<SignalQueue>();
  EXPECT_FALSE(HandleConsoleEvent(hub, CTRL_C_EVENT, false));  // nobody registered: passed on
  Notify(q, {Signal::kInterrupt, Signal::kTerminate});
  EXPECT_FALSE(HandleConsoleEvent(hub, 3, false));  // no signal for it
  EXPECT_TRUE(HandleConsoleEvent(hub, CTRL_BREAK_EVENT, false));
  EXPECT_EQ(q->Wait(), Signal::kInterrupt);
  EXPECT_TRUE(HandleConsoleEvent(hub, CTRL_LOGOFF_EVENT, true));  // a service ignores it
  EXPECT_EQ(q->WaitFor(0ms), std::nullopt);

  // A terminate is delivered, and its handler returns only once the hub has settled.
  auto returned = std::make_shared<std::atomic<bool>>(false);
  std::thread([returned] {
    HandleConsoleEvent(SystemSignals(), CTRL_LOGOFF_EVENT, false);
    *returned = true;
  }).detach();
  EXPECT_EQ(q->WaitFor(20s), Signal::kTerminate);
  EXPECT_FALSE(*returned);
  hub.Settle();
  EXPECT_TRUE(Eventually([&] { return returned->load(); }));
  StopNotify(q);
  EXPECT_FALSE(HandleConsoleEvent(hub, CTRL_C_EVENT, false));
}

TEST_F(SupervisorWinTest, AThousandRelaunchesLeaveHandlesAndMemoryFlat) {
  // Four slots relaunching side by side share the thousand cycles.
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
  ASSERT_TRUE(Eventually([&] { return launcher_->Starts() >= 1100; }, 300s));
  const std::size_t memory_after = least_memory();
  s.Stop();
  SignalAndJoin(Signal::kInterrupt);
  // Counted once nothing runs: while the slots relaunch, each holds a varying number of handles
  // for its process, pipes and copy threads. A handle lost per start would show a thousand.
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
