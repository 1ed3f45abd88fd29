// quarnel.exe: the Windows service quarneld and its own control tool.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "log/log.h"
#include "process/console_ctrl.h"
#include "program.h"
#include "service_host/service_host.h"
#include "startup/commands.h"
#include "startup/init.h"
#include "win/windows.h"

namespace {

void startUp() {
  using namespace quarnel;
  Result<std::shared_ptr<log::Logger>> console = log::NewConsoleLogger();
  if (!console) return;
  if (Status err = tools_executor::Init("quarnel", *console.value())) {
    console.value()->Error("tools_executor.Init");
    return;
  }
  service_host::ServiceConfig config;
  config.Name = "quarneld";
  config.Arguments = {"run"};
  // Never destroyed: tasks that the program started may still use it while the process ends.
  static app::program prog;
  tools_executor::RunService(prog, config);
}

// Ends the process without running static destructors: after a run, the supervisor's own stop
// sequence and its tasks may still be working on package state while the process ends.
[[noreturn]] void endProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main() {
  // The helper that sends a stop's Ctrl+C to a child's console: nothing else of the program
  // runs, and nothing is logged.
  if (const std::vector<std::string> words = quarnel::tools_executor::commandLineWords();
      words.size() > 1 && words[1] == quarnel::process::kCtrlCWord) {
    endProcess(quarnel::process::RunCtrlCSender({words.begin() + 2, words.end()}));
  }
  // Whether the SCM started this process is decided once, before anything else.
  if (quarnel::Status err = quarnel::service_host::DecideMode()) {
    const std::string text = err->text() + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                &written, nullptr);
    endProcess(1);
  }
  startUp();
  endProcess(0);
}
