// A plain CreateProcessW for Windows tests that start a program themselves, through the one retry
// for the starts Wine refuses (refused_start.h).
#pragma once

#include <string>

#include "common/error.h"
#include "refused_start.h"
#include "win/error_text.h"
#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::test {

// Starts `command_line` (UTF-8) with no handles inherited, in the caller's console, directory and
// environment, and returns the new process; a start that Wine refused is tried again. The error
// is that of the last attempt.
inline Result<win::Handle> StartProcess(const std::string& command_line) {
  return RetryRefusedStart(
      [&]() -> Result<win::Handle> {
        std::wstring line = win::Widen(command_line);  // CreateProcessW may write into it
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &si, &pi)) {
          return win::LastError();
        }
        const win::Handle thread(pi.hThread);
        return win::Handle(pi.hProcess);
      },
      [](const Result<win::Handle>& attempt) { return attempt.status(); });
}

}  // namespace quarnel::test
