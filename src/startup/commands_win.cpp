// The command line and standard output of the control tool on Windows.
#include "process/command_line.h"
#include "startup/commands.h"
#include "win/utf16.h"
#include "win/windows.h"
#include "win/write_all.h"

namespace quarnel::startup {

std::vector<std::string> CommandLineWords() {
  return process::SplitCommandLine(win::Narrow(::GetCommandLineW()));
}

void WriteStdout(std::string_view text) {
  // Straight to the handle: no stream buffer, no translation, the console mode untouched.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  // Nothing is told of a failed write: the report and the exit status stay as they are.
  win::WriteAll(out, text).error.IgnoreError();
}

}  // namespace quarnel::startup
