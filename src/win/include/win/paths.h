// The two Win32 calls that fill a caller's buffer with a path of unknown length, each wrapped
// once: the buffer grows until the path fits, up to the longest path the system has.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "win/windows.h"

namespace quarnel::win {

// The longest path the system's UNICODE_STRING can hold, in UTF-16 units, with its NUL.
inline constexpr std::size_t kMaxPathUnits = 32768;

// GetModuleFileNameW: the full path of `module` (nullptr: the running executable). Errors:
// "GetModuleFileNameW: <system text>".
Result<std::wstring> ModuleFileName(HMODULE module = nullptr);

// GetFullPathNameW: `path` made absolute against the current directory, with "." and ".."
// resolved. Errors: "GetFullPathNameW <path>: <system text>".
Result<std::wstring> FullPathName(std::wstring_view path);

}  // namespace quarnel::win
