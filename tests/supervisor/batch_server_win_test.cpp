// The supervisor over Kafka's own kind of scripts: a .bat whose cmd.exe starts the server, killed,
// ended with a process left on its output, with a stop command that never ends, and with a server
// that ignores Ctrl+C.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/text.h"
#include "poll.h"
#include "process_tree_win.h"
#include "supervisor_win_fixture.h"
#include "test_files.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::supervisor {
namespace {

using namespace std::chrono_literals;
using quarnel::test::Eventually;

// Kafka's own scripts as an operator runs them: the definition's program is a .bat in a folder
// with a space, cmd.exe is the direct child, and the server is cmd.exe's child.
class BatchServerTest : public test::SupervisorWinFixture {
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
  std::chrono::milliseconds relaunch_{20};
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
    EXPECT_EQ(s.Stop(), std::nullopt);
    stopped = true;
  });
  // The production limit of 5 s, within a bound that leaves room for a loaded machine.
  const bool completed = Eventually([&] { return stopped.load(); }, 60s);
  stop.join();  // returns in any case: the stop command's tree ends at its limit
  EXPECT_TRUE(completed);
  EXPECT_EQ(Servers(), 0u);
  EXPECT_EQ(tree_.Running(stopper), std::vector<DWORD>{});
  // The stop command ran once: one record.
  const auto records = logger_->records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].msg, "stopCmd.Wait");
  EXPECT_EQ(records[0].error,
            "exec: " + QuoteText(endless) + ": not ended within 5s, its process tree ended");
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
  EXPECT_EQ(s.Stop(), std::nullopt);
  // The Ctrl+C reached the server, which went on until its stop command had run and its tree
  // was ended; one record says so. (It had joined the tree a moment before the stop, so it may
  // have had a second Ctrl+C of its own.)
  const std::vector<std::string> ignored = test::Lines(test::ReadFile(events));
  ASSERT_FALSE(ignored.empty());
  EXPECT_LE(ignored.size(), 2u);
  for (const std::string& line : ignored) {
    EXPECT_EQ(line, "ignored " + std::to_string(::GetProcessId(server.get())));
  }
  EXPECT_EQ(test::BatchOutputLines(stopped), std::vector<std::string>{"stopped"});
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

TEST_F(BatchServerTest, AStopRightAfterAStartOrARelaunchLetsTheServerEndByItself) {
  // The script's cmd.exe may get the stop's Ctrl+C before it has started its server: the server
  // then gets one of its own once it has its console. Either way the server ends by itself, with
  // no ctrlC.Wait, long before its tree's time is out.
  const std::string events = tree_.File("events.txt");
  graceful_limit_ = 20s;
  relaunch_ = 1000ms;  // the production delay, so that a stop lands around the relaunch
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    logger_->clear();
    Supervisor& s = Make({Script("ctrlc " + test::Quoted(events) + " 0 pidfile " +
                                 test::Quoted(pidfile_) + " hang")},
                         relaunch_);
    Run({"0"});
    if (i % 2 == 0) {
      // At once after the start.
      ASSERT_TRUE(Eventually([&] { return launcher_->Starts() == 1; }));
    } else {
      // Around the relaunch after the server was ended: 0.9 to 1.05 s later.
      ASSERT_TRUE(Eventually([&] { return ServerPid() != 0 && test::Alive(ServerPid()); }));
      win::Handle server(::OpenProcess(PROCESS_TERMINATE, FALSE, ServerPid()));
      ASSERT_TRUE(server);
      ASSERT_TRUE(::TerminateProcess(server.get(), 7));
      std::this_thread::sleep_for(std::chrono::milliseconds(900 + 50 * (i / 2)));
    }
    EXPECT_EQ(s.Stop(), std::nullopt);
    EXPECT_EQ(Servers(), 0u);
    // (A server that Wine left suspended, its cmd.exe ended inside CreateProcessW, is ended with
    // a ctrlC.Send record: that is no failure here.)
    for (const auto& r : logger_->records()) EXPECT_NE(r.msg, "ctrlC.Wait") << r.error;
    SignalAndJoin(Signal::kInterrupt);
    runner_ = std::thread();
    supervisor_.reset();
    std::filesystem::remove(std::filesystem::path(win::Widen(pidfile_)));
  }
}

}  // namespace
}  // namespace quarnel::supervisor
