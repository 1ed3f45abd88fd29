// Whole-file reads and writes through the wide-char file API, for Windows tests and benchmarks.
#pragma once

#include <string>

#include "win/handle.h"
#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::test {

// The file's bytes; empty when it cannot be opened. Other handles may hold it open meanwhile.
inline std::string ReadFile(const std::string& path) {
  win::Handle f(::CreateFileW(win::Widen(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string out;
  if (!f) return out;
  char buf[4096];
  DWORD n = 0;
  while (::ReadFile(f.get(), buf, sizeof(buf), &n, nullptr) && n > 0) out.append(buf, n);
  return out;
}

// Creates or truncates the file and writes text to it; returns whether both succeeded.
inline bool WriteFile(const std::string& path, const std::string& text) {
  win::Handle f(::CreateFileW(win::Widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD n = 0;
  return f && ::WriteFile(f.get(), text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
}

}  // namespace quarnel::test
