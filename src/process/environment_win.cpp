/*
 * Wraps the Win32 environment calls, widening text on the way in and narrowing it on the way out.
 */
#include "process/environment.h"

#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::env {

std::optional<std::string> Get(std::string_view name) {
  const std::wstring wname = win::Widen(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    // An empty value also gives 0, so the error is cleared beforehand: a stale
    // ERROR_ENVVAR_NOT_FOUND would make it look unset.
    if (n == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) {
      buf.resize(n);
      return win::Narrow(buf);
    }
    // A 300-unit value gives 301 here, then 300 on the retry; the loop covers a value that grows
    // in between.
    buf.assign(n, L'\0');  // n includes the terminating NUL here
  }
}

bool Set(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  return ::SetEnvironmentVariableW(win::Widen(name).c_str(), win::Widen(value).c_str()) != 0;
}

bool Unset(std::string_view name) {
  if (name.empty()) return false;
  // Null deletes the variable; an empty string would leave it set.
  return ::SetEnvironmentVariableW(win::Widen(name).c_str(), nullptr) != 0;
}

std::vector<std::string> List() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* p = block; *p != L'\0';) {
    std::wstring_view entry(p);
    out.push_back(win::Narrow(entry));
    // Steps over the entry and its NUL: "A=1" advances 4, and an empty entry ends the block.
    p += entry.size() + 1;
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace quarnel::env
