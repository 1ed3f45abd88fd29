/*
 * Turns Windows error numbers into Error values with readable text. ErrorText does the lookup and
 * the other functions build on it, differing in where the number comes from and which number the
 * Error keeps.
 */
#include "win/error_text.h"

#include "win/utf16.h"
#include "win/windows.h"

namespace quarnel::win {

std::string ErrorText(std::uint32_t code) {
  wchar_t* buf = nullptr;
  const DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast of &buf; LocalFree must release it.
  DWORD n = ::FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  if (n == 0) {
    // US English messages may not be installed, so language 0 lets the system choose one.
    n = ::FormatMessageW(flags, nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  }
  if (n == 0 || buf == nullptr) {
    if (buf != nullptr) ::LocalFree(buf);
    return "Win32 error " + std::to_string(code);
  }
  std::wstring_view text(buf, n);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  // Converted before the free, since text only views buf.
  std::string out = Narrow(text);
  ::LocalFree(buf);
  return out;
}

Error ErrorFromCode(std::uint32_t code) { return Error(ErrorText(code), code); }

Error PrefixedError(std::string_view prefix, std::uint32_t code) {
  return Error(std::string(prefix) + ErrorText(code), code);
}

Error LastError() { return ErrorFromCode(::GetLastError()); }

Error NtStatusError(std::int32_t status) {
  using RtlNtStatusToDosErrorFn = ULONG(WINAPI*)(LONG);
  static const auto kToDosError = reinterpret_cast<RtlNtStatusToDosErrorFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlNtStatusToDosError")));
  const std::uint32_t code = kToDosError != nullptr ? kToDosError(status) : ERROR_MR_MID_NOT_FOUND;
  // The text comes from the translated code, but the Error keeps the original NTSTATUS bits as its
  // code.
  return Error(ErrorText(code), static_cast<std::uint32_t>(status));
}

}  // namespace quarnel::win
