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
#include "startup/steps.h"
#include "win/windows.h"

namespace {

void StartUp() {
  using namespace quarnel;
  Result<std::shared_ptr<log::Logger>> console = log::NewConsoleLogger();
  if (!console.ok()) return;
  if (Status err = startup::Init("quarnel", *console.value()); !err.ok()) {
    console.value()->Error(startup::kStepInit);
    return;
  }
  service_host::ServiceConfig config;
  config.name = "quarneld";
  config.arguments = {"run"};
  // Never destroyed: tasks that the program started may still use it while the process ends.
  static app::Program program;
  startup::DispatchCommand(program, config);
}

// Ends the process without running static destructors: after a run, the supervisor's own stop
// sequence and its tasks may still be working on the daemon's state while the process ends.
[[noreturn]] void EndProcess(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace

int main() {
  // The helper that sends a stop's Ctrl+C to a child's console: nothing else of the program
  // runs, and nothing is logged.
  if (const std::vector<std::string> words = quarnel::startup::CommandLineWords();
      words.size() > 1 && words[1] == quarnel::process::kCtrlCWord) {
    EndProcess(quarnel::process::RunCtrlCSender({words.begin() + 2, words.end()}));
  }
  // Whether the SCM started this process is decided once, before anything else.
  if (quarnel::Status err = quarnel::service_host::DecideMode(); !err.ok()) {
    const std::string text = err->text() + "\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
                &written, nullptr);
    EndProcess(1);
  }
  StartUp();
  EndProcess(0);
}
