// The Ctrl+C that a process without a console of its own (the service) sends from within: it
// reaches the tree, the sender's own handler takes it, it leaves the sender attached to nothing,
// and a child started after it answers Ctrl+C (it inherited no ignoring of it). A program of its
// own: it gives up its console first.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "fixture_win.h"
#include "poll.h"
#include "process/command.h"
#include "refused_start.h"
#include "test_files.h"
#include "win/windows.h"

namespace quarnel::process {
namespace {

std::atomic<int> ctrl_c_seen{0};

BOOL WINAPI Seen(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  ++ctrl_c_seen;
  return TRUE;
}

TEST(CtrlCInProcess, ReachesTheTreeAndLeavesNothingAttachedOrIgnored) {
  ::FreeConsole();
  ASSERT_TRUE(::SetConsoleCtrlHandler(Seen, TRUE));
  const std::string fixture = test::FixturePath();
  test::TempDir dir;
  CommandOptions options;
  options.ctrl_c_in_process = true;
  options.ctrl_c_helper = "C:\\no-such-helper.exe";  // the helper would fail: it is not used
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const std::string events = dir.file("events" + std::to_string(i) + ".txt");
    const std::string pidfile = dir.file("pid" + std::to_string(i));
    Command cmd(fixture, {fixture, "ctrlc", events, "0", "pidfile", pidfile, "hang"}, "", {},
                options);
    const Status started = test::RetryRefusedStart(
        [&] { return cmd.Start(); }, [](const Status& s) -> const Status& { return s; });
    ASSERT_EQ(started, std::nullopt);
    // Its handler is in place once it has written its pid.
    ASSERT_TRUE(test::Eventually([&] { return !test::ReadFile(pidfile).empty(); }));
    const int seen_before = ctrl_c_seen;
    EXPECT_EQ(cmd.Interrupt(), std::nullopt);
    EXPECT_EQ(cmd.Wait(), Status(Error("exit status 130")));
    EXPECT_EQ(test::Lines(test::ReadFile(events)),
              (std::vector<std::string>{"ctrl-c " + std::to_string(cmd.pid()),
                                        "exit " + std::to_string(cmd.pid())}));
    // The sender's own handler took the event (or it was ignored as it was generated).
    EXPECT_LE(ctrl_c_seen - seen_before, 1);
    // Attached to no console any more.
    DWORD list[4];
    EXPECT_EQ(::GetConsoleProcessList(list, 4), 0u);
  }
}

}  // namespace
}  // namespace quarnel::process
