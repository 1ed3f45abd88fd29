// Where the test fixture program is: quarnel_fixture.exe sits beside every test executable.
#pragma once

#include <string>

#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::test {

// The directory of the running executable, without a trailing backslash (UTF-8).
inline std::string ExeDir() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return win::Narrow(buf.substr(0, buf.find_last_of(L"\\/")));
}

// Full path of quarnel_fixture.exe (UTF-8).
inline std::string FixturePath() { return ExeDir() + "\\quarnel_fixture.exe"; }

}  // namespace quarnel::test
