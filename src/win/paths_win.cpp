#include "win/paths.h"

#include <algorithm>

#include "win/error_text.h"
#include "win/utf16.h"

namespace quarnel::win {

Result<std::wstring> ModuleFileName(HMODULE module) {
  const auto failure = [](DWORD code) { return PrefixedError("GetModuleFileNameW: ", code); };
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return failure(::GetLastError());
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    // Truncated: the buffer was filled.
    if (buf.size() >= kMaxPathUnits) return failure(ERROR_INSUFFICIENT_BUFFER);
    buf.resize(std::min(buf.size() * 2, kMaxPathUnits));
  }
}

Result<std::wstring> FullPathName(std::wstring_view path) {
  const std::wstring in(path);  // the call needs a terminated string
  const auto failure = [&](DWORD code) {
    return PrefixedError("GetFullPathNameW " + Narrow(in) + ": ", code);
  };
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        ::GetFullPathNameW(in.c_str(), static_cast<DWORD>(buf.size()), buf.data(), nullptr);
    if (n == 0) return failure(::GetLastError());
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    // Too small: n is the size needed, with the NUL. The current directory may have changed
    // meanwhile, so the call is made again rather than trusted to fit.
    if (n > kMaxPathUnits) return failure(ERROR_FILENAME_EXCED_RANGE);
    buf.assign(n, L'\0');
  }
}

}  // namespace quarnel::win
