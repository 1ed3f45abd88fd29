// UTF-8 <-> UTF-16 at the Windows boundary. Invalid input never fails: it becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quarnel::win {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

}  // namespace quarnel::win
