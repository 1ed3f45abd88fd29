// The supervisor while nothing happens: two running children, each with its output file as the
// daemon's are, and the daemon's CPU time and thread count over a while (the first argument, in
// seconds; 60 by default). The baseline is the
// same process with no supervisor, measured over a tenth of that time before it starts (its
// threads and CPU are the harness's own). Only the supervisor's public interface is used, so the
// figure can be taken of any version of it.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fixture_win.h"
#include "poll.h"
#include "process/console_ctrl.h"
#include "process/output_log.h"
#include "test_files.h"
#include "win/windows.h"

// After <windows.h>, which it needs.
#include <tlhelp32.h>
#include "supervisor/supervisor.h"

namespace {

// The process's kernel and user time, in milliseconds.
double CpuMs() {
  FILETIME created, exited, kernel, user;
  ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user);
  const auto ms = [](const FILETIME& t) {
    return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) |
                               t.dwLowDateTime) /
           10000.0;
  };
  return ms(kernel) + ms(user);
}

int Threads() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  int n = 0;
  for (BOOL more = ::Thread32First(snapshot, &entry); more;
       more = ::Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == ::GetCurrentProcessId()) ++n;
  }
  ::CloseHandle(snapshot);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == quarnel::process::kCtrlCWord) {
    return quarnel::process::RunCtrlCSender(std::vector<std::string>(argv + 2, argv + argc));
  }
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const auto window = std::chrono::seconds(seconds);

  const int threads_alone = Threads();
  const double cpu_alone_before = CpuMs();
  std::this_thread::sleep_for(window / 10);
  const double cpu_alone = (CpuMs() - cpu_alone_before) * 10;

  quarnel::supervisor::SignalHub hub;
  quarnel::supervisor::SupervisorOptions options;  // production delays
  options.signals = &hub;
  options.load_definition =
      [](std::string_view) -> quarnel::Result<quarnel::definitions::ProcessDefinition> {
    quarnel::definitions::ProcessDefinition cfg;
    cfg.exe_path = quarnel::test::FixturePath();
    cfg.args = {"hang"};
    return cfg;
  };
  const quarnel::test::TempDir temp;
  const std::string dir = temp.str();
  options.open_output_log = [dir](std::string_view name) {
    quarnel::process::OutputLogConfig config;
    config.writer.path = dir + "/" + std::string(name) + ".log";
    return quarnel::process::OutputLog::Open(std::move(config));
  };
  quarnel::supervisor::Supervisor supervisor(std::move(options));
  std::thread runner([&] { supervisor.Supervise({"zookeeper_cfg", "kafka_cfg"}); });
  // Both children have started and settled once the harness's own threads are joined by the
  // supervisor's and its children's copies.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const int threads = Threads();
  const double before = CpuMs();
  std::this_thread::sleep_for(window);
  const double cpu = CpuMs() - before;
  static_cast<void>(supervisor.Stop());
  quarnel::test::Eventually([&] { return hub.Deliver(quarnel::supervisor::Signal::kInterrupt); });
  runner.join();

  std::printf("%-44s %d (the harness alone: %d)\n", "threads with two running children", threads,
              threads_alone);
  std::printf("%-44s %.1f ms over %d s (the harness alone: %.1f ms over as long)\n",
              "CPU time while idle", cpu, seconds, cpu_alone);
  return 0;
}
