// quarnel_command_host.exe [--without-job] PROGRAM [ARGS...]: starts PROGRAM with ARGS through
// Command and waits for it, again and again, until it is ended from outside. Tests end it at
// any moment, also while it is inside CreateProcessW.
#include <string>
#include <vector>

#include "process/command.h"
#include "process/command_line.h"
#include "win/utf16.h"
#include "win/windows.h"

int main() {
  using quarnel::process::Command;
  std::vector<std::string> args =
      quarnel::process::SplitCommandLine(quarnel::win::Narrow(::GetCommandLineW()));
  args.erase(args.begin());
  quarnel::process::CommandOptions options;
  if (!args.empty() && args.front() == "--without-job") {
    options.own_tree = false;
    args.erase(args.begin());
  }
  if (args.empty()) return 2;
  for (;;) {
    Command command(args.front(), args, "", {}, options);
    if (!command.Start().ok()) {
      ::Sleep(10);  // a start the system refused: tried again, without spinning
      continue;
    }
    command.Wait().IgnoreError();
  }
}
