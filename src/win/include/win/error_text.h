// Windows error codes as Error values carrying the system's own message text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace quarnel::win {

// FormatMessageW's text for a Win32 error code, without the trailing line break and period
// handling left to the system (only trailing CR/LF and spaces are cut). Unknown codes give
// "Win32 error N".
std::string ErrorText(std::uint32_t code);

// Error{ErrorText(code), code}.
Error ErrorFromCode(std::uint32_t code);

// Error{prefix + ErrorText(code), code}: what failed, then the system's word for why
// ("CreateJobObjectW: Access is denied.").
Error PrefixedError(std::string_view prefix, std::uint32_t code);

// Error from GetLastError(); call it right after the failing call.
Error LastError();

// Error for an NTSTATUS, through RtlNtStatusToDosError for the text.
Error NtStatusError(std::int32_t status);

}  // namespace quarnel::win
