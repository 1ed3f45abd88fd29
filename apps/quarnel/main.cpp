// quarnel.exe: the Windows service quarneld and its own control tool.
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
#include "win/write_all.h"

namespace {

// Returns once the command word has been dealt with: for a run, once its stop has ended and the
// program has joined the supervisor's thread.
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
  app::Program program;
  startup::DispatchCommand(program, config);
}

}  // namespace

// Every way out returns from here: what is left of the daemon (its supervisor with the output
// files, then its logger) is closed as the static objects are destroyed. A console close, log-off
// or shutdown may end the process meanwhile, once its handler has returned after the stop.
int main() {
  // The helper that sends a stop's Ctrl+C to a child's console: nothing else of the program
  // runs, and nothing is logged.
  if (const std::vector<std::string> words = quarnel::startup::CommandLineWords();
      words.size() > 1 && words[1] == quarnel::process::kCtrlCWord) {
    return quarnel::process::RunCtrlCSender({words.begin() + 2, words.end()});
  }
  // Whether the SCM started this process is decided once, before anything else.
  if (quarnel::Status err = quarnel::service_host::DecideMode(); !err.ok()) {
    quarnel::win::WriteAll(::GetStdHandle(STD_ERROR_HANDLE), err->text() + "\n")
        .error.IgnoreError();
    return 1;
  }
  StartUp();
  return 0;
}
