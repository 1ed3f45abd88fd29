// The command line and standard output of the control tool on Windows.
#include "process/command_line.h"
#include "startup/commands.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::startup {

std::vector<std::string> CommandLineWords() {
  return process::SplitCommandLine(win::Narrow(::GetCommandLineW()));
}

void WriteStdout(std::string_view text) {
  // Straight to the handle: no stream buffer, no translation, the console mode untouched.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    if (!::WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) ||
        written == 0) {
      return;
    }
    text.remove_prefix(written);  // only a partial write takes a second call
  }
}

}  // namespace quarnel::startup
