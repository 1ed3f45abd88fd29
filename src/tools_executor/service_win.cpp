// The command line and standard output of the control tool on Windows.
#include <memory>

#include "tools_executor/startup.h"
#include "win/utf16.h"
#include "win/windows.h"

#include <shellapi.h>  // CommandLineToArgvW

namespace quarnel::tools_executor {

std::vector<std::string> commandLineWords() {
  int count = 0;
  struct LocalFreer {
    void operator()(LPWSTR* p) const { ::LocalFree(p); }
  };
  std::unique_ptr<LPWSTR, LocalFreer> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
  std::vector<std::string> words;
  if (!argv) return words;
  for (int i = 0; i < count; ++i) words.push_back(win::Narrow(argv.get()[i]));
  return words;
}

void writeStdout(std::string_view text) {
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

}  // namespace quarnel::tools_executor
