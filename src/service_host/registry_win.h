// Registry reads of the service host (Windows only).
#pragma once

#include <optional>
#include <string>

#include "win/windows.h"

namespace quarnel::service_host {

// The text of a REG_SZ or REG_EXPAND_SZ value (unexpanded, up to its first NUL) of the key
// root\path opened with KEY_READ; nullopt when the key or value is missing, has another type or
// cannot be read.
std::optional<std::string> ReadStringValue(HKEY root, const wchar_t* path, const wchar_t* name);

}  // namespace quarnel::service_host
