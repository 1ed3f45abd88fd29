// Figures of service control with the real quarnel.exe, installed in C:\quarnel-bench with two
// definitions that run the fixture as Kafka's scripts run their servers (a .bat starts it, so
// cmd.exe is the direct child); each server ends at once at the stop's Ctrl+C:
//   - `quarnel status` against `sc query quarneld`, measured in the same run (target: 1.5x);
//   - from `quarnel start` to both children running;
//   - from the stop control to SERVICE_STOPPED (target: 200 ms + two Ctrl+C deliveries, one
//     measured by itself in the same run through quarnel.exe's helper, + 100 ms), and
//     `quarnel stop`.
// It installs and removes the service quarneld: run it where no other quarneld is installed. A
// start that Wine refused is tried again as the tests do (refused_start.h), untimed.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fixture_win.h"
#include "harness.h"
#include "poll.h"
#include "process/command.h"
#include "refused_start.h"
#include "service_win.h"
#include "test_files.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace {

using namespace quarnel;
using namespace std::chrono_literals;

constexpr char kRoot[] = "C:\\quarnel-bench";
constexpr int kStatusRounds = 20;
constexpr int kCycleRounds = 16;
constexpr auto kBound = 60s;

bool FileExists(const std::string& path) {
  return ::GetFileAttributesW(win::Widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Starts a command line with its output on the null device and waits for it: its exit code, or
// the failure to start it.
Result<DWORD> RunOnce(const std::string& command_line, DWORD flags = 0) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  win::Handle null(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                 nullptr));
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = si.hStdOutput = si.hStdError = null.get();
  PROCESS_INFORMATION pi{};
  std::wstring cmd = win::Widen(command_line);
  if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &si,
                        &pi)) {
    return win::LastError();
  }
  win::Handle process(pi.hProcess), thread(pi.hThread);
  ::WaitForSingleObject(process.get(), INFINITE);
  DWORD code = 0;
  ::GetExitCodeProcess(process.get(), &code);
  return code;
}

std::size_t g_refused = 0;  // starts Wine refused, tried again
bool g_failed = false;      // a command could not be started at all

// RunOnce, trying again a start that Wine refused.
Result<DWORD> RunCommandLine(const std::string& command_line) {
  Result<DWORD> r = test::RetryRefusedStart(
      [&] { return RunOnce(command_line); },
      [](const Result<DWORD>& attempt) { return attempt.status(); }, &g_refused);
  if (!r.ok()) {
    std::printf("cannot run %s: %s\n", command_line.c_str(), r.error().text().c_str());
    g_failed = true;
  }
  return r;
}

// The milliseconds of one run (the attempts Wine refused untimed), added to `samples`.
void TimeRun(const std::string& command_line, std::vector<double>& samples) {
  const std::optional<double> ms =
      bench::TimeLaunchMs([&] { return RunOnce(command_line).status(); }, &g_refused);
  if (ms) {
    samples.push_back(*ms);
  } else {
    g_failed = true;
  }
}

// One Ctrl+C's delivery by itself: quarnel.exe's helper sending it to a running fixture, as the
// service's stop sends it to each tree. Its own process and job, so nothing of the service's is
// touched.
void TimeCtrlC(std::vector<double>& samples) {
  const std::string fixture = std::string(kRoot) + "\\quarnel_fixture.exe";
  process::Command child(
      fixture, {fixture, "hang"}, "", {},
      process::CommandOptions{.ctrl_c_helper = std::string(kRoot) + "\\quarnel.exe"});
  const std::optional<double> started =
      bench::TimeLaunchMs([&] { return child.Start(); }, &g_refused);
  if (!started) {
    g_failed = true;
    return;
  }
  Status sent;
  samples.push_back(bench::TimeMs([&] { sent = child.Interrupt(); }));
  if (!sent.ok()) {
    std::printf("the Ctrl+C was not sent: %s\n", sent->text().c_str());
    g_failed = true;
  }
  child.Terminate().IgnoreError();
  child.Wait().IgnoreError();
}

std::string QuarnelCommand(const char* word) {
  return "\"" + std::string(kRoot) + "\\quarnel.exe\" " + word;
}

DWORD ServiceStateOf() {
  const auto s = test::QueryService("quarneld");
  return s ? s->dwCurrentState : 0;
}

bool SetUp() {
  const std::string root = kRoot;
  for (const char* dir : {"", "\\daemon", "\\run"}) {
    ::CreateDirectoryW(win::Widen(root + dir).c_str(), nullptr);
  }
  for (const char* exe : {"quarnel.exe", "quarnel_fixture.exe"}) {
    if (!::CopyFileW(win::Widen(test::ExeDir() + "\\" + exe).c_str(),
                     win::Widen(root + "\\" + exe).c_str(), FALSE)) {
      std::printf("cannot copy %s\n", exe);
      return false;
    }
  }
  for (const std::string name : {"zookeeper", "kafka"}) {
    const std::string def = "{\"exe_path\": \"%work_dir%/" + name + "-server-start.bat\", " +
                            "\"args\": [\"ctrlc\", \"%work_dir%/run/events.txt\", \"0\", " +
                            "\"pidfile\", \"%work_dir%/run/" + name + ".pid\", \"hang\"]}\n";
    if (!test::WriteFile(root + "\\daemon\\" + name + "_cfg.json", def) ||
        !test::WriteFile(root + "\\" + name + "-server-start.bat",
                         "@\"" + root + "\\quarnel_fixture.exe\" %*\r\n")) {
      return false;
    }
  }
  RunCommandLine(QuarnelCommand("uninstall")).IgnoreError();
  const Result<DWORD> installed = RunCommandLine(QuarnelCommand("install"));
  return installed.ok() && installed.value() == 0 && ServiceStateOf() == SERVICE_STOPPED;
}

void RemovePidFiles() {
  for (const char* f : {"\\run\\zookeeper.pid", "\\run\\kafka.pid"}) {
    ::DeleteFileW(win::Widen(std::string(kRoot) + f).c_str());
  }
}

bool ChildrenUp() {
  return FileExists(std::string(kRoot) + "\\run\\zookeeper.pid") &&
         FileExists(std::string(kRoot) + "\\run\\kafka.pid");
}

}  // namespace

int main() {
  if (!SetUp()) {
    std::printf("set-up failed: is another quarneld installed?\n");
    return 1;
  }

  // Status, against sc.exe querying the same service, interleaved.
  std::vector<double> status_ms, sc_ms;
  for (int i = 0; i < kStatusRounds; ++i) {
    TimeRun(QuarnelCommand("status"), status_ms);
    TimeRun("sc query quarneld", sc_ms);
  }
  const bench::Summary status = bench::Summarize(status_ms);
  const bench::Summary sc = bench::Summarize(sc_ms);
  bench::Print("quarnel status (process, stopped service)", status);
  bench::Print("sc query quarneld (baseline)", sc);
  bench::PrintRatio("quarnel status / sc query", status, sc, 1.5);

  std::vector<double> start_ms, control_ms, stop_cmd_ms, ctrl_c_ms;
  for (int i = 0; i < kCycleRounds; ++i) {
    RemovePidFiles();
    const auto t0 = std::chrono::steady_clock::now();
    if (!RunCommandLine(QuarnelCommand("start")).ok()) break;
    if (!test::Eventually(ChildrenUp, kBound)) {
      std::printf("the children did not come up\n");
      g_failed = true;
      break;
    }
    start_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    TimeCtrlC(ctrl_c_ms);  // while the children run, as in a stop

    if (i % 2 == 0) {
      // The stop control itself, polled every millisecond until SERVICE_STOPPED.
      win::ServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
      win::ServiceHandle service(
          ::OpenServiceW(manager.get(), L"quarneld", SERVICE_STOP | SERVICE_QUERY_STATUS));
      SERVICE_STATUS st{};
      const auto c0 = std::chrono::steady_clock::now();
      if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &st)) {
        std::printf("stop control failed: %lu\n", ::GetLastError());
        g_failed = true;
        break;
      }
      test::Eventually([] { return ServiceStateOf() == SERVICE_STOPPED; }, kBound);
      control_ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count());
    } else {
      TimeRun(QuarnelCommand("stop"), stop_cmd_ms);
    }
    test::Eventually([] { return ServiceStateOf() == SERVICE_STOPPED; }, kBound);
  }
  bench::Print("quarnel start -> both children running", bench::Summarize(start_ms));
  const bench::Summary control = bench::Summarize(control_ms);
  bench::Print("stop control -> SERVICE_STOPPED", control);
  const bench::Summary ctrl_c = bench::Summarize(ctrl_c_ms);
  bench::Print("one Ctrl+C delivered, by itself", ctrl_c);
  const double bound = 200 + 2 * ctrl_c.median_ms + 100;
  std::printf("%-44s %s (target <= 200 ms + two Ctrl+Cs + 100 ms = %.1f ms)\n",
              "stop control -> SERVICE_STOPPED", control.median_ms <= bound ? "met" : "NOT met",
              bound);
  bench::Print("quarnel stop (process, until STOPPED)", bench::Summarize(stop_cmd_ms));

  RunCommandLine(QuarnelCommand("uninstall")).IgnoreError();
  std::printf("%zu starts refused by Wine and tried again\n", g_refused);
  return g_failed ? 1 : 0;
}
