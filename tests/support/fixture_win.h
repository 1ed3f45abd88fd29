// Where the test fixture program is: quarnel_fixture.exe sits beside every test executable.
#pragma once

#include <string>

#include "win/paths.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::test {

// The directory of the running executable, without a trailing backslash (UTF-8).
inline std::string ExeDir() {
  const Result<std::wstring> self = win::ModuleFileName();
  if (!self.ok()) return ".";
  const std::wstring& path = self.value();
  return win::Narrow(path.substr(0, path.find_last_of(L"\\/")));
}

// Full path of quarnel_fixture.exe (UTF-8).
inline std::string FixturePath() { return ExeDir() + "\\quarnel_fixture.exe"; }

}  // namespace quarnel::test
